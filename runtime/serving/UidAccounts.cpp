#include "UidAccounts.h"

namespace pontrel {

bool PoolCapacity::holds(const UidQuotas& quotas) const {
    // The share of the first uid to hold some: half of what is not root's, and half stays free.
    return descriptors >= rootDescriptors + 2 * quotas.descriptors() &&
           bytes >= rootBytes + 2 * quotas.bytes;
}

UidAccounts::UidAccounts(const UidQuotas& quotas, const PoolCapacity& capacity)
    : quotas_(quotas), capacity_(capacity) {}

void UidAccounts::setLimits(const UidQuotas& quotas, const PoolCapacity& capacity) {
    quotas_ = quotas;
    capacity_ = capacity;
}

UidAccounts::Pool UidAccounts::poolOf(Resource resource) {
    return resource == Resource::BYTES ? BYTES : DESCRIPTORS;
}

size_t UidAccounts::quotaOf(Resource resource) const {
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

size_t UidAccounts::forOthers(Pool pool) const {
    size_t reserve = pool == BYTES ? capacity_.rootBytes : capacity_.rootDescriptors;
    return capacityOf(pool) > reserve ? capacityOf(pool) - reserve : 0;
}

size_t UidAccounts::shareFor(uid_t uid, Resource resource) const {
    Pool pool = poolOf(resource);
    auto it = accounts_.find(uid);
    bool holds = it != accounts_.end() && it->second.pooled[pool] > 0;
    size_t holders = holders_[pool] + (holds ? 0 : 1);
    return forOthers(pool) / (holders + 1);
}

bool UidAccounts::charge(uid_t uid, Resource resource, size_t amount) {
    if (amount == 0) return true;
    Pool pool = poolOf(resource);
    if (used_[pool] + amount > capacityOf(pool)) return false;
    Account& account = accounts_[uid];
    if (!isRoot(uid)) {
        size_t share = shareFor(uid, resource);
        if (account.held[static_cast<size_t>(resource)] + amount > quotaOf(resource) ||
            account.pooled[pool] + amount > share ||
            usedByOthers_[pool] + amount + share > forOthers(pool)) {
            if (account.pooled[DESCRIPTORS] == 0 && account.pooled[BYTES] == 0)
                accounts_.erase(uid);
            return false;
        }
        if (account.pooled[pool] == 0) holders_[pool]++;
        usedByOthers_[pool] += amount;
    }
    account.held[static_cast<size_t>(resource)] += amount;
    account.pooled[pool] += amount;
    used_[pool] += amount;
    return true;
}

void UidAccounts::release(uid_t uid, Resource resource, size_t amount) {
    auto it = accounts_.find(uid);
    if (it == accounts_.end()) return;
    Account& account = it->second;
    Pool pool = poolOf(resource);
    size_t& held = account.held[static_cast<size_t>(resource)];
    if (amount > held) amount = held;
    if (amount == 0) return;
    held -= amount;
    account.pooled[pool] -= amount;
    used_[pool] -= amount;
    if (!isRoot(uid)) {
        usedByOthers_[pool] -= amount;
        if (account.pooled[pool] == 0) holders_[pool]--;
    }
    if (account.pooled[DESCRIPTORS] == 0 && account.pooled[BYTES] == 0) accounts_.erase(it);
}

size_t UidAccounts::held(uid_t uid, Resource resource) const {
    auto it = accounts_.find(uid);
    return it == accounts_.end() ? 0 : it->second.held[static_cast<size_t>(resource)];
}

}  // namespace pontrel
