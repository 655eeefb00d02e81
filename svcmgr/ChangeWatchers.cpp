#include "ChangeWatchers.h"

#include <algorithm>

#include "CallContext.h"
#include "Errors.h"

namespace pontrel {

ChangeWatchers::~ChangeWatchers() {
    for (auto& [id, waiter] : waiters_) host_.cancelTimer(waiter.timer);
}

int32_t ChangeWatchers::writeChanges(Parcel* reply, uint64_t after) const {
    uint64_t missed = 0;
    std::vector<ChangeRecord> changes = recent_.after(after, PAGE_UNITS, &missed);
    uint64_t position = after + missed + changes.size();
    return writeWatchReply(*reply, missed, changes, position);
}

int32_t ChangeWatchers::serve(Parcel& data, Parcel* reply) {
    std::optional<uint64_t> after;
    int32_t waitMs = 0;
    if (readWatchRequest(data, &after, &waitMs) != STATUS_OK) return INVALID_VALUE;
    if (!after) return writeWatchReply(*reply, 0, {}, recent_.position());
    // A position this svcmgr never had: another one's, from before a restart.
    if (*after > recent_.position()) return INVALID_VALUE;
    if (*after < recent_.position() || waitMs == 0) return writeChanges(reply, *after);
    std::optional<Charge> charge =
        Charge::take(host_.accounts(), callerUid(), Resource::BYTES, WAITING_BYTES);
    if (!charge) return OVER_QUOTA;
    KeptReply kept = keepReply();
    // Served where no reply can be kept (a call from this process): answered at once.
    if (!kept.pending()) return writeChanges(reply, *after);
    uint64_t id = ++lastWaiter_;
    Waiter& waiter = waiters_[id];
    waiter.after = *after;
    waiter.reply = std::move(kept);
    waiter.charge = std::move(*charge);
    auto wait = std::min(std::chrono::milliseconds(waitMs), MAX_WAIT);
    int32_t status = host_.addTimer(
        wait,
        [this, id] {
            auto it = waiters_.find(id);
            if (it == waiters_.end()) return;
            it->second.timer = 0;
            answer(it->second);
            waiters_.erase(it);
        },
        &waiter.timer);
    if (status != STATUS_OK) {
        // Without its timer it would wait for the next change only: answered now instead.
        answer(waiter);
        waiters_.erase(id);
    }
    return STATUS_OK;
}

void ChangeWatchers::answer(Waiter& waiter) {
    Parcel reply;
    int32_t status = writeChanges(&reply, waiter.after);
    if (status != STATUS_OK) reply.freeData();
    // A watcher that has gone meanwhile is not waited for.
    (void)waiter.reply.answer(status, std::move(reply));
}

void ChangeWatchers::changed(ChangeRecord change) {
    recent_.add(std::move(change));
    std::map<uint64_t, Waiter> woken;
    woken.swap(waiters_);
    for (auto& [id, waiter] : woken) {
        host_.cancelTimer(waiter.timer);
        answer(waiter);
    }
}

}  // namespace pontrel
