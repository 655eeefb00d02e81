#include "RemoteObject.h"

#include <cerrno>
#include <vector>

#include "BlockingHook.h"
#include "CallDeadline.h"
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

namespace {

// How long a reply may take before the caller's own output is flushed for whoever watches
// it: long enough that a fast exchange writes nothing, short enough that a slow one shows
// what came before it at once.
constexpr auto FLUSH_GRACE = std::chrono::milliseconds(3);

// The transport's status of a wait that ended without its packet.
int32_t waitFailure(int error) {
    return error == -ETIMEDOUT ? DEADLINE_PASSED : sendFailure(error);
}

}  // namespace

int32_t RemoteObject::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                      uint32_t flags) {
    if (reply) reply->freeData();
    if (data.dataSize() > MAX_DATA_SIZE) return TOO_LARGE;
    if (!ParcelDescriptors::complete(data)) return INVALID_VALUE;
    Deadline deadline = callDeadline();
    // The blocking hook runs once the call has waited for the grace, never for a fast one.
    Deadline grace = earlier(deadline, std::chrono::steady_clock::now() + FLUSH_GRACE);
    bool hookRan = false;
    auto waited = [&](int status) {
        if (status != -ETIMEDOUT || hookRan || passed(deadline)) return false;
        runBlockingHook();
        hookRan = true;
        return true;
    };

    std::unique_lock<std::timed_mutex> transaction(transactionLock_, std::defer_lock);
    if (!deadline) {
        transaction.lock();
    } else if (!transaction.try_lock_until(*deadline)) {
        return DEADLINE_PASSED;
    }
    if (broken_) return PEER_GONE;
    MessageHeader header;
    header.type = MessageType::TRANSACTION;
    header.code = code;
    header.flags = flags;
    OutgoingMessage message = OutgoingMessage::borrowing(header, {data.data(), data.dataSize()},
                                                         ParcelDescriptors::view(data));
    {
        std::lock_guard<std::mutex> send(sendLock_);
        int error = sendMessageBy(connection_.get(), message, grace);
        if (waited(error)) error = sendMessageBy(connection_.get(), message, deadline);
        if (error != 0) {
            // Half a message would leave the host reading garbage from here on, and a late
            // reply would be taken for the answer to the next call.
            if (message.sent() > 0 || error == -ETIMEDOUT) breakConnection();
            return waitFailure(error);
        }
    }
    if (flags & FLAG_NO_REPLY) return OK;

    FrameAssembler assembler;
    std::span<uint8_t> buffer = packetBuffer();
    for (;;) {
        ReceivedPacket packet;
        ssize_t n = receivePacketBy(connection_.get(), buffer, hookRan ? deadline : grace, &packet);
        if (waited(static_cast<int>(n))) continue;
        if (n <= 0) {
            breakConnection();
            return n == 0 ? PEER_GONE : waitFailure(static_cast<int>(n));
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
        if (int error = sendMessageBy(connection_.get(), message, callDeadline()); error != 0) {
            return waitFailure(error);
        }
    }
    *out = std::move(holderEnd);
    return OK;
}
