#include "ReferenceWatch.h"

#include <sys/epoll.h>

#include <cerrno>

#include "Errors.h"

namespace {

constexpr uint32_t IDLE_EVENTS = EPOLLRDHUP;

}  // namespace

ReferenceWatch::ReferenceWatch(ObjectHost& host, sp<RemoteObject> reference,
                               std::function<void()> onDeath, AttachBudget* budget)
    : Served(host, IDLE_EVENTS),
      reference_(std::move(reference)),
      onDeath_(std::move(onDeath)),
      budget_(budget) {}

bool ReferenceWatch::settleBudget() {
    if (!budget_) return true;
    for (; reserved_ > attaches_.size(); reserved_--) budget_->releaseAttach();
    for (; reserved_ < attaches_.size(); reserved_++) {
        if (!budget_->reserveAttach()) return false;
    }
    return true;
}

int ReferenceWatch::start() {
    return startOn(reference_->fd());
}

void ReferenceWatch::end() {
    if (ended_) return;
    ended_ = true;
    dead_ = true;
    attaches_.clear();
    (void)settleBudget();
    host_.closeWatch(this);
}

void ReferenceWatch::onEvents(uint32_t events) {
    if (events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) {
        reportDeath();
    } else if ((events & EPOLLOUT) && (!flush() || !settleBudget())) {
        reportDeath();
    }
}

int32_t ReferenceWatch::queueAttach(UniqueFd descriptor) {
    if (dead_) return PEER_GONE;
    attaches_.push(OutgoingMessage::attach(std::move(descriptor)));
    if (!flush() || attaches_.size() > host_.pendingAttachLimit() || !settleBudget()) {
        reportDeath();
        return PEER_GONE;
    }
    return OK;
}

bool ReferenceWatch::flush() {
    // The hang-up is watched for while it waits for room, too.
    int status = flushQueue(attaches_, reference_->fd(), IDLE_EVENTS);
    if (status == -EAGAIN) return true;
    if (status != 0) return false;
    clearStallDeadline();
    return setEvents(IDLE_EVENTS);
}

void ReferenceWatch::reportDeath() {
    if (dead_) return;
    dead_ = true;
    attaches_.clear();
    (void)settleBudget();
    clearStallDeadline();
    // Run after the batch, so that no handler in the middle of its work sees the registry
    // change under it. The watch ends first, and `reference` keeps the object alive for
    // onDeath; a watch ended meanwhile reports nothing.
    host_.loop().post([self = shared_from_this()] {
        if (self->ended_) return;
        std::function<void()> onDeath = std::move(self->onDeath_);
        sp<RemoteObject> reference = self->reference_;
        self->end();
        if (onDeath) onDeath();
    });
}
