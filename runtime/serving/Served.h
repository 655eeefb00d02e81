// What a host serves on its loop: a connection, a listener or a watch. The loop keeps its
// events and its deadline; this sends its queued messages the one way every kind needs: as far
// as the peer takes them, then waiting for room under the stall timeout.
#pragma once

#include <chrono>
#include <cstdint>

#include "EventLoop.h"
#include "OutgoingMessage.h"
#include "ServingContext.h"

namespace pontrel {

class Served : public EventHandler {
public:
    virtual ~Served() = default;
    EventLoop::Id loopId() const { return loopId_; }

    void onDeadline() final { onStall(); }
    // True when its descriptor is closed when it is destroyed, right after the batch of events
    // it closed itself in: the loop need not take the descriptor out of its interest list.
    virtual bool ownsDescriptor() const { return false; }

protected:
    Served(ServingContext& host, uint32_t events, std::chrono::milliseconds stallTimeout)
        : host_(host), loop_(host.loop()), events_(events), stallTimeout_(stallTimeout) {}

    [[nodiscard]] int startOn(int fd);
    [[nodiscard]] bool setEvents(uint32_t events);
    // The peer must make progress before the stall timeout, or onStall runs.
    void armStallDeadline();
    void clearStallDeadline();
    bool stallArmed() const;
    virtual void onStall() {}

    // 0 once the queue is empty; -EAGAIN while the rest waits for room, the loop then waiting
    // with `waiting` events and the stall deadline armed anew on progress; another negative
    // errno when the send failed. *sent says how many messages went whole.
    [[nodiscard]] int flushQueue(OutgoingQueue& queue, int fd, uint32_t waiting, size_t* sent);

    ServingContext& host_;
    EventLoop& loop_;
    EventLoop::Id loopId_ = 0;

private:
    // Only until startOn registers them.
    uint32_t events_;
    std::chrono::milliseconds stallTimeout_;
};

}  // namespace pontrel
