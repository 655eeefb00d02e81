// What each uid may make the service manager hold: connections, and the attach messages that
// wait for hosts on its behalf. Names are counted by the registry.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>

#include "AttachBudget.h"
#include "ConnectionGate.h"

struct Quotas {
    size_t connectionsPerUid = 256;
    size_t namesPerUid = 512;
    size_t pendingAttachesPerHost = 1024;
    size_t pendingAttachesPerUid = 512;
};

// The descriptors svcmgr needs so that one uid at its limits still leaves room for everyone
// else: each of its connections may hold a reply's reference as well, each of its names its
// host's connection, and each attach message waiting on its behalf a descriptor. Then room for
// the others, the daemon's own, and one message's worth of descriptors arriving.
size_t descriptorsNeeded(const Quotas& quotas);

class UidQuotas : public ConnectionGate, public AttachBudget {
public:
    explicit UidQuotas(const Quotas& quotas) : quotas_(quotas) {}
    UidQuotas(const UidQuotas&) = delete;
    UidQuotas& operator=(const UidQuotas&) = delete;

    // Every uid, root included, has its own count of connections. A connection that svcmgr
    // itself would make to itself, through an object registered by someone who holds the
    // other end, is refused: it would be charged to nobody.
    bool admit(uid_t uid, pid_t pid) override;
    void release(uid_t uid) override;

    // Attach messages waiting on a uid's behalf; root's are bound by the limit per host alone.
    bool reserveAttach(uid_t uid) override;
    void releaseAttach(uid_t uid) override;

private:
    static bool take(std::map<uid_t, size_t>& counts, uid_t uid, size_t limit);
    static void giveBack(std::map<uid_t, size_t>& counts, uid_t uid);

    Quotas quotas_;
    std::map<uid_t, size_t> connections_;
    std::map<uid_t, size_t> attaches_;
};
