#include "RemoteObject.h"

#include <cerrno>
#include <vector>

#include "BlockingHook.h"
#include "Errors.h"
#include "Framing.h"
#include "OutgoingMessage.h"
#include "Parcel.h"
#include "ParcelDescriptors.h"
#include "Socket.h"

namespace {

// The status of a send that failed: the peer gone, or the system's own reason.
int32_t sendFailure(int error) {
    return error == -EPIPE || error == -ECONNRESET || error == -ENOTCONN ? PEER_GONE : error;
}

}  // namespace

RemoteObject::RemoteObject(UniqueFd connection) : connection_(std::move(connection)) {}

bool RemoteObject::alive() const {
    return !broken_ && !peerHungUp(connection_.get());
}

void RemoteObject::breakConnection() {
    broken_ = true;
    shutdownSocket(connection_.get());
}

void RemoteObject::routeAttaches(std::weak_ptr<AttachQueue> queue) {
    std::lock_guard<std::mutex> send(sendLock_);
    attachQueue_ = std::move(queue);
}

int32_t RemoteObject::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                      uint32_t flags) {
    if (reply) reply->freeData();
    if (data.dataSize() > MAX_DATA_SIZE) return TOO_LARGE;
    if (!ParcelDescriptors::complete(data)) return INVALID_VALUE;
    runBlockingHook();

    std::lock_guard<std::mutex> transaction(transactionLock_);
    if (broken_) return PEER_GONE;
    MessageHeader header;
    header.type = MessageType::TRANSACTION;
    header.code = code;
    header.flags = flags;
    OutgoingMessage message = OutgoingMessage::borrowing(header, {data.data(), data.dataSize()},
                                                         ParcelDescriptors::view(data));
    {
        std::lock_guard<std::mutex> send(sendLock_);
        if (int error = sendMessage(connection_.get(), message, false); error != 0) {
            // Half a message would leave the host reading garbage from here on.
            if (message.sent() > 0) breakConnection();
            return sendFailure(error);
        }
    }
    if (flags & FLAG_NO_REPLY) return OK;

    FrameAssembler assembler;
    std::span<uint8_t> buffer = packetBuffer();
    for (;;) {
        ReceivedPacket packet;
        ssize_t n = receivePacket(connection_.get(), buffer, false, &packet);
        if (n <= 0) {
            breakConnection();
            return PEER_GONE;
        }
        FrameAssembler::Result result =
            assembler.feed({buffer.data(), packet.length}, std::move(packet.descriptors),
                           packet.sender, packet.truncated);
        if (result == FrameAssembler::Result::COMPLETE) break;
        if (result == FrameAssembler::Result::MALFORMED) {
            breakConnection();
            return BAD_MESSAGE;
        }
    }
    Message answer = assembler.take();
    if (answer.header.type != MessageType::REPLY) {
        breakConnection();
        return BAD_MESSAGE;
    }
    if (reply) {
        ParcelDescriptors::adopt(*reply, std::move(answer.data), std::move(answer.descriptors));
    }
    return answer.header.status;
}

int32_t RemoteObject::newReference(UniqueFd* out) {
    UniqueFd hostEnd;
    UniqueFd holderEnd;
    if (int status = makeSocketPair(&hostEnd, &holderEnd); status != 0) return status;
    std::unique_lock<std::mutex> send(sendLock_);
    if (std::shared_ptr<AttachQueue> queue = attachQueue_.lock()) {
        send.unlock();
        if (int32_t status = queue->queueAttach(std::move(hostEnd)); status != OK) return status;
    } else {
        if (broken_) return PEER_GONE;
        OutgoingMessage message = OutgoingMessage::attach(std::move(hostEnd));
        if (int error = sendMessage(connection_.get(), message, false); error != 0) {
            return sendFailure(error);
        }
    }
    *out = std::move(holderEnd);
    return OK;
}
