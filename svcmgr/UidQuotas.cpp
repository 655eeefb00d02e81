#include "UidQuotas.h"

#include "WireLimits.h"

namespace {

// Listener, epoll, wake-up, signals, standard streams, the listener's reserve and slack.
constexpr size_t OWN_DESCRIPTORS = 64;
// For every other uid together, while one is at its limits.
constexpr size_t FOR_OTHERS = 1024;

}  // namespace

size_t descriptorsNeeded(const Quotas& quotas) {
    size_t perUid = 2 * quotas.connectionsPerUid + 2 * quotas.namesPerUid;
    return OWN_DESCRIPTORS + MAX_DESCRIPTORS + FOR_OTHERS + perUid;
}

bool UidQuotas::admit(uid_t uid) {
    size_t& count = connections_[uid];
    if (count >= quotas_.connectionsPerUid) return false;
    count++;
    return true;
}

void UidQuotas::release(uid_t uid) {
    auto it = connections_.find(uid);
    if (it == connections_.end()) return;
    if (--it->second == 0) connections_.erase(it);
}

size_t UidQuotas::connections(uid_t uid) const {
    auto it = connections_.find(uid);
    return it == connections_.end() ? 0 : it->second;
}

AttachBudget* UidQuotas::attachBudget(uid_t owner) {
    if (owner == 0) return nullptr;
    std::unique_ptr<UidAttachBudget>& budget = attachBudgets_[owner];
    if (!budget) budget = std::make_unique<UidAttachBudget>(quotas_.namesPerUid);
    return budget.get();
}

bool UidQuotas::UidAttachBudget::reserveAttach() {
    if (waiting_ >= limit_) return false;
    waiting_++;
    return true;
}

void UidQuotas::UidAttachBudget::releaseAttach() {
    if (waiting_ > 0) waiting_--;
}
