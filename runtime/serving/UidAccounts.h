// What each uid holds of what a host has to give, and whether it may take more: one account
// per uid with a slot for each resource. Nothing is charged or given back here but through a
// Charge (Charge.h), which the holder of a resource keeps for as long as it holds it. The rule
// for root, the shares and the newcomers' minimum are decided here, once.
//
// Two pools are shared by everyone: the descriptors (every connection, name, reference and
// waiting attach holds one) and the bytes of messages held. Each pool is cut in three:
//
//   - root's reserve, for root alone;
//   - the newcomers' reserve: room for `newcomers` uids to hold a small minimum each
//     (`newcomerDescriptors`, `newcomerBytes`), taken only from what the capacity has beyond
//     the rest, so that it never makes a configuration that holds without it fail;
//   - the shared part, of which a uid other than root may hold at most its share,
//
//         share = shared part / (uids holding some of it, itself included, + 1)
//
//     and may take nothing that would leave less than one more share free: the more uids
//     hold some, the smaller each one's share, and what they hold together leaves a share
//     for one more.
//
// A uid that the shared part refuses may still take from the newcomers' reserve while it
// holds less than the minimum: so a newcomer is served however much the others hold, unless
// more uids than the reserve has room for hold less than the minimum each (and uids that take
// all they may hold more than it, until the share is about the minimum). Every uid but root is
// held to its quota of each resource; root only to the capacity. The accounts are safe from
// any thread.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace pontrel {

enum class Resource : uint8_t {
    CONNECTIONS,
    NAMES,
    // Descriptors in messages held: on their way in, kept with a call, or on their way out.
    REFERENCES,
    // Attach messages waiting for their hosts, or sent and not read by them yet.
    ATTACHES,
    BYTES,
};
constexpr size_t RESOURCE_COUNT = 5;
const char* resourceName(Resource resource);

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
    // What any uid may hold whatever the others hold: a connection, a reference on its way
    // and a request or two.
    size_t newcomerDescriptors = 4;
    size_t newcomerBytes = 256 << 10;
    // How many uids the newcomers' reserve has room for at once, where there is room.
    size_t newcomers = 256;

    // The newcomers' reserve of each pool: room for `newcomers` minimums, from what is left
    // beyond root's reserve and twice one uid's quotas.
    size_t newcomerDescriptorReserve(const UidQuotas& quotas) const;
    size_t newcomerByteReserve(const UidQuotas& quotas) const;
    // The descriptors the pool needs: root's reserve and twice one uid's quotas, for its
    // share as the first to hold some is half of the shared part. With `newcomers`, those
    // it should have, the newcomers' reserve beside. The one place that says so.
    size_t descriptorsFor(const UidQuotas& quotas, bool newcomersToo) const;
    // False when one uid at its quotas, taking its share, would not get them all.
    bool holds(const UidQuotas& quotas) const;
};

// One uid's holdings as they stand, for whoever asks what a uid uses.
struct UidUsage {
    uid_t uid = 0;
    std::array<size_t, RESOURCE_COUNT> held{};
    // Its share now of the descriptors and of the bytes.
    size_t descriptorShare = 0;
    size_t byteShare = 0;
};

class UidAccounts {
public:
    UidAccounts(const UidQuotas& quotas, const PoolCapacity& capacity);
    UidAccounts(const UidAccounts&) = delete;
    UidAccounts& operator=(const UidAccounts&) = delete;

    // For what is charged from then on.
    void setLimits(const UidQuotas& quotas, const PoolCapacity& capacity);
    UidQuotas quotas() const;
    size_t quotaOf(Resource resource) const;

    static bool isRoot(uid_t uid) { return uid == 0; }

    size_t held(uid_t uid, Resource resource) const;
    // The uid's share of the pool that the resource draws on, as it stands now.
    size_t shareFor(uid_t uid, Resource resource) const;
    UidUsage usageOf(uid_t uid) const;
    // Every uid that holds something, in ascending order.
    std::vector<UidUsage> usage() const;

private:
    friend class Charge;
    // False, and nothing charged, when the uid would go past its quota, its share and its
    // minimum, or the capacity.
    [[nodiscard]] bool charge(uid_t uid, Resource resource, size_t amount);
    void release(uid_t uid, Resource resource, size_t amount);

    enum Pool { DESCRIPTORS, BYTES, POOL_COUNT };
    struct Account {
        std::array<size_t, RESOURCE_COUNT> held{};
        std::array<size_t, POOL_COUNT> pooled{};
        // Of what it holds in each pool, what came from the newcomers' reserve.
        std::array<size_t, POOL_COUNT> reserved{};
    };
    static Pool poolOf(Resource resource);
    size_t quotaLocked(Resource resource) const;
    size_t capacityOf(Pool pool) const;
    size_t minimumOf(Pool pool) const;
    size_t reserveOf(Pool pool) const;
    // The part of the pool that uids other than root share, the reserves left out.
    size_t sharedPart(Pool pool) const;
    size_t shareLocked(uid_t uid, Pool pool) const;
    UidUsage usageLocked(uid_t uid, const Account& account) const;

    mutable std::mutex lock_;
    UidQuotas quotas_;
    PoolCapacity capacity_;
    std::map<uid_t, Account> accounts_;
    // Of each pool: by every uid; by uids but root from the shared part and from the
    // newcomers' reserve; and how many uids but root hold some of the shared part.
    std::array<size_t, POOL_COUNT> used_{};
    std::array<size_t, POOL_COUNT> sharedUsed_{};
    std::array<size_t, POOL_COUNT> reserveUsed_{};
    std::array<size_t, POOL_COUNT> holders_{};
};

}  // namespace pontrel
