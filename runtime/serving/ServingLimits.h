// The limits under which a host serves its connections, listeners and watches; each of them
// is given its own copy when it is made.
#pragma once

#include <chrono>
#include <cstddef>

#include "UidAccounts.h"
#include "WireLimits.h"

namespace pontrel {

struct ServingLimits {
    // Descriptors the process keeps for itself: the loop's, the listener's reserve, the
    // standard streams and what libraries open.
    static constexpr size_t OWN_DESCRIPTORS = 64;

    // A peer that stops reading its reply, or stops half-way through a message, is dropped
    // after this long without progress.
    std::chrono::milliseconds stallTimeout{5000};
    // The most descriptors a message to one of the host's objects may carry; a connection
    // that sends more is dropped.
    size_t messageDescriptors = MAX_DESCRIPTORS;
    // The most data a message to one of the host's objects may carry; a connection whose
    // message announces more is dropped before any of it is read.
    size_t messageBytes = MAX_DATA_SIZE;
    // Attach messages that may wait for one watched host; beyond, new references fail with
    // TRY_LATER.
    size_t pendingAttachesPerHost = 1024;
    // What each uid may hold, and what there is for them all. No descriptors given: what the
    // process's limit on open descriptors leaves, when the limits are set.
    UidQuotas quotas;
    PoolCapacity capacity;
    // Attach messages that this process sends to itself are refused: a service manager never
    // sends any, and one that came would be charged to nobody.
    bool refuseOwnAttaches = false;

    // The limit on open descriptors under which these limits hold: the pool the quotas need
    // (with `newcomersToo`, the newcomers' reserve beside), the process's own, and room for
    // one message's descriptors to arrive whatever is held, so that a receive is never cut
    // short.
    size_t descriptorsNeeded(bool newcomersToo) const {
        return capacity.descriptorsFor(quotas, newcomersToo) + OWN_DESCRIPTORS +
               messageDescriptors + 1;
    }
    // The pool that a limit on open descriptors leaves for peers to hold.
    size_t descriptorsLeftUnder(long limit) const {
        long left = limit - static_cast<long>(OWN_DESCRIPTORS + messageDescriptors + 1);
        return left > 0 ? static_cast<size_t>(left) : 0;
    }
};

}  // namespace pontrel
