// The limits under which a host serves its connections, listeners and watches; each of them
// is given its own copy when it is made.
#pragma once

#include <chrono>
#include <cstddef>

#include "UidAccounts.h"
#include "WireLimits.h"

namespace pontrel {

struct ServingLimits {
    // A peer that stops reading its reply, or stops half-way through a message, is dropped
    // after this long without progress.
    std::chrono::milliseconds stallTimeout{5000};
    // The most descriptors a message to one of the host's objects may carry; a connection
    // that sends more is dropped.
    size_t messageDescriptors = MAX_DESCRIPTORS;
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
};

}  // namespace pontrel
