#include "Registrar.h"

#include <poll.h>

#include <algorithm>

#include "Errors.h"
#include "ObjectHost.h"
#include "ParcelDescriptors.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"
#include "SystemCalls.h"

namespace pontrel {

namespace {

constexpr auto RECONNECT_INTERVAL = std::chrono::milliseconds(100);
constexpr auto FIRST_RETRY = std::chrono::seconds(1);
constexpr auto LAST_RETRY = std::chrono::seconds(30);

// A refusal that may end: the name taken, a limit reached, the policy read again.
bool mayRetry(int32_t status) {
    return status != STATUS_OK && status != INVALID_VALUE;
}

// A service manager that did not answer in time is taken for one that has gone.
int32_t goneIfLate(int32_t status) {
    return status == DEADLINE_PASSED ? PEER_GONE : status;
}

}  // namespace

int32_t Registrar::connect() {
    if (int32_t status = connectServiceManager(&manager_); status != STATUS_OK) return status;
    // Who listens there, as the kernel saw it: the references it passes on to this host's
    // services are made for others, and charged to the uid each names.
    Credentials manager;
    if (peerCredentials(manager_->fd(), &manager) == 0)
        ObjectHost::process().setBroker(manager.pid);
    return STATUS_OK;
}

int32_t Registrar::add(const String16& name, const sp<pontrel::Service>& service) {
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->service = service;
    entries_.push_back(entry);
    // The caller hears of this one; the listener of those that come later.
    int32_t status = manager_ ? goneIfLate(registerEntry(entry)) : PEER_GONE;
    if (status == PEER_GONE) manager_ = nullptr;
    entry->reported = status;
    return status;
}

int32_t Registrar::registerEntry(const std::shared_ptr<Entry>& shared) {
    Entry& entry = *shared;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        generation = ++entry.generation;
        entry.registered = false;
    }
    // The reference is made here, so that its end tells when the service manager lets go.
    UniqueFd reference;
    int32_t status = ObjectHost::process().newReference(
        entry.service, &reference,
        [state = std::weak_ptr<Shared>(shared_), weak = std::weak_ptr<Entry>(shared), generation] {
            std::shared_ptr<Shared> live = state.lock();
            std::shared_ptr<Entry> ended = weak.lock();
            if (live && ended) registrationEnded(*live, *ended, generation);
        });
    if (status != STATUS_OK) return status;
    Parcel data;
    Parcel reply;
    if ((status = writeRegisterRequest(data, entry.name, std::move(reference))) != STATUS_OK) {
        return status;
    }
    status = manager_->sendTransaction(REGISTER_SERVICE, data, &reply, 0);
    if (status == STATUS_OK) {
        std::lock_guard<std::mutex> guard(shared_->lock);
        // Unless it ended already, in the moment since the answer.
        entry.registered = entry.endedGeneration != generation;
    }
    return status;
}

int32_t Registrar::registerIfFree(const std::shared_ptr<Entry>& entry) {
    sp<IBinder> holder;
    int32_t status = requestLookup(*manager_, entry->name, &holder);
    if (status != STATUS_OK) return status;
    return holder ? NAME_TAKEN : registerEntry(entry);
}

void Registrar::registrationEnded(Shared& shared, Entry& entry, uint64_t generation) {
    std::lock_guard<std::mutex> guard(shared.lock);
    entry.endedGeneration = generation;
    if (!entry.registered || entry.generation != generation) return;
    entry.registered = false;
    if (shared.ended) (void)signalWakeCounter(shared.ended.get());
}

bool Registrar::registerPending() {
    bool refused = false;
    for (const std::shared_ptr<Entry>& entry : entries_) {
        {
            std::lock_guard<std::mutex> guard(shared_->lock);
            if (entry->registered) continue;
        }
        // A name that can never be registered is not asked for again.
        if (entry->reported == INVALID_VALUE) continue;
        int32_t status = goneIfLate(entry->reported ? registerIfFree(entry) : registerEntry(entry));
        if (status == PEER_GONE) {
            manager_ = nullptr;
            return false;
        }
        refused |= mayRetry(status);
        if (entry->reported != status && listener_) listener_(entry->name, entry->service, status);
        entry->reported = status;
    }
    return refused;
}

Registrar::Wake Registrar::waitFor(std::chrono::milliseconds timeout) {
    pollfd entries[] = {{stopReceiver_.get(), POLLRDHUP, 0},
                        {manager_->fd(), POLLRDHUP, 0},
                        {shared_->ended.get(), POLLIN, 0}};
    int count = pollDescriptors(entries, static_cast<int>(timeout.count()));
    // A failed wait is taken as a hang-up, and the connection made anew, paced all the same.
    if (count < 0) {
        std::this_thread::sleep_for(RECONNECT_INTERVAL);
        return Wake::MANAGER_GONE;
    }
    if (entries[0].revents) return Wake::STOP;
    if (entries[1].revents) return Wake::MANAGER_GONE;
    if (entries[2].revents) {
        // Woken all the same; a counter that cannot be read is read at the next wake.
        (void)drainWakeCounter(shared_->ended.get());
        return Wake::REGISTRATION_ENDED;
    }
    return Wake::TIMEOUT;
}

void Registrar::watch() {
    std::chrono::milliseconds retry = FIRST_RETRY;
    for (;;) {
        if (!manager_) {
            // The service manager never writes on this connection; it only ever hangs up.
            HangUpProbe stop{stopReceiver_.get()};
            if (pollHangUps({&stop, 1}, static_cast<int>(RECONNECT_INTERVAL.count())) != 0) {
                return;
            }
            if (connect() != STATUS_OK) continue;
            std::lock_guard<std::mutex> guard(shared_->lock);
            for (const std::shared_ptr<Entry>& entry : entries_) {
                entry->registered = false;
                entry->reported.reset();
            }
            retry = FIRST_RETRY;
        }
        bool refused = registerPending();
        if (!manager_) continue;
        switch (waitFor(refused ? retry : std::chrono::milliseconds(-1))) {
            case Wake::STOP:
                return;
            case Wake::MANAGER_GONE:
                manager_ = nullptr;
                break;
            case Wake::REGISTRATION_ENDED:
                break;
            case Wake::TIMEOUT:
                retry = std::min<std::chrono::milliseconds>(retry * 2, LAST_RETRY);
                break;
        }
    }
}

int32_t Registrar::startWatching() {
    if (thread_.joinable() || entries_.empty()) return STATUS_OK;
    if (int status = makeSocketPair(&stopSender_, &stopReceiver_); status != 0) return status;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (int status = createWakeCounter(&shared_->ended); status != 0) return status;
    }
    thread_ = std::thread([this] { watch(); });
    return STATUS_OK;
}

void Registrar::stopWatching() {
    if (!thread_.joinable()) return;
    stopSender_.reset();
    thread_.join();
    stopReceiver_.reset();
}

}  // namespace pontrel
