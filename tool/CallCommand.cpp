#include "CallCommand.h"

#include <unistd.h>

#include <cstdlib>

#include "ArgumentEncoder.h"
#include "InterfaceName.h"
#include "Parcel.h"
#include "TextOutput.h"

void runCallCommand(const sp<ServiceManagerInterface>& serviceManager, int argc, char* const* argv,
                    RunState& state) {
    optind++;
    if (argc - optind < 2) {
        aerr << (optind >= argc ? "pontrel: No service specified for call"
                                : "pontrel: No code specified for call")
             << endl;
        state.status = EXIT_USAGE_ERROR;
        state.usageWanted = true;
        return;
    }
    const char* name = argv[optind++];
    sp<IBinder> service = serviceManager->lookupService(String16(name));
    String16 interfaceName = queryInterfaceName(service);
    uint32_t code = static_cast<uint32_t>(std::atoi(argv[optind++]));
    // An object that cannot say which interface it speaks is no service to call.
    if (service == nullptr || interfaceName.size() == 0) {
        aerr << "pontrel: Service " << name << " does not exist" << endl;
        state.status = EXIT_USAGE_ERROR;
        return;
    }
    Parcel data;
    Parcel reply;
    (void)data.writeInterfaceToken(interfaceName);
    encodeArguments(data, argc, argv, state);
    // Its status is the service's business; the reply is printed whatever it is.
    (void)service->sendTransaction(code, data, &reply, 0);
    aout << "Result: ";
    reply.print(aout, 0);
    aout << endl;
}
