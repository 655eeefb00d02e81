/*
 * Forwards registration, event and deadline requests to the host's loop under the id that startOn
 * got, and flushes queues under the stall timeout.
 */
#include "Served.h"

#include <sys/epoll.h>

#include <cerrno>

namespace pontrel {

int Served::startOn(int fd) {
    return loop_.add(fd, events_, this, &loopId_);
}

bool Served::setEvents(uint32_t events) {
    return loop_.setEvents(loopId_, events) == 0;
}

void Served::armStallDeadline() {
    loop_.setDeadline(loopId_, EventLoop::Clock::now() + stallTimeout_);
}

void Served::clearStallDeadline() {
    loop_.clearDeadline(loopId_);
}

bool Served::stallArmed() const {
    return loop_.hasDeadline(loopId_);
}

int Served::flushQueue(OutgoingQueue& queue, int fd, uint32_t waiting, size_t* sent) {
    bool progressed = false;
    int status = queue.flush(fd, sent, &progressed);
    if (status != -EAGAIN) return status;
    if (!setEvents(waiting | EPOLLOUT)) return -EIO;
    // The deadline restarts only on progress, so a peer that takes nothing keeps its first
    // deadline and stalls out.
    if (progressed || !stallArmed()) armStallDeadline();
    return -EAGAIN;
}

}  // namespace pontrel
