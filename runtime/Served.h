// What a host serves on its loop: a connection, a listener or a watch. It keeps what the
// loop has been told of it, so that an unchanged state costs no call, and sends its queued
// messages the one way every kind needs: as far as the peer takes them, then waiting for room
// under the stall timeout.
#pragma once

#include <cstdint>

#include "EventLoop.h"
#include "OutgoingMessage.h"

class ObjectHost;

class Served : public EventHandler {
public:
    virtual ~Served() = default;
    EventLoop::Id loopId() const { return loopId_; }

    void onDeadline() final {
        stallArmed_ = false;
        onStall();
    }

protected:
    Served(ObjectHost& host, uint32_t events) : host_(host), events_(events) {}

    [[nodiscard]] int startOn(int fd);
    [[nodiscard]] bool setEvents(uint32_t events);
    // The peer must make progress before the stall timeout, or onStall runs.
    void armStallDeadline();
    void clearStallDeadline();
    bool stallArmed() const { return stallArmed_; }
    virtual void onStall() {}

    // 0 once the queue is empty; -EAGAIN while the rest waits for room, the loop then waiting
    // with `waiting` events and the stall deadline armed anew on progress; another negative
    // errno when the peer has failed.
    [[nodiscard]] int flushQueue(OutgoingQueue& queue, int fd, uint32_t waiting);

    ObjectHost& host_;
    EventLoop::Id loopId_ = 0;

private:
    uint32_t events_;
    bool stallArmed_ = false;
};
