/*
 * Makes client calls to the service manager: looking names up, listing them, waiting for a name to
 * be registered, and following registrations as they change; it also sets per-thread call timeouts
 * and death watches. Calls that may block run inside a ByDeadline or CallTimeout scope, which
 * swaps the thread's call timeout and puts the old one back on exit. Watching relies on a change
 * position from requestChanges: each later request passes it back and receives the changes after
 * it, together with a missed count.
 */
#include <pontrel/Client.h>

#include "CallDeadline.h"
#include "ObjectHost.h"
#include "RemoteObject.h"
#include "ServiceManagerInterface.h"
#include "ServiceManagerProtocol.h"

namespace pontrel {

namespace {

// The most a watch's answer is waited for, as the service manager has it.
constexpr std::chrono::milliseconds MAX_WAIT{60000};

// The calls of the scope end by the deadline: their timeout is what is left of it. The
// deadline must not have passed.
class ByDeadline {
public:
    // Sets the thread's timeout from the time remaining, and keeps the previous timeout for the
    // destructor to restore.
    explicit ByDeadline(const Deadline& deadline)
        : saved_(exchangeThreadCallTimeout(leftOf(deadline))) {}
    ~ByDeadline() { (void)exchangeThreadCallTimeout(saved_); }
    ByDeadline(const ByDeadline&) = delete;
    ByDeadline& operator=(const ByDeadline&) = delete;

