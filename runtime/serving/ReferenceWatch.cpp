#include "ReferenceWatch.h"

#include <sys/epoll.h>

#include <cerrno>

#include "CallContext.h"
#include "Errors.h"

namespace pontrel {

namespace {

constexpr uint32_t IDLE_EVENTS = EPOLLRDHUP;

}  // namespace

ReferenceWatch::ReferenceWatch(ServingContext& host, const ServingLimits& limits,
                               sp<RemoteObject> reference, std::function<void()> onDeath)
    : Served(host, IDLE_EVENTS, limits.stallTimeout),
      reference_(std::move(reference)),
      onDeath_(std::move(onDeath)),
      sendsOnly_(!onDeath_),
      pendingLimit_(limits.pendingAttachesPerHost) {}

void ReferenceWatch::releaseSent() {
    while (charges_.size() > attaches_.size()) {
        host_.accounts().release(charges_.front(), Resource::ATTACHES);
        charges_.pop_front();
    }
}

int ReferenceWatch::start() {
    return startOn(reference_->fd());
}

void ReferenceWatch::end() {
    if (ended_) return;
    ended_ = true;
    dead_ = true;
    attaches_.clear();
    releaseSent();
    host_.closeWatch(this);
}

void ReferenceWatch::onEvents(uint32_t events) {
    if (events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) {
        reportDeath();
    } else if ((events & EPOLLOUT) && !flush()) {
        reportDeath();
    }
}

int32_t ReferenceWatch::queueAttach(UniqueFd descriptor) {
    if (dead_) return PEER_GONE;
    if (attaches_.size() >= pendingLimit_) return TRY_LATER;
    uid_t uid = callerUid();
    if (!host_.accounts().charge(uid, Resource::ATTACHES)) {
        host_.report("reference refused: over its share of waiting attaches", uid, callerPid());
        return TRY_LATER;
    }
    attaches_.push(OutgoingMessage::attach(std::move(descriptor)));
    charges_.push_back(uid);
    if (!flush()) {
        reportDeath();
        return PEER_GONE;
    }
    return STATUS_OK;
}

bool ReferenceWatch::flush() {
    // The hang-up is watched for while it waits for room, too.
    int status = flushQueue(attaches_, reference_->fd(), IDLE_EVENTS);
    releaseSent();
    if (status == -EAGAIN) return true;
    if (status != 0) return false;
    clearStallDeadline();
    if (sendsOnly_) {
        end();
        return true;
    }
    return setEvents(IDLE_EVENTS);
}

void ReferenceWatch::reportDeath() {
    if (dead_) return;
    dead_ = true;
    attaches_.clear();
    releaseSent();
    clearStallDeadline();
    // Run after the batch, so that no handler in the middle of its work sees the registry
    // change under it. The watch ends first, and `reference` keeps the object alive for
    // onDeath; a watch ended meanwhile reports nothing.
    loop_.post([self = shared_from_this()] {
        if (self->ended_) return;
        std::function<void()> onDeath = std::move(self->onDeath_);
        sp<RemoteObject> reference = self->reference_;
        self->end();
        if (onDeath) onDeath();
    });
}

}  // namespace pontrel
