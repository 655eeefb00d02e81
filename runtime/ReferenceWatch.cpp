#include "ReferenceWatch.h"

#include <sys/epoll.h>

#include <cerrno>

#include "Errors.h"

namespace {

constexpr uint32_t IDLE_EVENTS = EPOLLRDHUP;

}  // namespace

ReferenceWatch::ReferenceWatch(ObjectHost& host, sp<RemoteObject> reference,
                               std::function<void()> onDeath, AttachBudget* budget)
    : host_(host),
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
    return host_.loop().add(reference_->fd(), IDLE_EVENTS, this, &loopId_);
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
    bool progressed = false;
    int status = attaches_.flush(reference_->fd(), &progressed);
    if (status == -EAGAIN) {
        if (host_.loop().setEvents(loopId_, IDLE_EVENTS | EPOLLOUT) != 0) return false;
        if (progressed || !host_.loop().hasDeadline(loopId_)) {
            host_.loop().setDeadline(loopId_, EventLoop::Clock::now() + host_.stallTimeout());
        }
        return true;
    }
    if (status != 0) return false;
    host_.loop().clearDeadline(loopId_);
    return host_.loop().setEvents(loopId_, IDLE_EVENTS) == 0;
}

void ReferenceWatch::reportDeath() {
    if (dead_) return;
    dead_ = true;
    attaches_.clear();
    (void)settleBudget();
    host_.loop().clearDeadline(loopId_);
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
