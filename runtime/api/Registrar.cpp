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

// The end token of a registration's connection, never 0: which entry it is of in its high
// half, and which registration of that entry in its low half.
uint64_t endTokenOf(size_t index, uint32_t generation) {
    return (uint64_t{index} + 1) << 32 | generation;
}

}  // namespace

Registrar::Entry::Entry(const String16& name, const sp<pontrel::Service>& service)
    : nameUnits(std::make_unique<char16_t[]>(name.size())),
      service(service),
      nameLength(static_cast<uint32_t>(name.size())) {
    std::copy(name.data(), name.data() + name.size(), nameUnits.get());
}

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
    std::vector<Entry>& entries = shared_->entries;
    if (entries.empty()) {
        // Before the first registration, whose end it must hear of.
        ObjectHost::process().setEndListener(
            [state = std::weak_ptr<Shared>(shared_)](uint64_t endToken) {
                if (std::shared_ptr<Shared> live = state.lock()) registrationEnded(*live, endToken);
            });
    }
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        entries.emplace_back(name, service);
    }
    size_t index = entries.size() - 1;
    // The caller hears of this one; the listener of those that come later.
    int32_t status = manager_ ? goneIfLate(registerEntry(index)) : PEER_GONE;
    if (status == PEER_GONE) manager_ = nullptr;
    entries[index].told = true;
    entries[index].reported = status;
    return status;
}

int32_t Registrar::registerEntry(size_t index) {
    Entry& entry = shared_->entries[index];
    uint32_t generation;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        generation = ++entry.generation;
        entry.registered = false;
    }
    // The reference is made here, so that its end tells when the service manager lets go.
    UniqueFd reference;
    int32_t status = ObjectHost::process().newReference(entry.service, &reference,
                                                        endTokenOf(index, generation));
    if (status != STATUS_OK) return status;
    Parcel data;
    Parcel reply;
    if ((status = writeRegisterRequest(data, entry.name(), std::move(reference))) != STATUS_OK) {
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

int32_t Registrar::registerIfFree(size_t index) {
    sp<IBinder> holder;
    int32_t status = requestLookup(*manager_, shared_->entries[index].name(), &holder);
    if (status != STATUS_OK) return status;
    return holder ? NAME_TAKEN : registerEntry(index);
}

void Registrar::registrationEnded(Shared& shared, uint64_t endToken) {
    size_t index = (endToken >> 32) - 1;
    auto generation = static_cast<uint32_t>(endToken);
    std::lock_guard<std::mutex> guard(shared.lock);
    if (index >= shared.entries.size()) return;
    Entry& entry = shared.entries[index];
    entry.endedGeneration = generation;
    if (!entry.registered || entry.generation != generation) return;
    entry.registered = false;
    if (shared.ended) (void)signalWakeCounter(shared.ended.get());
}

bool Registrar::registerPending() {
    bool refused = false;
    for (size_t index = 0; index < shared_->entries.size(); index++) {
        Entry& entry = shared_->entries[index];
        {
            std::lock_guard<std::mutex> guard(shared_->lock);
            if (entry.registered) continue;
        }
        // A name that can never be registered is not asked for again.
        if (entry.told && entry.reported == INVALID_VALUE) continue;
        int32_t status = goneIfLate(entry.told ? registerIfFree(index) : registerEntry(index));
        if (status == PEER_GONE) {
            manager_ = nullptr;
            return false;
        }
        refused |= mayRetry(status);
        bool changed = !entry.told || entry.reported != status;
        if (changed && listener_) listener_(entry.name(), entry.service, status);
        entry.told = true;
        entry.reported = status;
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
            for (Entry& entry : shared_->entries) {
                entry.registered = false;
                entry.told = false;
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
    if (thread_.joinable() || shared_->entries.empty()) return STATUS_OK;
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
