#include "ObjectConnection.h"

#include <sys/epoll.h>

#include <cerrno>
#include <new>
#include <vector>

#include "CallContext.h"
#include "Dispatch.h"
#include "Errors.h"
#include "ParcelDescriptors.h"
#include "Socket.h"
#include "WorkerPool.h"

namespace pontrel {

namespace {

// The packets read for one connection per wake-up, so that no peer starves the others.
constexpr int PACKETS_PER_WAKE = 64;
constexpr uint32_t IDLE_EVENTS = EPOLLIN | EPOLLRDHUP;

}  // namespace

ObjectConnection::ObjectConnection(ServingContext& host, const ServingLimits& limits, UniqueFd fd,
                                   sp<pontrel::Service> service, uid_t uid, bool claimed)
    : Served(host, IDLE_EVENTS, limits.stallTimeout),
      fd_(std::move(fd)),
      service_(std::move(service)),
      uid_(uid),
      claimed_(claimed),
      assembler_(Toward::HOST, limits.messageDescriptors) {}

ObjectConnection::~ObjectConnection() {
    releaseHeld(&incomingBytes_, &incomingDescriptors_);
    releaseHeld(&outgoingBytes_, &outgoingDescriptors_);
    host_.accounts().release(uid_, Resource::CONNECTIONS);
}

int ObjectConnection::start() {
    return startOn(fd_.get());
}

void ObjectConnection::releaseHeld(size_t* bytes, size_t* descriptors) {
    host_.accounts().release(uid_, Resource::BYTES, *bytes);
    host_.accounts().release(uid_, Resource::REFERENCES, *descriptors);
    *bytes = 0;
    *descriptors = 0;
}

void ObjectConnection::drop(const char* why) {
    host_.report(why, uid_, lastWriter_);
    close();
}

void ObjectConnection::close() {
    if (closed_) return;
    closed_ = true;
    host_.close(this);
    if (ClosedHandler onClosed = std::move(onClosed_)) onClosed();
}

void ObjectConnection::onEvents(uint32_t events) {
    // An allocation that fails costs the connection that asked for it, never the process.
    try {
        if ((events & EPOLLOUT) && !flush()) return close();
        if ((events & EPOLLIN) && outgoing_.empty() && !awaiting_) {
            readMessages();
        } else if ((events & (EPOLLHUP | EPOLLERR)) && !(events & EPOLLIN)) {
            close();
        }
    } catch (const std::bad_alloc&) {
        drop("dropped: out of memory for it");
    }
}

bool ObjectConnection::claimFor(const Credentials& writer) {
    claimed_ = true;
    // The service manager's attaches are each charged to whoever looked the name up; what it
    // holds for us stays ours, however many names we register.
    if (writer.uid == uid_ || host_.isBroker(writer.pid)) return true;
    if (!host_.accounts().charge(writer.uid, Resource::CONNECTIONS)) return false;
    host_.accounts().release(uid_, Resource::CONNECTIONS);
    uid_ = writer.uid;
    return true;
}

void ObjectConnection::readMessages() {
    // The assembler copies each packet out, so a transaction served below may receive into
    // the same buffer.
    std::span<uint8_t> buffer = packetBuffer();
    UidAccounts& accounts = host_.accounts();
    for (int i = 0; i < PACKETS_PER_WAKE && !closed_ && !awaiting_ && outgoing_.empty(); i++) {
        ReceivedPacket packet;
        ssize_t n = receivePacket(fd_.get(), buffer, true, &packet);
        if (n == -EAGAIN) return;
        if (n <= 0) return close();
        if (packet.sender.known) lastWriter_ = packet.sender.pid;
        if (!claimed_ && packet.sender.known && !claimFor(packet.sender)) {
            return drop("dropped: over its share of connections");
        }
        // What the message holds while it comes in is its sender's to pay for.
        size_t descriptors = packet.descriptors.size();
        if (!accounts.charge(uid_, Resource::BYTES, packet.length)) {
            return drop("dropped: over its share of memory");
        }
        incomingBytes_ += packet.length;
        if (!accounts.charge(uid_, Resource::REFERENCES, descriptors)) {
            return drop("dropped: over its share of descriptors");
        }
        incomingDescriptors_ += descriptors;
        FrameAssembler::Result result =
            assembler_.feed({buffer.data(), packet.length}, std::move(packet.descriptors),
                            packet.sender, packet.truncated);
        if (result == FrameAssembler::Result::OTHER_VERSION) return refuseVersion();
        if (result == FrameAssembler::Result::MALFORMED) return drop("dropped: malformed message");
        if (result == FrameAssembler::Result::COMPLETE) {
            clearStallDeadline();
            // The level trigger brings the loop back if more is waiting; reading on until
            // EAGAIN would cost every request one more receive.
            handleMessage(assembler_.take());
            return releaseHeld(&incomingBytes_, &incomingDescriptors_);
        }
        // Half a message: the rest must follow within the stall timeout.
        if (!stallArmed()) armStallDeadline();
    }
}

void ObjectConnection::refuseVersion() {
    // Messages are read only while no reply waits, so this one goes out at once, in this
    // process's version, or not at all: it tells the peer why the connection ends.
    MessageHeader header;
    header.type = MessageType::REPLY;
    header.status = VERSION_MISMATCH;
    OutgoingMessage answer = OutgoingMessage::owning(header, {}, {});
    (void)sendMessage(fd_.get(), answer, true);
    drop("dropped: another version of the protocol");
}

void ObjectConnection::handleMessage(Message message) {
    // Whoever wrote it is known from the kernel, or it is not taken at all: a socket's peer
    // is only whoever made it, not whoever holds the other end now.
    if (!message.sender.known) return drop("dropped: a message without its sender");
    // The framing let through only what goes toward a host.
    if (message.header.type == MessageType::ATTACH) return attach(std::move(message));
    serve(std::move(message));
}

namespace {

class ConnectionReplyTarget final : public ReplyTarget {
public:
    ConnectionReplyTarget(EventLoop& loop, std::weak_ptr<ObjectConnection> connection,
                          std::function<void(ObjectConnection&, int32_t, Parcel)> answered)
        : loop_(loop), connection_(std::move(connection)), answered_(std::move(answered)) {}

