// example-reminder [NAME]: serves a ReminderService under NAME (example.reminder by default)
// until SIGTERM or SIGINT.
#include <pontrel/ServiceHost.h>

#include <iostream>

#include "ReminderService.h"

using namespace pontrel;

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::cerr << "usage: example-reminder [NAME]\n";
        return 2;
    }
    const char* name = argc == 2 ? argv[1] : "example.reminder";
    // First, before any other thread: it readies the process to serve.
    ServiceHost host;
    if (int32_t status = host.connect(); status != STATUS_OK) {
        std::cerr << "example-reminder: cannot connect: " << statusToString(status) << "\n";
        return 1;
    }
    auto reminder = sp<ReminderService>::make(host);
    if (int32_t status = host.addService(String16(name), reminder); status != STATUS_OK) {
        std::cerr << "example-reminder: cannot register " << name << ": " << statusToString(status)
                  << "\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    int32_t status = host.run();
    if (status != STATUS_OK) std::cerr << "example-reminder: " << statusToString(status) << "\n";
    return status == STATUS_OK ? 0 : 1;
}
