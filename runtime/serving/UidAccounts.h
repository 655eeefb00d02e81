// What each uid holds of what a host has to give, and whether it may take more: one account
// per uid with a slot for each resource, charged to the uid that caused it and released when
// what it pays for goes. The rule for root is decided here, once.
//
// Two pools are shared by everyone: the descriptors (every connection, name, reference and
// waiting attach holds one) and the bytes of unfinished and queued messages. Of each pool,
// root's reserve is for root alone. A uid other than root may hold at most its quota of each
// resource, and of each pool at most its share,
//
//     share = (capacity - root's reserve) / (uids holding some of the pool, itself included, + 1)
//
// and may take nothing that would leave less than one more share free: the more uids hold
// some, the smaller each one's share, and whatever they hold together always leaves room for
// a newcomer, and the reserve for root. Root is held to no quota and no share, only to the
// capacity.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <map>

namespace pontrel {

enum class Resource : size_t {
    CONNECTIONS,
    NAMES,
    // Descriptors in messages on their way in or out.
    REFERENCES,
    // Attach messages waiting for their hosts.
    ATTACHES,
    BYTES,
};
constexpr size_t RESOURCE_COUNT = 5;

// What one uid other than root may hold.
struct UidQuotas {
    size_t connections = 256;
    size_t names = 512;
    // Enough for a few messages at the most descriptors one may carry.
    size_t references = 1024;
    size_t attaches = 512;
    size_t bytes = 16 << 20;

    // The descriptors of one uid at every quota.
    size_t descriptors() const { return connections + names + references + attaches; }
};

// What the host has for every uid together.
struct PoolCapacity {
    size_t descriptors = 0;
    size_t bytes = 256 << 20;
    // Of each, what no uid but root may take.
    size_t rootDescriptors = 1024;
    size_t rootBytes = 16 << 20;

    // False when one uid at its quotas, taking its share, would not get them all.
    bool holds(const UidQuotas& quotas) const;
};

class UidAccounts {
public:
    UidAccounts(const UidQuotas& quotas, const PoolCapacity& capacity);
    UidAccounts(const UidAccounts&) = delete;
    UidAccounts& operator=(const UidAccounts&) = delete;

    // For what is charged from then on.
    void setLimits(const UidQuotas& quotas, const PoolCapacity& capacity);

    static bool isRoot(uid_t uid) { return uid == 0; }

    // False, and nothing charged, when the uid would go past its quota or its share.
    [[nodiscard]] bool charge(uid_t uid, Resource resource, size_t amount = 1);
    void release(uid_t uid, Resource resource, size_t amount = 1);
    size_t held(uid_t uid, Resource resource) const;
    // The uid's share of the pool that the resource draws on, as it stands now.
    size_t shareFor(uid_t uid, Resource resource) const;

private:
    enum Pool { DESCRIPTORS, BYTES, POOL_COUNT };
    struct Account {
        std::array<size_t, RESOURCE_COUNT> held{};
        std::array<size_t, POOL_COUNT> pooled{};
    };
    static Pool poolOf(Resource resource);
    size_t quotaOf(Resource resource) const;
    size_t capacityOf(Pool pool) const;
    // What uids other than root may hold of the pool together.
    size_t forOthers(Pool pool) const;

    UidQuotas quotas_;
    PoolCapacity capacity_;
    std::map<uid_t, Account> accounts_;
    // By every uid, by every uid but root, and how many uids but root hold some.
    std::array<size_t, POOL_COUNT> used_{};
    std::array<size_t, POOL_COUNT> usedByOthers_{};
    std::array<size_t, POOL_COUNT> holders_{};
};

}  // namespace pontrel
