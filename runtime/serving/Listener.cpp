#include "Listener.h"

#include <sys/epoll.h>

#include <cerrno>

#include "Errors.h"
#include "Socket.h"
#include "SystemCalls.h"

namespace pontrel {

namespace {

// Accepted per wake-up: the whole backlog, but not for ever while more keep coming.
constexpr int ACCEPTS_PER_WAKE = 4096;

}  // namespace

Listener::Listener(ServingContext& host, const ServingLimits& limits, UniqueFd fd,
                   sp<pontrel::Service> service)
    : Served(host, EPOLLIN, limits.stallTimeout),
      fd_(std::move(fd)),
      service_(std::move(service)) {}

int Listener::start() {
    if (int status = setNonBlocking(fd_.get()); status != 0) return status;
    if (int status = openPlaceholder(&reserve_); status != 0) return status;
    return startOn(fd_.get());
}

void Listener::refuseOne() {
    reserve_.reset();
    UniqueFd refused;
    (void)acceptConnection(fd_.get(), &refused);
    refused.reset();
    (void)openPlaceholder(&reserve_);
}

void Listener::onEvents(uint32_t /*events*/) {
    for (int i = 0; i < ACCEPTS_PER_WAKE; i++) {
        UniqueFd connection;
        int status = acceptConnection(fd_.get(), &connection);
        if (status == -EMFILE || status == -ENFILE) {
            if (reserve_) refuseOne();
            return;
        }
        if (status != 0) return;
        // Its messages report their senders: it inherits that from the listener. Who connected, as
        // the kernel saw it at connect(): the connection is charged to them.
        Credentials peer;
        if (peerCredentials(connection.get(), &peer) != 0) continue;
        int32_t admitted = host_.admitConnection(std::move(connection), service_, peer, peer.uid);
        // A refused one is closed already; anything else means the host is out of room.
        if (admitted != STATUS_OK && admitted != NOT_PERMITTED && admitted != OVER_QUOTA) return;
    }
}

}  // namespace pontrel
