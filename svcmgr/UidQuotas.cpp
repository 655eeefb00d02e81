/*
 * Counts what each uid holds against the configured quotas, in maps whose entries giveBack erases
 * once they fall to zero, and sizes the descriptor table those quotas need.
 */
#include "UidQuotas.h"

#include "SystemCalls.h"
#include "WireLimits.h"

namespace {

// Listener, epoll, wake-up, signals, standard streams, the listener's reserve and slack.
constexpr size_t OWN_DESCRIPTORS = 64;
// For every other uid together, while one is at its limits.
constexpr size_t FOR_OTHERS = 1024;

}  // namespace

size_t descriptorsNeeded(const Quotas& quotas) {
    size_t perUid =
        2 * quotas.connectionsPerUid + quotas.namesPerUid + quotas.pendingAttachesPerUid;
    // With the default quotas perUid is 2 * 256 + 512 + 512 = 1536, so the total is 64 +
    // MAX_DESCRIPTORS + 1024 + 1536.
    return OWN_DESCRIPTORS + MAX_DESCRIPTORS + FOR_OTHERS + perUid;
}

bool UidQuotas::take(std::map<uid_t, size_t>& counts, uid_t uid, size_t limit) {
    size_t& count = counts[uid];
    // A uid at its limit is refused, and its count is left as it was.
    if (count >= limit) return false;
    count++;
    return true;
}

void UidQuotas::giveBack(std::map<uid_t, size_t>& counts, uid_t uid) {
    auto it = counts.find(uid);
    if (it == counts.end()) return;
    if (--it->second == 0) counts.erase(it);
}

bool UidQuotas::admit(uid_t uid, pid_t pid) {
    if (pid == processPid()) return false;
    return take(connections_, uid, quotas_.connectionsPerUid);
}

void UidQuotas::release(uid_t uid) {
    giveBack(connections_, uid);
}

bool UidQuotas::reserveAttach(uid_t uid) {
    // Root is never counted, so releaseAttach skips it as well; otherwise the counts would drift.
    return uid == 0 || take(attaches_, uid, quotas_.pendingAttachesPerUid);
}

void UidQuotas::releaseAttach(uid_t uid) {
    if (uid != 0) giveBack(attaches_, uid);
}
