#include "Registrar.h"

#include "Errors.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"

namespace {

constexpr auto RETRY_INTERVAL = std::chrono::milliseconds(100);

}  // namespace

int32_t Registrar::connect() {
    // Connected first, so that a service manager that goes after the registrations is seen.
    if (int status = connectToPath(serviceManagerSocketPath(), &watch_); status != 0) {
        return status;
    }
    manager_ = defaultServiceManager();
    if (!manager_) watch_.reset();
    return manager_ ? OK : PEER_GONE;
}

int32_t Registrar::add(const String16& name, const sp<pontrel::Service>& service) {
    services_.push_back(Entry{name, service});
    if (!manager_) return PEER_GONE;
    int32_t status = manager_->registerService(name, service);
    if (status == PEER_GONE) manager_ = nullptr;
    return status;
}

int32_t Registrar::registerAll() {
    sp<ServiceManagerInterface> manager = std::move(manager_);
    if (!manager) return PEER_GONE;
    for (const Entry& entry : services_) {
        int32_t status = manager->registerService(entry.name, entry.service);
        if (status == PEER_GONE) return status;
        if (listener_) listener_(entry.name, entry.service, status);
    }
    return OK;
}

bool Registrar::stopRequested(std::chrono::milliseconds wait) {
    HangUpProbe probe{stopReceiver_.get()};
    int status = pollHangUps({&probe, 1}, static_cast<int>(wait.count()));
    // Paced all the same when the wait itself fails.
    if (status < 0) std::this_thread::sleep_for(wait);
    return status > 0;
}

void Registrar::watch() {
    for (;;) {
        if (watch_) {
            // The service manager never writes on this connection; it only ever hangs up. A
            // failed wait is taken as a hang-up too, and the connection made anew.
            HangUpProbe probes[] = {{watch_.get()}, {stopReceiver_.get()}};
            (void)pollHangUps(probes, -1);
            if (probes[1].hungUp) return;
        }
        do {
            watch_.reset();
            if (stopRequested(RETRY_INTERVAL)) return;
        } while (connect() != OK || registerAll() == PEER_GONE);
    }
}

int32_t Registrar::startWatching() {
    manager_ = nullptr;
    if (thread_.joinable() || services_.empty()) return OK;
    if (int status = makeSocketPair(&stopSender_, &stopReceiver_); status != 0) return status;
    thread_ = std::thread([this] { watch(); });
    return OK;
}

void Registrar::stopWatching() {
    if (!thread_.joinable()) return;
    stopSender_.reset();
    thread_.join();
    stopReceiver_.reset();
}
