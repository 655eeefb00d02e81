/*
 * Keeps per-uid counts of what each resource holds and decides, under one mutex, whether a new
 * charge fits. Each charge is taken from a descriptor pool or a byte pool: root only checks the
 * capacity; any other uid must stay within its quota and then fit either its share of the shared
 * part or the newcomers' reserve, up to the minimum. release undoes a charge, taking back the
 * reserved part first. Pool-wide counters track what is used in all, from the shared part and from
 * the reserve, and how many uids hold shared room. An account exists only while it holds something
 * in some pool.
 */
#include "UidAccounts.h"

#include <algorithm>

namespace pontrel {

const char* resourceName(Resource resource) {
    switch (resource) {
        case Resource::CONNECTIONS:
            return "connections";
        case Resource::NAMES:
            return "names";
        case Resource::REFERENCES:
            return "references";
        case Resource::ATTACHES:
            return "attaches";
        case Resource::BYTES:
            return "bytes";
    }
    return "?";
}

namespace {

// What the capacity has beyond root's reserve and twice one quota, capped at `wanted`: capacity
// 10000, root 1024, quota 2304 leaves 10000 - 5632 = 4368, so a wanted 1024 gives 1024; a capacity
// of 5632 or less gives 0.
size_t reserveOf(size_t capacity, size_t root, size_t quota, size_t wanted) {
    size_t needed = root + 2 * quota;
    return capacity > needed ? std::min(wanted, capacity - needed) : 0;
}

}  // namespace

size_t PoolCapacity::newcomerDescriptorReserve(const UidQuotas& quotas) const {
    return reserveOf(descriptors, rootDescriptors, quotas.descriptors(),
                     newcomers * newcomerDescriptors);
}

size_t PoolCapacity::newcomerByteReserve(const UidQuotas& quotas) const {
    return reserveOf(bytes, rootBytes, quotas.bytes, newcomers * newcomerBytes);
}

// With the default quotas, descriptors() is 256 + 512 + 1024 + 512 = 2304, so this is 1024 + 4608
// = 5632, or 6656 with 256 newcomers of 4 each.
size_t PoolCapacity::descriptorsFor(const UidQuotas& quotas, bool newcomersToo) const {
    return rootDescriptors + 2 * quotas.descriptors() +
           (newcomersToo ? newcomers * newcomerDescriptors : 0);
}

bool PoolCapacity::holds(const UidQuotas& quotas) const {
    return descriptors >= descriptorsFor(quotas, false) && bytes >= rootBytes + 2 * quotas.bytes;
}

UidAccounts::UidAccounts(const UidQuotas& quotas, const PoolCapacity& capacity)
    : quotas_(quotas), capacity_(capacity) {}

void UidAccounts::setLimits(const UidQuotas& quotas, const PoolCapacity& capacity) {
    std::lock_guard<std::mutex> guard(lock_);
    quotas_ = quotas;
    capacity_ = capacity;
}

UidQuotas UidAccounts::quotas() const {
    std::lock_guard<std::mutex> guard(lock_);
    return quotas_;
}

UidAccounts::Pool UidAccounts::poolOf(Resource resource) {
    // Every resource but BYTES holds a descriptor, so all four share the descriptor pool.
    return resource == Resource::BYTES ? BYTES : DESCRIPTORS;
}

size_t UidAccounts::quotaOf(Resource resource) const {
    std::lock_guard<std::mutex> guard(lock_);
    return quotaLocked(resource);
}

size_t UidAccounts::quotaLocked(Resource resource) const {
    switch (resource) {
        case Resource::CONNECTIONS:
            return quotas_.connections;
        case Resource::NAMES:
            return quotas_.names;
        case Resource::REFERENCES:
            return quotas_.references;
        case Resource::ATTACHES:
            return quotas_.attaches;
        case Resource::BYTES:
            return quotas_.bytes;
    }
    return 0;
}

size_t UidAccounts::capacityOf(Pool pool) const {
    return pool == BYTES ? capacity_.bytes : capacity_.descriptors;
}

size_t UidAccounts::minimumOf(Pool pool) const {
    return pool == BYTES ? capacity_.newcomerBytes : capacity_.newcomerDescriptors;
}

size_t UidAccounts::reserveOf(Pool pool) const {
    return pool == BYTES ? capacity_.newcomerByteReserve(quotas_)
                         : capacity_.newcomerDescriptorReserve(quotas_);
}

size_t UidAccounts::sharedPart(Pool pool) const {
    size_t root = pool == BYTES ? capacity_.rootBytes : capacity_.rootDescriptors;
    size_t reserve = reserveOf(pool);
    size_t capacity = capacityOf(pool);
    // Zero rather than a wrapped-around size when root's reserve and the newcomers' reserve take
    // the whole capacity.
    return capacity > root + reserve ? capacity - root - reserve : 0;
}

size_t UidAccounts::shareLocked(uid_t uid, Pool pool) const {
    auto it = accounts_.find(uid);
    bool holds = it != accounts_.end() && it->second.pooled[pool] > it->second.reserved[pool];
    // A uid that holds nothing from the shared part yet is counted as if it did, so it sees the
    // share it would have once it takes some: with 2 other holders and a shared part of 1200, its
    // share is 1200 / (3 + 1) = 300.
    size_t holders = holders_[pool] + (holds ? 0 : 1);
    return sharedPart(pool) / (holders + 1);
}

size_t UidAccounts::shareFor(uid_t uid, Resource resource) const {
    std::lock_guard<std::mutex> guard(lock_);
    return shareLocked(uid, poolOf(resource));
}

bool UidAccounts::charge(uid_t uid, Resource resource, size_t amount) {
    // A zero charge succeeds without creating an account or counting a holder.
    if (amount == 0) return true;
    std::lock_guard<std::mutex> guard(lock_);
    Pool pool = poolOf(resource);
    // The capacity binds every uid, root included, before any quota or share is looked at.
    if (used_[pool] + amount > capacityOf(pool)) return false;
    // Made here if missing so the rest can read its counts; a refusal below erases it again when
    // it holds nothing.
    Account& account = accounts_[uid];
    auto given = [&] {
        account.held[static_cast<size_t>(resource)] += amount;
        account.pooled[pool] += amount;
        used_[pool] += amount;
        return true;
    };
    if (isRoot(uid)) return given();
    if (account.held[static_cast<size_t>(resource)] + amount <= quotaLocked(resource)) {
        // From the shared part, within the share, leaving a share for one more.
        size_t share = shareLocked(uid, pool);
        size_t fromShared = account.pooled[pool] - account.reserved[pool];
        // Following the example above: a charge of 100 passes only while the uid holds at most 200
        // from the shared part and all uids together at most 800, so 300 stays free for one more.
        if (fromShared + amount <= share &&
            sharedUsed_[pool] + amount + share <= sharedPart(pool)) {
            // The uid's first shared holding makes it one more holder, which shrinks everyone's
            // share from then on.
            if (fromShared == 0) holders_[pool]++;
            sharedUsed_[pool] += amount;
            return given();
        }
        // From the newcomers' reserve, up to the minimum.
        if (account.pooled[pool] + amount <= minimumOf(pool) &&
            reserveUsed_[pool] + amount <= reserveOf(pool)) {
            account.reserved[pool] += amount;
            reserveUsed_[pool] += amount;
            return given();
        }
    }
    // Reached also when the quota refused the charge.
    if (account.pooled[DESCRIPTORS] == 0 && account.pooled[BYTES] == 0) accounts_.erase(uid);
    return false;
}

void UidAccounts::release(uid_t uid, Resource resource, size_t amount) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = accounts_.find(uid);
    if (it == accounts_.end()) return;
    Account& account = it->second;
    Pool pool = poolOf(resource);
    size_t& held = account.held[static_cast<size_t>(resource)];
    // Giving back more than is held only gives back what is held, and nothing when nothing is.
    if (amount > held) amount = held;
    if (amount == 0) return;
    held -= amount;
    account.pooled[pool] -= amount;
    used_[pool] -= amount;
    if (!isRoot(uid)) {
        // The reserve first, so that it is free again for those who hold little.
        size_t fromReserve = std::min(account.reserved[pool], amount);
        account.reserved[pool] -= fromReserve;
        reserveUsed_[pool] -= fromReserve;
        size_t fromShared = amount - fromReserve;
        if (fromShared > 0) {
            sharedUsed_[pool] -= fromShared;
            // The uid stops counting as a holder once nothing of its holding in this pool comes
            // from the shared part.
            if (account.pooled[pool] == account.reserved[pool]) holders_[pool]--;
        }
    }
    if (account.pooled[DESCRIPTORS] == 0 && account.pooled[BYTES] == 0) accounts_.erase(it);
}

size_t UidAccounts::held(uid_t uid, Resource resource) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = accounts_.find(uid);
    return it == accounts_.end() ? 0 : it->second.held[static_cast<size_t>(resource)];
}

UidUsage UidAccounts::usageLocked(uid_t uid, const Account& account) const {
    UidUsage usage;
    usage.uid = uid;
    usage.held = account.held;
    if (!isRoot(uid)) {
        usage.descriptorShare = shareLocked(uid, DESCRIPTORS);
        usage.byteShare = shareLocked(uid, BYTES);
    }
    return usage;
}

UidUsage UidAccounts::usageOf(uid_t uid) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = accounts_.find(uid);
    // A uid with no account is reported with nothing held and the share it would get as a
    // newcomer.
    return usageLocked(uid, it == accounts_.end() ? Account() : it->second);
}

std::vector<UidUsage> UidAccounts::usage() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<UidUsage> out;
    out.reserve(accounts_.size());
    for (const auto& [uid, account] : accounts_) out.push_back(usageLocked(uid, account));
    return out;
}

}  // namespace pontrel
