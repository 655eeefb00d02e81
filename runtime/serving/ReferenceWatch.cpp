#include "ReferenceWatch.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>

#include "Errors.h"
#include "Socket.h"

namespace pontrel {

namespace {

constexpr uint32_t IDLE_EVENTS = EPOLLRDHUP;
// Whether the host has read what was sent is asked this much later, and then, while it has
// read nothing more, twice as long after each time, up to the last. A host that reads at once
// costs one question for each attach message and no wake-up of its own; one that never reads,
// a question a second.
constexpr std::chrono::milliseconds FIRST_FOLLOW_DELAY{10};
constexpr std::chrono::milliseconds LAST_FOLLOW_DELAY{1000};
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
      pendingLimit_(static_cast<uint32_t>(
          std::min<size_t>(limits.pendingAttachesPerHost, std::numeric_limits<uint32_t>::max()))),
      sendsOnly_(!onDeath_) {}

int ReferenceWatch::start() {
    return startOn(reference_->fd());
}

void ReferenceWatch::end() {
    if (ended_) return;
    ended_ = true;
    dead_ = true;
    pending_.reset();
    host_.closeWatch(this);
}

ReferenceWatch::Pending& ReferenceWatch::pending() {
    if (!pending_) {
        pending_ = std::make_unique<Pending>();
        pending_->followDelay = FIRST_FOLLOW_DELAY;
    }
    return *pending_;
}

size_t ReferenceWatch::waiting() const {
    return pending_ ? pending_->attaches.size() : 0;
}

size_t ReferenceWatch::unreadCount() const {
    return pending_ ? pending_->unread.size() : 0;
}

void ReferenceWatch::onEvents(uint32_t events) {
    if (events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) {
        reportDeath();
    } else if ((events & EPOLLOUT) && !flush(true)) {
        reportDeath();
    }
}

void ReferenceWatch::onStall() {
    if (dead_) return;
    if (followArmed_) {
        followArmed_ = false;
        size_t before = unreadCount();
        giveBackRead();
        std::chrono::milliseconds& delay = pending().followDelay;
        delay =
            unreadCount() < before ? FIRST_FOLLOW_DELAY : std::min(delay * 2, LAST_FOLLOW_DELAY);
        followReader();
        return;
    }
    if (!flush(true)) reportDeath();
}

int32_t ReferenceWatch::queueAttach(UniqueFd descriptor, uid_t payer) {
    if (dead_) return PEER_GONE;
    // Behind others, it will not be sent now, and the send would have said whether the host
    // has gone: then ask.
    if (waiting() > 0 && peerHungUp(reference_->fd()) != 0) {
        reportDeath();
        return PEER_GONE;
    }
    if (waiting() >= pendingLimit_) return TRY_LATER;
    std::optional<Charge> charge = Charge::take(host_.accounts(), payer, Resource::ATTACHES);
    if (!charge && pending_ && !pending_->unread.empty()) {
        // Unless what the host has read by now makes room.
        giveBackRead();
        charge = Charge::take(host_.accounts(), payer, Resource::ATTACHES);
    }
    if (!charge) {
        host_.report("reference refused: over its share of waiting attaches", payer, 0);
        return TRY_LATER;
    }
    Pending& pending = this->pending();
    pending.attaches.push(OutgoingMessage::attach(std::move(descriptor), payer, ATTACH_ON_BEHALF));
    pending.charges.push_back(std::move(*charge));
    if (!flush(false)) {
        reportDeath();
        return PEER_GONE;
    }
    return STATUS_OK;
}

bool ReferenceWatch::flush(bool hostRead) {
    if (waiting() > 0) {
        std::vector<Charge>& charges = pending_->charges;
        std::vector<Charge>& unread = pending_->unread;
        // The hang-up is watched for while it waits for room, too.
        size_t sent = 0;
        int status = flushQueue(pending_->attaches, reference_->fd(), IDLE_EVENTS, &sent);
        // Gone to the kernel, each with a descriptor in flight, but not read yet: still its
        // payer's, so that a host that does not read makes nobody hold more than its quota.
        auto gone = charges.begin() + static_cast<std::ptrdiff_t>(sent);
        std::move(charges.begin(), gone, std::back_inserter(unread));
        charges.erase(charges.begin(), gone);
        if (status == -EAGAIN) {
            // The loop's deadline is the stall's now.
            if (followArmed_) armStallDeadline();
            followArmed_ = false;
            if (hostRead) giveBackRead();
            return true;
        }
        if (hostGone(status)) return false;
        if (status != 0) {
            followArmed_ = false;
            loop_.setDeadline(loopId_, EventLoop::Clock::now() + RETRY_DELAY);
            return true;
        }
        charges.clear();
        if (!followArmed_) clearStallDeadline();
        // Back to the hang-up alone, after waiting for room.
        if (!setEvents(IDLE_EVENTS)) return false;
    }
    if (hostRead) giveBackRead();
    followReader();
    return true;
}

void ReferenceWatch::giveBackRead() {
    if (!pending_ || pending_->unread.empty()) return;
    std::vector<Charge>& unread = pending_->unread;
    // A host that cannot be asked is not followed further.
    int queued = unreadByPeer(reference_->fd());
    size_t each = queuedBytesPerAttach();
    size_t left = unread.size();
    if (queued <= 0) {
        left = 0;
    } else if (each > 0) {
        left = std::min(left, (static_cast<size_t>(queued) + each - 1) / each);
    }
    // The host reads them in the order they went.
    unread.erase(unread.begin(), unread.end() - static_cast<std::ptrdiff_t>(left));
}

void ReferenceWatch::followReader() {
    if (pending_ && !pending_->unread.empty()) {
        if (!loop_.hasDeadline(loopId_)) {
            loop_.setDeadline(loopId_, EventLoop::Clock::now() + pending_->followDelay);
            followArmed_ = true;
        }
        return;
    }
    if (waiting() == 0) {
        pending_.reset();
    } else {
        pending_->followDelay = FIRST_FOLLOW_DELAY;
    }
    if (followArmed_) clearStallDeadline();
    followArmed_ = false;
    if (sendsOnly_) end();
}

void ReferenceWatch::reportDeath() {
    if (dead_) return;
    dead_ = true;
    pending_.reset();
    clearStallDeadline();
    // Run after the batch, so that no handler in the middle of its work sees the registry
    // change under it. The watch ends first, and `reference` keeps the object alive for
    // onDeath; a watch ended meanwhile reports nothing: the host has let go of it, and a watch
    // of the same reference started since has another loop id, for ids are never used twice.
    loop_.post([&host = host_, reference = reference_, id = loopId_] {
        ReferenceWatch* self = host.watchOf(reference.get());
        if (!self || self->loopId() != id) return;
        std::function<void()> onDeath = std::move(self->onDeath_);
        self->end();
        if (onDeath) onDeath();
    });
}

}  // namespace pontrel
