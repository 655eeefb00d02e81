#include "RemoteObject.h"

#include <sys/socket.h>

#include "Errors.h"
#include "ObjectHost.h"
#include "Parcel.h"
#include "ParcelDescriptors.h"
#include "Socket.h"
#include "TextOutput.h"

RemoteObject::RemoteObject(UniqueFd connection) : connection_(std::move(connection)) {}

bool RemoteObject::alive() const {
    return !broken_ && peerAlive(connection_.get());
}

void RemoteObject::breakConnection() {
    broken_ = true;
    ::shutdown(connection_.get(), SHUT_RDWR);
}

int32_t RemoteObject::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                      uint32_t flags) {
    if (reply) reply->freeData();
    if (data.dataSize() > MAX_DATA_SIZE) return TOO_LARGE;
    const std::vector<int>& fds = ParcelDescriptors::view(data);
    for (int fd : fds) {
        if (fd < 0) return BAD_VALUE;
    }
    // Whoever watches the output sees everything written before the call may block.
    aout.flush();

    std::lock_guard<std::mutex> transaction(transactionLock_);
    if (broken_) return DEAD_OBJECT;
    OutgoingMessage message;
    message.header.type = MessageType::TRANSACTION;
    message.header.code = code;
    message.header.flags = flags;
    message.header.dataSize = static_cast<uint32_t>(data.dataSize());
    message.header.descriptorCount = static_cast<uint32_t>(fds.size());
    message.borrowed = &data;
    {
        std::lock_guard<std::mutex> send(sendLock_);
        if (sendMessage(connection_.get(), message, false) != 0) return DEAD_OBJECT;
    }
    if (flags & FLAG_ONEWAY) return OK;

    FrameAssembler assembler;
    // One receive buffer per thread: a fresh 64 KiB per call would be zero-filled each time.
    thread_local std::vector<uint8_t> buffer;
    for (;;) {
        ReceivedPacket packet;
        ssize_t n = receivePacket(connection_.get(), buffer, false, &packet);
        if (n <= 0) {
            breakConnection();
            return DEAD_OBJECT;
        }
        FrameAssembler::Result result =
            assembler.feed(buffer.data(), packet.length, std::move(packet.descriptors),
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
    if (int status = makeReferencePair(&hostEnd, &holderEnd); status != 0) return status;
    if (watcher_) {
        int32_t status = watcher_->queueAttach(this, std::move(hostEnd));
        if (status != OK) return status;
    } else {
        OutgoingMessage message = makeAttachMessage(std::move(hostEnd));
        std::lock_guard<std::mutex> send(sendLock_);
        if (broken_ || sendMessage(connection_.get(), message, false) != 0) return DEAD_OBJECT;
    }
    *out = std::move(holderEnd);
    return OK;
}
