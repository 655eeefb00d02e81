#include "Registrar.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "Errors.h"
#include "Socket.h"
#include "TextOutput.h"

namespace {

constexpr auto RETRY_INTERVAL = std::chrono::milliseconds(100);

void waitForHangUp(int fd) {
    for (;;) {
        pollfd p{fd, POLLRDHUP, 0};
        int n = ::poll(&p, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        // The service manager never writes on this connection: any event means it has gone.
        return;
    }
}

}  // namespace

Registrar::Registrar(std::string socketPath, Services services)
    : socketPath_(std::move(socketPath)), services_(std::move(services)) {}

bool Registrar::connect() {
    // Connected first, so that a service manager that goes after the registrations is seen.
    watch_ = connectToPath(socketPath_);
    manager_ = watch_ ? defaultServiceManager() : nullptr;
    if (!manager_) watch_.reset();
    return manager_ != nullptr;
}

int32_t Registrar::registerAll(bool keepGoing, std::string* failed) {
    sp<ServiceManagerInterface> manager = std::move(manager_);
    if (!manager) return DEAD_OBJECT;
    for (const auto& [name, service] : services_) {
        int32_t status = manager->addService(service->name(), service);
        if (status == OK) continue;
        if (status == DEAD_OBJECT || !keepGoing) {
            if (failed) *failed = name;
            return status;
        }
        // Someone else holds the name now; the other services are still worth registering.
        aerr << "svchost: cannot register " << name.c_str() << " again: " << statusToString(status)
             << endl;
    }
    return OK;
}

void Registrar::watchForever() {
    for (;;) {
        waitForHangUp(watch_.get());
        do {
            watch_.reset();
            std::this_thread::sleep_for(RETRY_INTERVAL);
        } while (!connect() || registerAll(true, nullptr) == DEAD_OBJECT);
    }
}

void Registrar::watchInBackground() && {
    // Lives as long as the process; exit ends it.
    std::thread([self = std::move(*this)]() mutable { self.watchForever(); }).detach();
}
