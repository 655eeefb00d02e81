// The watchers of the registry. Each asks for the changes after a position; one that has seen
// them all is answered when the next change comes, or with none when the wait it asked for
// ends, its reply kept meanwhile (a long poll: no message of another kind, and a watcher gets
// nothing it did not ask for). What a waiting watcher makes svcmgr hold is charged to its uid:
// the request, kept with the reply until it is answered, and the wait itself; an answer it
// does not read waits on its connection, charged to it as every reply is.
#pragma once

#include <pontrel/Service.h>

#include <chrono>
#include <cstdint>
#include <map>

#include "Charge.h"
#include "ObjectHost.h"
#include "RecentChanges.h"

namespace pontrel {

class ChangeWatchers {
public:
    // The longest a watcher's answer waits for a change.
    static constexpr std::chrono::milliseconds MAX_WAIT{60000};
    // What one waiting watcher costs its uid, beside its request: about what svcmgr holds for
    // it, the kept transaction and its timer.
    static constexpr size_t WAITING_BYTES = 1024;
    // Units of names in one answer: far below the transaction limit.
    static constexpr size_t PAGE_UNITS = 32 * 1024;

    explicit ChangeWatchers(ObjectHost& host) : host_(host) {}
    ~ChangeWatchers();
    ChangeWatchers(const ChangeWatchers&) = delete;
    ChangeWatchers& operator=(const ChangeWatchers&) = delete;

    // Inside onTransact: WATCH_SERVICES, answered now or kept.
    [[nodiscard]] int32_t serve(Parcel& data, Parcel* reply);
    // Kept, and told to every watcher that waits.
    void changed(ChangeRecord change);
    const RecentChanges& recent() const { return recent_; }
    size_t waiting() const { return waiters_.size(); }

private:
    struct Waiter {
        uint64_t after = 0;
        KeptReply reply;
        ObjectHost::LoopId timer = 0;
        Charge charge;
    };
    // The changes after the position, as far as one answer takes them.
    [[nodiscard]] int32_t writeChanges(Parcel* reply, uint64_t after) const;
    void answer(Waiter& waiter);

    ObjectHost& host_;
    RecentChanges recent_;
    uint64_t lastWaiter_ = 0;
    std::map<uint64_t, Waiter> waiters_;
};

}  // namespace pontrel
