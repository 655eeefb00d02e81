#include "RemoteObject.h"

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "BlockingHook.h"
#include "CallDeadline.h"
#include "Errors.h"
#include "Framing.h"
#include "ObjectHost.h"
#include "OutgoingMessage.h"
#include "Parcel.h"
#include "ParcelDescriptors.h"
#include "Socket.h"
#include "SystemCalls.h"

namespace pontrel {

namespace {

// The status of a send that failed: the peer gone, or the system's own reason.
int32_t sendFailure(int error) {
    return error == -EPIPE || error == -ECONNRESET || error == -ENOTCONN ? PEER_GONE : error;
}

}  // namespace

RemoteObject::RemoteObject(UniqueFd connection) : connection_(std::move(connection)) {}

RemoteObject::~RemoteObject() {
    delete locks_.load();
}

RemoteObject::Locks& RemoteObject::locks() {
    Locks* locks = locks_.load(std::memory_order_acquire);
    if (locks) return *locks;
    auto made = std::make_unique<Locks>();
    // Another thread may have made them meanwhile: then its are the ones.
    if (locks_.compare_exchange_strong(locks, made.get(), std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
        return *made.release();
    }
    return *locks;
}

bool RemoteObject::alive() const {
    // A peer that cannot be polled is no live one either.
    return !broken_ && peerHungUp(connection_.get()) == 0;
}

void RemoteObject::breakConnection() {
    broken_ = true;
    // Fails only for a socket whose peer has gone already, which is as broken.
    (void)shutdownSocket(connection_.get());
}

namespace {

// How long a reply may take before the caller's own output is flushed for whoever watches
// it: long enough that a fast exchange writes nothing, short enough that a slow one shows
// what came before it at once.
constexpr auto FLUSH_GRACE = std::chrono::milliseconds(3);

// The transport's status of a wait that ended without its packet.
int32_t waitFailure(int error) {
    if (error == -ETIMEDOUT) return DEADLINE_PASSED;
    return error == -ECANCELED ? INTERRUPTED : sendFailure(error);
}

}  // namespace

bool RemoteObject::receivesPatiently(int stop, const Deadline& deadline) {
    // A process asked to stop must see its stop descriptor, and a deadline within the grace
    // is waited for to the end; a reference called once is not worth the socket option.
    if (stop >= 0) return false;
    Locks& locks = *locks_.load(std::memory_order_acquire);
    if (!std::exchange(locks.calledBefore, true)) return false;
    if (deadline && *deadline - std::chrono::steady_clock::now() <= FLUSH_GRACE) return false;
    if (!locks.receiveTimeoutSet) {
        locks.receiveTimeoutSet = setReceiveTimeout(connection_.get(), FLUSH_GRACE) == 0;
    }
    return locks.receiveTimeoutSet;
}

int32_t RemoteObject::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                      uint32_t flags) {
    if (reply) reply->freeData();
    if (int32_t status = ParcelDescriptors::checkSendable(data); status != STATUS_OK) return status;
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
    // A process asked to stop waits for nobody.
    int stop = stopDescriptor();

    Locks& locks = this->locks();
    std::unique_lock<std::timed_mutex> transaction(locks.transaction, std::defer_lock);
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
        std::lock_guard<std::mutex> send(locks.send);
        int error = sendMessageBy(connection_.get(), message, grace, stop);
        if (waited(error)) error = sendMessageBy(connection_.get(), message, deadline, stop);
        if (error != 0) {
            // Half a message would leave the host reading garbage from here on, and a late
            // reply would be taken for the answer to the next call.
            if (message.sent() > 0 || error == -ETIMEDOUT || error == -ECANCELED) breakConnection();
            return waitFailure(error);
        }
    }
    if (flags & FLAG_NO_REPLY) return STATUS_OK;

    // Only a reply of this version is an answer; anything else breaks the connection.
    FrameAssembler assembler(Toward::CALLER);
    std::span<uint8_t> buffer = packetBuffer();
    // The answer is not there yet when the call has just gone: wait before receiving. The
    // rest of a long one follows at once.
    bool patient = receivesPatiently(stop, deadline);
    for (bool first = true;;) {
        ReceivedPacket packet;
        ssize_t n;
        if (first && patient && !hookRan) {
            n = receivePacket(connection_.get(), buffer, false, &packet);
            // Nothing within the grace (or at once, from a socket that does not block).
            if (n == -EAGAIN) n = -ETIMEDOUT;
        } else {
            n = receivePacketBy(connection_.get(), buffer, hookRan ? deadline : grace, &packet,
                                stop, first);
        }
        if (waited(static_cast<int>(n))) continue;
        first = false;
        if (n <= 0) {
            breakConnection();
            return n == 0 ? PEER_GONE : waitFailure(static_cast<int>(n));
        }
        FrameAssembler::Result result =
            assembler.feed({buffer.data(), packet.length}, std::move(packet.descriptors),
                           packet.sender, packet.truncated);
        if (result == FrameAssembler::Result::COMPLETE) break;
        if (result == FrameAssembler::Result::OTHER_VERSION) {
            breakConnection();
            return VERSION_MISMATCH;
        }
        if (result == FrameAssembler::Result::MALFORMED) {
            breakConnection();
            return BAD_MESSAGE;
        }
    }
    Message answer = assembler.take();
    // The answer is a reply, whatever else the framing lets come this way.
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
    return newReference(processUid(), out);
}

int32_t RemoteObject::newReference(uid_t payer, UniqueFd* out) {
    UniqueFd hostEnd;
    UniqueFd holderEnd;
    if (int status = makeSocketPair(&hostEnd, &holderEnd); status != 0) return status;
    // The host that watches this reference outlives the route, and queues only on the thread
    // where its loop calls may be made.
    ObjectHost* host = attachRoute_.load();
    if (!host || !host->ownedByThisThread()) host = ObjectHost::servingThisThread();
    int32_t status;
    if (host) {
        // A loop never waits on a host that does not read.
        status = host->queueAttach(sp<RemoteObject>(this), std::move(hostEnd), payer);
    } else if (broken_) {
        status = PEER_GONE;
    } else {
        OutgoingMessage message =
            OutgoingMessage::attach(std::move(hostEnd), payer, ATTACH_ON_BEHALF);
        std::lock_guard<std::mutex> send(locks().send);
        int error = sendMessageBy(connection_.get(), message, callDeadline(), stopDescriptor());
        status = error == 0 ? STATUS_OK : waitFailure(error);
    }
    if (status == STATUS_OK) *out = std::move(holderEnd);
    return status;
}

}  // namespace pontrel
