// pontrel: lists, checks and calls the services of the service manager.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "CallCommand.h"
#include "ListCommand.h"
#include "PlatformNames.h"
#include "RunState.h"
#include "ServiceManagerInterface.h"
#include "TerminalText.h"
#include "TextOutput.h"

namespace {

constexpr char USAGE[] =
    "Usage: pontrel [-h|-?]\n"
    "       pontrel list\n"
    "       pontrel check SERVICE\n"
    "       pontrel call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

void runCheckCommand(const sp<ServiceManagerInterface>& serviceManager, int argc, char* const* argv,
                     RunState& state) {
    optind++;
    if (optind >= argc) {
        aerr << "pontrel: No service specified for check" << endl;
        state.status = EXIT_USAGE_ERROR;
        state.usageWanted = true;
        return;
    }
    sp<IBinder> service = serviceManager->lookupService(String16(argv[optind]));
    aout << "Service " << shownOnOutput(String8(argv[optind]))
         << (service != nullptr ? ": found" : ": not found") << endl;
}

}  // namespace

int main(int argc, char** argv) {
    RunState state;
    sp<ServiceManagerInterface> serviceManager = defaultServiceManager();
    // aout writes past the C library's own buffer: whatever that buffer holds goes first.
    std::fflush(stdout);
    if (serviceManager == nullptr) {
        aerr << "pontrel: Unable to get default service manager!" << endl;
        return EXIT_NO_SERVICE_MANAGER;
    }
    // Options count only before the command word, so that "-1" after it stays an argument.
    while (getopt(argc, argv, "+h?") >= 0) state.usageWanted = true;
    if (optind >= argc) state.usageWanted = true;
    if (!state.usageWanted) {
        const char* command = argv[optind];
        if (std::strcmp(command, "check") == 0) {
            runCheckCommand(serviceManager, argc, argv, state);
        } else if (std::strcmp(command, "list") == 0) {
            runListCommand(serviceManager);
        } else if (std::strcmp(command, "call") == 0) {
            runCallCommand(serviceManager, argc, argv, state);
        } else {
            aerr << "pontrel: Unknown command " << command << endl;
            state.status = EXIT_USAGE_ERROR;
            state.usageWanted = true;
        }
    }
    if (state.usageWanted) aout << USAGE;
    serviceManager.clear();
    // The last of the output goes now rather than at exit, so that a failure to write any of
    // it (a full disk, a closed pipe) is not reported as success.
    aout.flush();
    if (int error = aout.error(); error != 0) {
        aerr << "pontrel: cannot write standard output: " << std::strerror(-error) << endl;
        return EXIT_WRITE_ERROR;
    }
    return state.status;
}
