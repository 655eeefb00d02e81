#include "ObjectConnection.h"

#include <sys/epoll.h>

#include <cerrno>
#include <vector>

#include "Errors.h"
#include "ParcelDescriptors.h"
#include "Socket.h"

namespace {

// The packets read for one connection per wake-up, so that no peer starves the others.
constexpr int PACKETS_PER_WAKE = 64;
constexpr uint32_t IDLE_EVENTS = EPOLLIN | EPOLLRDHUP;

}  // namespace

ObjectConnection::ObjectConnection(ObjectHost& host, UniqueFd fd, sp<LocalObject> object)
    : Served(host, IDLE_EVENTS),
      fd_(std::move(fd)),
      object_(std::move(object)),
      assembler_(host.messageDescriptorLimit()) {}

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
    if (ObjectHost::ClosedHandler onClosed = std::move(onClosed_)) onClosed();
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
    if (message.header.type == MessageType::ATTACH) return attach(std::move(message));
    if (message.header.type != MessageType::TRANSACTION) return close();
    uint32_t flags = message.header.flags;
    Parcel reply;
    int32_t status = host_.dispatch(object_, std::move(message), &reply);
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
    (void)host_.admitConnection(std::move(connection), object_, message.sender);
}

void ObjectConnection::queueReply(int32_t status, Parcel reply) {
    if (reply.dataSize() > MAX_DATA_SIZE) {
        reply.freeData();
        status = TOO_LARGE;
    }
    if (!ParcelDescriptors::complete(reply)) {
        reply.freeData();
        status = INVALID_VALUE;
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
