// What each uid may make the service manager hold: connections, and the attach messages that
// wait for the hosts of its names. Names are counted by the registry.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>

#include "AttachBudget.h"
#include "ConnectionGate.h"

struct Quotas {
    size_t connectionsPerUid = 256;
    size_t namesPerUid = 512;
    size_t pendingAttachesPerHost = 1024;
};

// The descriptors svcmgr needs so that one uid at its limits still leaves room for everyone
// else: each of its connections may hold a reply's reference as well, each of its names its
// host's connection and, over all its names, as many waiting attach messages. Then room for
// the others, the daemon's own, and one message's worth of descriptors arriving.
size_t descriptorsNeeded(const Quotas& quotas);

class UidQuotas : public ConnectionGate {
public:
    explicit UidQuotas(const Quotas& quotas) : quotas_(quotas) {}
    UidQuotas(const UidQuotas&) = delete;
    UidQuotas& operator=(const UidQuotas&) = delete;

    // Every uid, root included, has its own count of connections.
    bool admit(uid_t uid) override;
    void release(uid_t uid) override;
    size_t connections(uid_t uid) const;

    // For the watches of one owner's names; null for root, whose hosts are bound by the limit
    // per host alone. Lives as long as this.
    AttachBudget* attachBudget(uid_t owner);

private:
    class UidAttachBudget final : public AttachBudget {
    public:
        explicit UidAttachBudget(size_t limit) : limit_(limit) {}
        bool reserveAttach() override;
        void releaseAttach() override;

    private:
        size_t limit_;
        size_t waiting_ = 0;
    };

    Quotas quotas_;
    std::map<uid_t, size_t> connections_;
    std::map<uid_t, std::unique_ptr<UidAttachBudget>> attachBudgets_;
};
