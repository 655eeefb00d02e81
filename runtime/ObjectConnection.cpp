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

// One receive buffer for every connection of the loop's thread.
std::vector<uint8_t>& receiveBuffer() {
    thread_local std::vector<uint8_t> buffer(MAX_PACKET_SIZE);
    return buffer;
}

}  // namespace

ObjectConnection::ObjectConnection(ObjectHost& host, UniqueFd fd, sp<LocalObject> object)
    : host_(host),
      fd_(std::move(fd)),
      object_(std::move(object)),
      assembler_(host.messageDescriptorLimit()),
      events_(IDLE_EVENTS) {}

ObjectConnection::~ObjectConnection() {
    if (gate_) gate_->release(uid_);
}

int ObjectConnection::start() {
    return host_.loop().add(fd_.get(), events_, this, &loopId_);
}

void ObjectConnection::close() {
    if (closed_) return;
    closed_ = true;
    host_.close(this);
}

void ObjectConnection::armStallDeadline() {
    host_.loop().setDeadline(loopId_, EventLoop::Clock::now() + host_.stallTimeout());
    stallArmed_ = true;
}

void ObjectConnection::clearStallDeadline() {
    if (!stallArmed_) return;
    host_.loop().clearDeadline(loopId_);
    stallArmed_ = false;
}

bool ObjectConnection::setEvents(uint32_t events) {
    if (events == events_) return true;
    if (host_.loop().setEvents(loopId_, events) != 0) return false;
    events_ = events;
    return true;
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
    std::vector<uint8_t>& buffer = receiveBuffer();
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
        if (!stallArmed_) armStallDeadline();
    }
}

void ObjectConnection::handleMessage(Message message) {
    if (message.header.type == MessageType::ATTACH) {
        // Made on behalf of whoever sent it. A connection that is refused, or that the host
        // cannot take on, is closed; its holder sees the hang-up.
        uid_t uid = message.sender.known ? message.sender.uid : peerCredentials(fd_.get()).uid;
        (void)host_.admitConnection(std::move(message.descriptors[0]), object_, uid);
        return;
    }
    if (message.header.type != MessageType::TRANSACTION) return close();
    uint32_t flags = message.header.flags;
    Parcel reply;
    int32_t status = host_.dispatch(object_, std::move(message), fd_.get(), &reply);
    if (flags & IBinder::FLAG_NO_REPLY || closed_) return;
    queueReply(status, std::move(reply));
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
    bool progressed = false;
    int status = outgoing_.flush(fd_.get(), &progressed);
    if (status == -EAGAIN) {
        // Waiting for room: the peer must take some of it within the stall timeout. Reading
        // waits too, and so does a half-close, which would otherwise be reported over and
        // over; a hang-up still comes.
        if (!setEvents(EPOLLOUT)) return false;
        if (progressed || !stallArmed_) armStallDeadline();
        return true;
    }
    if (status != 0 || !setEvents(IDLE_EVENTS)) return false;
    if (!assembler_.inProgress()) clearStallDeadline();
    return true;
}
