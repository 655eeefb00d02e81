// example-counter [NAME]: serves a CounterService under NAME (example.counter by default)
// until SIGTERM or SIGINT.
#include <pontrel/ServiceHost.h>
#include <unistd.h>

#include <iostream>

#include "CounterService.h"

using namespace pontrel;

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::cerr << "usage: example-counter [NAME]\n";
        return 2;
    }
    const char* name = argc == 2 ? argv[1] : "example.counter";
    // First, before any other thread: it readies the process to serve.
    pontrel::ServiceHost host;
    if (int32_t status = host.connect(); status != STATUS_OK) {
        std::cerr << "example-counter: cannot connect: " << statusToString(status) << "\n";
        return 1;
    }
    auto counter = sp<CounterService>::make(::getuid());
    if (int32_t status = host.addService(String16(name), counter); status != STATUS_OK) {
        std::cerr << "example-counter: cannot register " << name << ": " << statusToString(status)
                  << "\n";
        return 1;
    }
    // After a restart of the service manager the host registers the counter again by itself.
    host.setRegistrationListener([](const String16&, const sp<pontrel::Service>&, int32_t status) {
        if (status != STATUS_OK) {
            std::cerr << "example-counter: cannot register again: " << statusToString(status)
                      << "\n";
        }
    });
    std::cout << "ready" << std::endl;
    int32_t status = host.run();
    if (status != STATUS_OK) std::cerr << "example-counter: " << statusToString(status) << "\n";
    return status == STATUS_OK ? 0 : 1;
}
