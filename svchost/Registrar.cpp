#include "Registrar.h"

#include <chrono>
#include <thread>

#include "Errors.h"
#include "Socket.h"
#include "TextOutput.h"

namespace {

constexpr auto RETRY_INTERVAL = std::chrono::milliseconds(100);

}  // namespace

Registrar::Registrar(std::string socketPath, Services services)
    : socketPath_(std::move(socketPath)), services_(std::move(services)) {}

bool Registrar::connect() {
    // Connected first, so that a service manager that goes after the registrations is seen.
    if (connectToPath(socketPath_, &watch_) != 0) return false;
    manager_ = defaultServiceManager();
    if (!manager_) watch_.reset();
    return manager_ != nullptr;
}

int32_t Registrar::registerAll(bool keepGoing, std::string* failed) {
    sp<ServiceManagerInterface> manager = std::move(manager_);
    if (!manager) return PEER_GONE;
    registered_ = 0;
    for (const auto& [name, service] : services_) {
        int32_t status = manager->registerService(service->name(), service);
        if (status == OK) {
            registered_++;
            continue;
        }
        // The policy keeps this name from us; the others may still be ours to take.
        if (status == NOT_PERMITTED && !keepGoing) {
            aerr << "svchost: " << name.c_str() << ": " << statusToString(status) << endl;
            continue;
        }
        if (status == PEER_GONE || !keepGoing) {
            if (failed) *failed = name;
            return status;
        }
        // Refused this time, perhaps because another process holds the name now; the other
        // services are still worth registering.
        aerr << "svchost: cannot register " << name.c_str() << " again: " << statusToString(status)
             << endl;
    }
    return OK;
}

void Registrar::watchForever() {
    for (;;) {
        // The service manager never writes on this connection; it only ever hangs up. A
        // failed wait is taken as a hang-up too, and the connection made anew.
        HangUpProbe probe{watch_.get()};
        (void)pollHangUps({&probe, 1}, -1);
        do {
            watch_.reset();
            std::this_thread::sleep_for(RETRY_INTERVAL);
        } while (!connect() || registerAll(true, nullptr) == PEER_GONE);
    }
}

void Registrar::watchInBackground() && {
    // Lives as long as the process; exit ends it.
    std::thread([self = std::move(*this)]() mutable { self.watchForever(); }).detach();
}
