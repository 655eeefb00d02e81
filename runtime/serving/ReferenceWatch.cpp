#include "ReferenceWatch.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "Errors.h"
#include "Socket.h"

namespace pontrel {

namespace {

constexpr uint32_t IDLE_EVENTS = EPOLLRDHUP;
// Woken each time the host takes something off its queue, to see whether it has read all.
constexpr uint32_t READER_EVENTS = EPOLLOUT | EPOLLET | EPOLLRDHUP;
// A send refused for want of memory or descriptors is tried again this much later.
constexpr std::chrono::milliseconds RETRY_DELAY{100};

// What the kernel counts, in the sender's queue, for one attach message the peer has not
// read: found once, on a pair of this process's own. 0 when it could not be found.
size_t queuedBytesPerAttach() {
    static const size_t bytes = [] {
        UniqueFd unread;
        UniqueFd sending;
        UniqueFd passed;
        UniqueFd other;
        if (makeSocketPair(&unread, &sending) != 0 || makeSocketPair(&passed, &other) != 0) {
            return size_t{0};
        }
        OutgoingMessage attach = OutgoingMessage::attach(std::move(passed), 0, ATTACH_ON_BEHALF);
        if (sendMessage(sending.get(), attach, true) != 0) return size_t{0};
        int queued = unreadByPeer(sending.get());
        return queued > 0 ? static_cast<size_t>(queued) : size_t{0};
    }();
    return bytes;
}

// Only a hang-up means the host has gone; a full queue, or descriptors that the system has
// no room for now, mean only that the attach must wait.
bool hostGone(int error) {
    return error == -EPIPE || error == -ECONNRESET || error == -ENOTCONN;
}

}  // namespace

ReferenceWatch::ReferenceWatch(ServingContext& host, const ServingLimits& limits,
                               sp<RemoteObject> reference, std::function<void()> onDeath)
    : Served(host, IDLE_EVENTS, limits.stallTimeout),
      reference_(std::move(reference)),
      onDeath_(std::move(onDeath)),
      sendsOnly_(!onDeath_),
      pendingLimit_(limits.pendingAttachesPerHost) {}

int ReferenceWatch::start() {
    return startOn(reference_->fd());
}

void ReferenceWatch::end() {
    if (ended_) return;
    ended_ = true;
    dead_ = true;
    attaches_.clear();
    charges_.clear();
    unread_.clear();
    host_.closeWatch(this);
}

void ReferenceWatch::onEvents(uint32_t events) {
    if (events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) {
        reportDeath();
    } else if ((events & EPOLLOUT) && !flush()) {
        reportDeath();
    }
}

void ReferenceWatch::onStall() {
    if (!dead_ && !flush()) reportDeath();
}

int32_t ReferenceWatch::queueAttach(UniqueFd descriptor, uid_t payer) {
    if (dead_) return PEER_GONE;
    // Behind others, it will not be sent now, and the send would have said whether the host
    // has gone: then ask.
    if (!attaches_.empty() && peerHungUp(reference_->fd()) != 0) {
        reportDeath();
        return PEER_GONE;
    }
    if (attaches_.size() >= pendingLimit_) return TRY_LATER;
    std::optional<Charge> charge = Charge::take(host_.accounts(), payer, Resource::ATTACHES);
    if (!charge) {
        host_.report("reference refused: over its share of waiting attaches", payer, 0);
        return TRY_LATER;
    }
    attaches_.push(OutgoingMessage::attach(std::move(descriptor), payer, ATTACH_ON_BEHALF));
    charges_.push_back(std::move(*charge));
    if (!flush()) {
        reportDeath();
        return PEER_GONE;
    }
    return STATUS_OK;
}

bool ReferenceWatch::flush() {
    if (!attaches_.empty()) {
        // The hang-up is watched for while it waits for room, too.
        size_t sent = 0;
        int status = flushQueue(attaches_, reference_->fd(), IDLE_EVENTS, &sent);
        // Gone to the kernel, each with a descriptor in flight, but not read yet: still its
        // payer's, so that a host that does not read makes nobody hold more than its quota.
        auto gone = charges_.begin() + static_cast<std::ptrdiff_t>(sent);
        std::move(charges_.begin(), gone, std::back_inserter(unread_));
        charges_.erase(charges_.begin(), gone);
        if (status == -EAGAIN) {
            giveBackRead();
            return true;
        }
        if (hostGone(status)) return false;
        if (status != 0) {
            loop_.setDeadline(loopId_, EventLoop::Clock::now() + RETRY_DELAY);
            return true;
        }
        std::vector<Charge>().swap(charges_);
        clearStallDeadline();
    }
    return followReader();
}

void ReferenceWatch::giveBackRead() {
    if (unread_.empty()) return;
    // A host that cannot be asked is not followed further.
    int queued = unreadByPeer(reference_->fd());
    size_t each = queuedBytesPerAttach();
    size_t left = unread_.size();
    if (queued <= 0) {
        left = 0;
    } else if (each > 0) {
        left = std::min(left, (static_cast<size_t>(queued) + each - 1) / each);
    }
    // The host reads them in the order they went.
    unread_.erase(unread_.begin(), unread_.end() - static_cast<std::ptrdiff_t>(left));
}

bool ReferenceWatch::followReader() {
    giveBackRead();
    if (!unread_.empty()) return setEvents(READER_EVENTS);
    std::vector<Charge>().swap(unread_);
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
    charges_.clear();
    unread_.clear();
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
