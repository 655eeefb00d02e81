#include "ObjectConnection.h"

#include <sys/epoll.h>

#include <cerrno>
#include <vector>

#include "CallContext.h"
#include "Dispatch.h"
#include "Errors.h"
#include "ParcelDescriptors.h"
#include "Socket.h"

namespace {

// The packets read for one connection per wake-up, so that no peer starves the others.
constexpr int PACKETS_PER_WAKE = 64;
constexpr uint32_t IDLE_EVENTS = EPOLLIN | EPOLLRDHUP;

}  // namespace

ObjectConnection::ObjectConnection(ServingContext& host, const ServingLimits& limits, UniqueFd fd,
                                   sp<pontrel::Service> service)
    : Served(host, IDLE_EVENTS, limits.stallTimeout),
      fd_(std::move(fd)),
      service_(std::move(service)),
      assembler_(Toward::HOST, limits.messageDescriptors) {}

ObjectConnection::~ObjectConnection() {
    if (gate_) gate_->release(uid_);
}

int ObjectConnection::start() {
    return startOn(fd_.get());
}

void ObjectConnection::close() {
    if (closed_) return;
    closed_ = true;
    host_.close(this);
    if (ClosedHandler onClosed = std::move(onClosed_)) onClosed();
}

void ObjectConnection::onEvents(uint32_t events) {
    if ((events & EPOLLOUT) && !flush()) return close();
    if ((events & EPOLLIN) && outgoing_.empty()) {
        readMessages();
    } else if ((events & (EPOLLHUP | EPOLLERR)) && !(events & EPOLLIN)) {
        close();
    }
}

void ObjectConnection::readMessages() {
    // The assembler copies each packet out, so a transaction served below may receive into
    // the same buffer.
    std::span<uint8_t> buffer = packetBuffer();
    for (int i = 0; i < PACKETS_PER_WAKE && !closed_ && outgoing_.empty(); i++) {
        ReceivedPacket packet;
        ssize_t n = receivePacket(fd_.get(), buffer, true, &packet);
        if (n == -EAGAIN) return;
        if (n <= 0) return close();
        FrameAssembler::Result result =
            assembler_.feed({buffer.data(), packet.length}, std::move(packet.descriptors),
                            packet.sender, packet.truncated);
        if (result == FrameAssembler::Result::MALFORMED) return close();
        if (result == FrameAssembler::Result::COMPLETE) {
            clearStallDeadline();
            // The level trigger brings the loop back if more is waiting; reading on until
            // EAGAIN would cost every request one more receive.
            return handleMessage(assembler_.take());
        }
        // Half a message: the rest must follow within the stall timeout.
        if (!stallArmed()) armStallDeadline();
    }
}

void ObjectConnection::handleMessage(Message message) {
    // Whoever wrote it is known from the kernel, or it is not taken at all: a socket's peer
    // is only whoever made it, not whoever holds the other end now.
    if (!message.sender.known) return close();
    // The framing let through only what goes toward a host.
    if (message.header.type == MessageType::ATTACH) return attach(std::move(message));
    serve(std::move(message));
}

void ObjectConnection::serve(Message message) {
    uint32_t code = message.header.code;
    uint32_t flags = message.header.flags;
    Parcel data;
    ParcelDescriptors::adopt(data, std::move(message.data), std::move(message.descriptors));
    Parcel reply;
    int32_t status;
    {
        CallerScope caller(message.sender.uid, message.sender.pid);
        status = dispatchTransaction(*service_, code, data, &reply, flags);
    }
    if (flags & IBinder::FLAG_NO_REPLY || closed_) return;
    queueReply(status, std::move(reply));
}

void ObjectConnection::attach(Message message) {
    UniqueFd connection = std::move(message.descriptors[0]);
    // Only another end of a connected socket pair can be a connection: anything else would
    // never hang up, and is closed at once, costing its sender only this message. From now
    // on its messages report their senders, and any that came before without one is refused.
    if (checkConnectedSocket(connection.get()) != 0 || enableCredentials(connection.get()) != 0) {
        return;
    }
    // Made on behalf of whoever sent it. A connection that is refused, or that the host
    // cannot take on, is closed; its holder sees the hang-up.
    (void)host_.admitConnection(std::move(connection), service_, message.sender);
}

void ObjectConnection::queueReply(int32_t status, Parcel reply) {
    if (int32_t unsendable = ParcelDescriptors::checkSendable(reply); unsendable != OK) {
        reply.freeData();
        status = unsendable;
    }
    MessageHeader header;
    header.type = MessageType::REPLY;
    header.status = status;
    std::vector<uint8_t> data;
    std::vector<UniqueFd> descriptors;
    ParcelDescriptors::release(reply, &data, &descriptors);
    outgoing_.push(OutgoingMessage::owning(header, std::move(data), std::move(descriptors)));
    if (!flush()) close();
}

bool ObjectConnection::flush() {
    // While it waits for room, reading waits too, and so does a half-close, which would
    // otherwise be reported over and over; a hang-up still comes.
    int status = flushQueue(outgoing_, fd_.get(), 0);
    if (status == -EAGAIN) return true;
    if (status != 0 || !setEvents(IDLE_EVENTS)) return false;
    if (!assembler_.inProgress()) clearStallDeadline();
    return true;
}