    // Zero for no deadline, and never zero for one.
    static std::chrono::milliseconds leftOf(const Deadline& deadline) {
        if (!deadline) return std::chrono::milliseconds(0);
        // Rounded up so the timeout never ends before the deadline: 2.3 ms left gives 3 ms. The 1
        // ms floor keeps a nearly spent deadline from becoming zero, which means no deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                                 std::chrono::steady_clock::now());
        return std::max(left, std::chrono::milliseconds(1));
    }

private:
    std::optional<std::chrono::milliseconds> saved_;
};

ServiceChange changeOf(ChangeRecord record) {
    ServiceChange change;
    change.kind = record.kind == NAME_REMOVED ? ServiceChange::REMOVED : ServiceChange::REGISTERED;
    change.name = std::move(record.service.name);
    change.uid = record.service.uid;
    change.pid = record.service.pid;
    // record.when counts milliseconds since the system clock's epoch.
    change.when = std::chrono::system_clock::time_point(std::chrono::milliseconds(record.when));
    return change;
}

}  // namespace

CallTimeout::CallTimeout(std::chrono::milliseconds timeout)
    : saved_(exchangeThreadCallTimeout(timeout)) {}

CallTimeout::~CallTimeout() {
    (void)exchangeThreadCallTimeout(saved_);
}

std::chrono::milliseconds defaultCallTimeout() {
    return processCallTimeout();
}

int32_t lookupService(const String16& name, sp<IBinder>* service) {
    *service = nullptr;
    sp<RemoteObject> manager;
    if (int32_t status = connectServiceManager(&manager); status != STATUS_OK) return status;
    if (int32_t status = requestLookup(*manager, name, service); status != STATUS_OK) {
        // A service manager that failed half-way found nothing; one that says why is passed on.
        return status == PEER_GONE || status == BAD_MESSAGE ? NO_SUCH_NAME : status;
    }
    // A successful answer that carries no reference still means the name is not there.
    return *service ? STATUS_OK : NO_SUCH_NAME;
}

int32_t watchDeath(const sp<IBinder>& reference, std::function<void()> onDeath) {
    sp<RemoteObject> remote(dynamic_cast<RemoteObject*>(reference.get()));
    if (!remote || !onDeath) return INVALID_VALUE;
    ObjectHost& host = ObjectHost::process();
    // On the host's own thread the watch is made now and its status is returned; from any other
    // thread it is posted, and the STATUS_OK returned only means it was handed to the host.
    if (host.ownedByThisThread()) return host.watchReference(remote, std::move(onDeath));
    // A task must be copyable, which the callback is.
    host.post([&host, remote, onDeath] { (void)host.watchReference(remote, onDeath); });
    return STATUS_OK;
}

void unwatchDeath(const sp<IBinder>& reference) {
    sp<RemoteObject> remote(dynamic_cast<RemoteObject*>(reference.get()));
    if (!remote) return;
    ObjectHost& host = ObjectHost::process();
    // As in watchDeath, this runs at once on the host's thread and is posted from any other.
    if (host.ownedByThisThread()) return host.unwatchReference(remote.get());
    host.post([&host, remote] { host.unwatchReference(remote.get()); });
}

int32_t serviceNames(std::vector<String16>* names) {
    names->clear();
    sp<RemoteObject> manager;
    if (int32_t status = connectServiceManager(&manager); status != STATUS_OK) return status;
    return requestNames(*manager, names);
}

int32_t waitForService(const String16& name, sp<IBinder>* service) {
    *service = nullptr;
    Deadline deadline = callDeadline();
    sp<RemoteObject> manager;
    uint64_t position = 0;
    uint64_t missed = 0;
    std::vector<ChangeRecord> changes;
    {
        ByDeadline scope(deadline);
        if (int32_t status = connectServiceManager(&manager); status != STATUS_OK) return status;
        // The position first, so that a registration after the lookup is never missed.
        int32_t status = requestChanges(*manager, nullptr, 0, &missed, &changes, &position);
        if (status != STATUS_OK) return status;
    }
    // Looked up when it may be there: at first, after its registration, and after changes
    // that went by untold.
    for (bool look = true;;) {
        // Checked each round, since every wait spends part of the deadline.
        if (passed(deadline)) return DEADLINE_PASSED;
        ByDeadline scope(deadline);
        if (look) {
            if (int32_t status = requestLookup(*manager, name, service); status != STATUS_OK) {
                return status;
            }
            if (*service) return STATUS_OK;
        }
        // Each wait is capped by MAX_WAIT and by the time left, so a long deadline takes several
        // rounds.
        auto wait = deadline ? std::min(ByDeadline::leftOf(deadline), MAX_WAIT) : MAX_WAIT;
        changes.clear();
        int32_t status = requestChanges(*manager, &position, static_cast<int32_t>(wait.count()),
                                        &missed, &changes, &position);
        if (status != STATUS_OK) return status;
        // A nonzero missed count means some changes went unseen, so the name may have been
        // registered unnoticed and is looked up again.
        look = missed > 0;
        for (const ChangeRecord& change : changes) {
            if (change.kind == NAME_REGISTERED && change.service.name == name) look = true;
        }
    }
}

ServiceWatch::ServiceWatch() = default;

ServiceWatch::~ServiceWatch() = default;

int32_t ServiceWatch::start() {
    manager_ = nullptr;
    sp<RemoteObject> manager;
    if (int32_t status = connectServiceManager(&manager); status != STATUS_OK) return status;
    uint64_t missed = 0;
    std::vector<ChangeRecord> changes;
    // Only the current position is wanted here; changes from before start() are not reported.
    int32_t status = requestChanges(*manager, nullptr, 0, &missed, &changes, &position_);
    if (status != STATUS_OK) return status;
    // Set only on success, so next() returns INVALID_VALUE after a failed start().
    manager_ = manager;
    return STATUS_OK;
}

int32_t ServiceWatch::next(std::chrono::milliseconds wait, std::vector<ServiceChange>* changes,
                           uint64_t* missed) {
    changes->clear();
    *missed = 0;
    if (!manager_ || wait.count() < 0) return INVALID_VALUE;
    wait = std::min(wait, MAX_WAIT);
    Deadline deadline = callDeadline();
    // The call timeout is stretched by the wait, since requestChanges may hold the call open that
    // long; with no deadline, ByDeadline sets zero.
    if (deadline) *deadline += wait;
    ByDeadline scope(deadline);
    std::vector<ChangeRecord> records;
    int32_t status = requestChanges(*manager_, &position_, static_cast<int32_t>(wait.count()),
                                    missed, &records, &position_);
    if (status != STATUS_OK) return status;
    for (ChangeRecord& record : records) changes->push_back(changeOf(std::move(record)));
    return STATUS_OK;
}

}  // namespace pontrel