    int32_t deliver(int32_t status, Parcel reply) override {
        if (connection_.expired()) return PEER_GONE;
        // A task must be copyable; the reply travels in a shared holder.
        auto held = std::make_shared<Parcel>(std::move(reply));
        loop_.post([connection = connection_, answered = answered_, status, held] {
            if (std::shared_ptr<ObjectConnection> live = connection.lock()) {
                answered(*live, status, std::move(*held));
            }
        });
        return STATUS_OK;
    }

private:
    EventLoop& loop_;
    std::weak_ptr<ObjectConnection> connection_;
    std::function<void(ObjectConnection&, int32_t, Parcel)> answered_;
};

}  // namespace

std::shared_ptr<ReplyTarget> ObjectConnection::replyTarget(bool wanted) {
    return std::make_shared<ConnectionReplyTarget>(
        loop_, weak_from_this(),
        [wanted](ObjectConnection& connection, int32_t status, Parcel reply) {
            connection.answered(wanted, status, std::move(reply));
        });
}

void ObjectConnection::answered(bool wanted, int32_t status, Parcel reply) {
    if (closed_ || !awaiting_) return;
    awaiting_ = false;
    if (wanted) return queueReply(status, std::move(reply));
    // Nothing goes back: reading goes on.
    if (!setEvents(IDLE_EVENTS)) close();
}

void ObjectConnection::serve(Message message) {
    uint32_t code = message.header.code;
    uint32_t flags = message.header.flags;
    bool wanted = !(flags & IBinder::FLAG_NO_REPLY);
    Credentials sender = message.sender;
    auto data = std::make_shared<Parcel>();
    ParcelDescriptors::adopt(*data, std::move(message.data), std::move(message.descriptors));
    if (WorkerPool* workers = host_.workers()) {
        // Served on a thread for calls; this connection reads nothing more until the answer.
        awaiting_ = true;
        if (!setEvents(0)) return close();
        std::shared_ptr<ReplyTarget> target = replyTarget(wanted);
        workers->submit([service = service_, target, data, code, flags, sender] {
            Parcel reply;
            ServedCall call{[target] { return target; }};
            CallerScope caller(sender.uid, sender.pid);
            int32_t status = dispatchTransaction(*service, code, *data, &reply, flags, &call);
            if (!call.kept) (void)target->deliver(status, std::move(reply));
        });
        return;
    }
    Parcel reply;
    ServedCall call{[this, wanted] { return replyTarget(wanted); }};
    int32_t status;
    {
        CallerScope caller(sender.uid, sender.pid);
        status = dispatchTransaction(*service_, code, *data, &reply, flags, &call);
    }
    if (call.kept) {
        // Answered later: nothing more is read until then, so that replies keep their order.
        awaiting_ = true;
        if (!setEvents(0)) close();
        return;
    }
    if (!wanted || closed_) return;
    queueReply(status, std::move(reply));
}

void ObjectConnection::attach(Message message) {
    UniqueFd connection = std::move(message.descriptors[0]);
    // Only another end of a connected socket pair can be a connection: anything else would
    // never hang up, and is closed at once, costing its sender only this message. From now
    // on its messages report their senders, and any that came before without one is refused.
    if (checkConnectedSocket(connection.get()) != 0 || enableCredentials(connection.get()) != 0) {
        host_.report("attach refused: no connected socket", message.sender.uid, message.sender.pid);
        return;
    }
    // Made on behalf of whoever sent it. A connection that is refused, or that the host
    // cannot take on, is closed; its holder sees the hang-up.
    (void)host_.admitConnection(std::move(connection), service_, message.sender);
}

void ObjectConnection::queueReply(int32_t status, Parcel reply) {
    if (int32_t unsendable = ParcelDescriptors::checkSendable(reply); unsendable != STATUS_OK) {
        reply.freeData();
        status = unsendable;
    }
    // The reply waits charged to the caller; one that it has no room for goes as a status.
    UidAccounts& accounts = host_.accounts();
    size_t descriptors = ParcelDescriptors::view(reply).size();
    if (!accounts.charge(uid_, Resource::BYTES, reply.dataSize())) {
        reply.freeData();
        status = OVER_QUOTA;
    } else if (!accounts.charge(uid_, Resource::REFERENCES, descriptors)) {
        accounts.release(uid_, Resource::BYTES, reply.dataSize());
        reply.freeData();
        status = OVER_QUOTA;
    }
    outgoingBytes_ = reply.dataSize();
    outgoingDescriptors_ = ParcelDescriptors::view(reply).size();
    MessageHeader header;
    header.type = MessageType::REPLY;
    header.status = status;
    std::vector<uint8_t> data;
    std::vector<UniqueFd> outgoing;
    ParcelDescriptors::release(reply, &data, &outgoing);
    outgoing_.push(OutgoingMessage::owning(header, std::move(data), std::move(outgoing)));
    if (!flush()) close();
}

bool ObjectConnection::flush() {
    // While it waits for room, reading waits too, and so does a half-close, which would
    // otherwise be reported over and over; a hang-up still comes.
    int status = flushQueue(outgoing_, fd_.get(), 0);
    if (status == -EAGAIN) return true;
    // At most one reply waits at a time: once the queue is empty, it has gone.
    releaseHeld(&outgoingBytes_, &outgoingDescriptors_);
    if (status != 0 || !setEvents(IDLE_EVENTS)) return false;
    if (!assembler_.inProgress()) clearStallDeadline();
    return true;
}

}  // namespace pontrel
