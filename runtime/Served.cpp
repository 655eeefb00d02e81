/*
 * Keeps the epoll events and stall deadline the loop holds for a handler in step with it, and
 * drains outgoing queues. When the peer takes too little, it asks for writability and arms a stall
 * deadline.
 */
#include "Served.h"

#include <sys/epoll.h>

#include <cerrno>

#include "ObjectHost.h"

int Served::startOn(int fd) {
    return host_.loop().add(fd, events_, this, &loopId_);
}

bool Served::setEvents(uint32_t events) {
    if (events == events_) return true;
    if (host_.loop().setEvents(loopId_, events) != 0) return false;
    events_ = events;
    return true;
}

void Served::armStallDeadline() {
    host_.loop().setDeadline(loopId_, EventLoop::Clock::now() + host_.stallTimeout());
    stallArmed_ = true;
}

void Served::clearStallDeadline() {
    if (!stallArmed_) return;
    host_.loop().clearDeadline(loopId_);
    stallArmed_ = false;
}

int Served::flushQueue(OutgoingQueue& queue, int fd, uint32_t waiting) {
    bool progressed = false;
    int status = queue.flush(fd, &progressed);
    if (status != -EAGAIN) return status;
    if (!setEvents(waiting | EPOLLOUT)) return -EIO;
    // Re-armed only on progress or when unarmed, so a peer that takes nothing lets the earlier
    // deadline run out.
    if (progressed || !stallArmed_) armStallDeadline();
    return -EAGAIN;
}
