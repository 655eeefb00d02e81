#include "ListCommand.h"

#include "InterfaceName.h"
#include "TerminalText.h"
#include "TextOutput.h"

void runListCommand(const sp<ServiceManagerInterface>& serviceManager) {
    Vector<String16> services = serviceManager->enumerateServices();
    aout << "Found " << static_cast<unsigned>(services.size()) << " services:" << endl;
    for (unsigned i = 0; i < services.size(); i++) {
        String16 name = services[i];
        sp<IBinder> service = serviceManager->lookupService(name);
        // The first half of the line waits in aout's buffer while the service is asked, and
        // goes out as soon as a slow one keeps the query waiting (the blocking hook).
        aout << i << "\t" << shownOnOutput(narrowString16(name)) << ": [";
        aout << shownOnOutput(narrowString16(queryInterfaceName(service))) << "]" << endl;
    }
}
