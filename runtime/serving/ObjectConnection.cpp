#include "ObjectConnection.h"

#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "CallContext.h"
#include "Dispatch.h"
#include "Errors.h"
#include "ParcelDescriptors.h"
#include "Socket.h"
#include "WorkerPool.h"

namespace pontrel {

namespace {

// The packets read for one connection per wake-up, so that no peer's long messages hold up
// the others: the level trigger brings the loop back for the rest.
constexpr int PACKETS_PER_WAKE = 4;
constexpr uint32_t IDLE_EVENTS = EPOLLIN | EPOLLRDHUP;
// Woken each time the peer takes something off its queue, to see whether it has read all.
constexpr uint32_t READER_EVENTS = EPOLLOUT | EPOLLET | EPOLLRDHUP;
// A reply smaller than this, with no descriptors, is not followed after it has gone: the
// kernel's queue toward the peer bounds how many of them it holds.
constexpr size_t FOLLOWED_BYTES = 16 * 1024;

std::atomic<uint64_t> lastSerial{0};

}  // namespace

struct ObjectConnection::Transaction {
    Parcel data;
    uint32_t code = 0;
    uint32_t flags = 0;
    Credentials sender;
    // The request's bytes and references, its sender's until the transaction is answered.
    MessageCharge charge;

    bool wanted() const { return !(flags & IBinder::FLAG_NO_REPLY); }
    // A kept call's data is the service's only until onTransact returns, so what the service
    // keeps of it is a copy of its own: the message goes now, not when it is answered. The
    // charge stays with the call until then, for what the service keeps.
    void letGoOfData() { data = Parcel(); }
};

// What a connection holds only while a message comes in or replies go out: most connections
// are idle most of the time, and a host may have thousands.
struct ObjectConnection::Exchange {
    Exchange(size_t descriptors, size_t bytes) : assembler(Toward::HOST, descriptors, bytes) {}

    bool idle() const {
        return !assembler.inProgress() && !incoming && outgoing.empty() && !outgoingCharge &&
               unread.empty();
    }

    FrameAssembler assembler;
    // What the message coming in holds, its sender's to pay for.
    std::optional<MessageCharge> incoming;
    OutgoingQueue outgoing;
    // The reply on its way out, the caller's.
    std::optional<MessageCharge> outgoingCharge;
    // Replies sent but maybe not read yet, with their count since the peer was last asked.
    std::vector<MessageCharge> unread;
    size_t unreadCount = 0;
};

ObjectConnection::Exchange& ObjectConnection::exchange() {
    if (!exchange_) exchange_ = std::make_unique<Exchange>(messageDescriptors_, messageBytes_);
    return *exchange_;
}

void ObjectConnection::settle() {
    if (exchange_ && exchange_->idle()) exchange_.reset();
}

ObjectConnection::ObjectConnection(ServingContext& host, const ServingLimits& limits, UniqueFd fd,
                                   sp<pontrel::Service> service, Charge charge, bool claimed,
                                   uint64_t endToken)
    : Served(host, IDLE_EVENTS, limits.stallTimeout),
      fd_(std::move(fd)),
      serial_(++lastSerial),
      service_(std::move(service)),
      charge_(std::move(charge)),
      messageDescriptors_(
          static_cast<uint32_t>(std::min<size_t>(limits.messageDescriptors, MAX_DESCRIPTORS))),
      messageBytes_(static_cast<uint32_t>(std::min<size_t>(limits.messageBytes, MAX_DATA_SIZE))),
      claimed_(claimed),
      endToken_(endToken) {}

ObjectConnection::~ObjectConnection() = default;

int ObjectConnection::start() {
    return startOn(fd_.get());
}

void ObjectConnection::drop(const char* why) {
    host_.report(why, charge_.payer(), lastWriter_);
    close();
}

void ObjectConnection::close() {
    if (closed_) return;
    closed_ = true;
    // What is waiting for a thread goes now; what is held goes with the connection.
    if (WorkerPool* workers = host_.workers()) workers->cancel(this);
    exchange_.reset();
    host_.closeConnection(this);
    charge_.reset();
}

bool ObjectConnection::onOutOfMemory() {
    drop("dropped: out of memory for it");
    return true;
}

bool ObjectConnection::readable() const {
    return !closed_ && !awaiting_ && !waitingForReader_ &&
           (!exchange_ || exchange_->outgoing.empty());
}

void ObjectConnection::onEvents(uint32_t events) {
    handleEvents(events);
    settle();
}

void ObjectConnection::handleEvents(uint32_t events) {
    if (closed_) return;
    if (events & EPOLLOUT) {
        if (exchange_ && !exchange_->outgoing.empty()) {
            if (!flush()) return close();
        } else if (waitingForReader_ && repliesRead()) {
            // The level trigger brings back whatever waits to be read.
            waitingForReader_ = false;
            if (!setEvents(IDLE_EVENTS)) return close();
            return;
        }
    }
    if ((events & EPOLLIN) && readable()) {
        readMessages();
    } else if ((events & (EPOLLHUP | EPOLLERR)) && !(events & EPOLLIN)) {
        close();
    }
}

bool ObjectConnection::repliesRead() {
    if (!exchange_ || exchange_->unread.empty()) return true;
    // A peer that cannot be asked is not followed further.
    if (unreadByPeer(fd_.get()) > 0) return false;
    exchange_->unread.clear();
    exchange_->unreadCount = 0;
    return true;
}

bool ObjectConnection::claimFor(const Credentials& writer) {
    claimed_ = true;
    // The service manager writes on what it holds for us on behalf of others, and pays for
    // none of it.
    if (writer.uid == charge_.payer() || host_.isBroker(writer.pid)) return true;
    std::optional<Charge> charge =
        Charge::take(host_.accounts(), writer.uid, Resource::CONNECTIONS);
    if (!charge) return false;
    charge_ = std::move(*charge);
    return true;
}

void ObjectConnection::readMessages() {
    // Before the next request, the peer must have read the answers to the last few.
    if (exchange_ && exchange_->unreadCount >= FOLLOWED_REPLIES && !repliesRead()) {
        waitingForReader_ = true;
        if (!setEvents(READER_EVENTS)) close();
        return;
    }
    // The assembler copies each packet out, so a transaction served below may receive into
    // the same buffer.
    std::span<uint8_t> buffer = packetBuffer();
    Exchange& exchange = this->exchange();
    FrameAssembler& assembler = exchange.assembler;
    std::optional<MessageCharge>& incoming = exchange.incoming;
    for (int i = 0; i < PACKETS_PER_WAKE && readable(); i++) {
        ReceivedPacket packet;
        ssize_t n = receivePacket(fd_.get(), buffer, true, &packet);
        if (n == -EAGAIN) return;
        if (n <= 0) return close();
        // Whoever wrote it is known from the kernel, or it is not taken at all: a socket's
        // peer is only whoever made it, not whoever holds the other end now.
        if (!packet.sender.known) return drop("dropped: a message without its sender");
        lastWriter_ = packet.sender.pid;
        if (!claimed_ && !claimFor(packet.sender)) {
            return drop("dropped: over its share of connections");
        }
        bool first = !assembler.inProgress();
        // One message, one writer: two that share an end and write at once garble both.
        if (!first && packet.sender.uid != incoming->payer()) {
            return drop("dropped: a message from two writers");
        }
        size_t descriptors = packet.descriptors.size();
        FrameAssembler::Result result =
            assembler.feed({buffer.data(), packet.length}, std::move(packet.descriptors),
                           packet.sender, packet.truncated);
        if (result == FrameAssembler::Result::OTHER_VERSION) return refuseVersion();
        if (result == FrameAssembler::Result::MALFORMED) return drop("dropped: malformed message");
        // What the message holds is its sender's to pay for, packet by packet.
        if (first) {
            incoming = MessageCharge::take(host_.accounts(), packet.sender.uid, packet.length,
                                           descriptors);
            if (!incoming) return refuse(result);
        } else if (!incoming->grow(packet.length, descriptors)) {
            return refuse(result);
        }
        if (result == FrameAssembler::Result::COMPLETE) {
            clearStallDeadline();
            MessageCharge charge = std::move(*incoming);
            incoming.reset();
            // The level trigger brings the loop back if more is waiting; reading on until
            // EAGAIN would cost every request one more receive.
            return handleMessage(assembler.take(), std::move(charge));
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

void ObjectConnection::refuse(FrameAssembler::Result result) {
    exchange().incoming.reset();
    if (result != FrameAssembler::Result::COMPLETE) {
        return drop("dropped: over its share of memory or descriptors");
    }
    Message message = exchange().assembler.take();
    host_.report("message refused: over its share of memory or descriptors", message.sender.uid,
                 message.sender.pid);
    if (message.header.type != MessageType::TRANSACTION ||
        (message.header.flags & IBinder::FLAG_NO_REPLY)) {
        return;
    }
    // A status alone, which costs the host no more than the reply it owes anyway.
    queueReply(OVER_QUOTA, Parcel(), message.sender.uid);
}

void ObjectConnection::handleMessage(Message message, MessageCharge charge) {
    // The framing let through only what goes toward a host.
    if (message.header.type == MessageType::ATTACH) return attach(std::move(message));
    serve(std::move(message), std::move(charge));
}

namespace {

class ConnectionReplyTarget final : public ReplyTarget {
public:
    using Answered = std::function<void(ObjectConnection&, int32_t, Parcel)>;
    ConnectionReplyTarget(EventLoop& loop, std::weak_ptr<ObjectConnection> connection,
                          std::shared_ptr<void> holding, Answered answered)
        : loop_(loop),
          connection_(std::move(connection)),
          holding_(std::move(holding)),
          answered_(std::move(answered)) {}

    int32_t deliver(int32_t status, Parcel reply) override {
        // Answered, the call is charged no more, however long its service keeps the answered
        // reply: the charge goes with the task that answers it, or now.
        std::shared_ptr<void> holding = std::move(holding_);
        if (connection_.expired()) return PEER_GONE;
        // A task must be copyable; the reply travels in a shared holder.
        auto held = std::make_shared<Parcel>(std::move(reply));
        loop_.post([connection = connection_, answered = answered_, status, held,
                    holding = std::move(holding)] {
            if (std::shared_ptr<ObjectConnection> live = connection.lock()) {
                answered(*live, status, std::move(*held));
            }
        });
        return STATUS_OK;
    }

private:
    EventLoop& loop_;
    std::weak_ptr<ObjectConnection> connection_;
    // The transaction, and what it is charged, until it is answered or let go.
    std::shared_ptr<void> holding_;
    Answered answered_;
};

}  // namespace

std::shared_ptr<ReplyTarget> ObjectConnection::replyTarget(
    std::shared_ptr<Transaction> transaction) {
    bool wanted = transaction->wanted();
    uid_t caller = transaction->sender.uid;
    return std::make_shared<ConnectionReplyTarget>(
        loop_, host_.holderOf(this), std::move(transaction),
        [wanted, caller](ObjectConnection& connection, int32_t status, Parcel reply) {
            connection.answered(wanted, caller, status, std::move(reply));
        });
}

void ObjectConnection::answered(bool wanted, uid_t caller, int32_t status, Parcel reply) {
    if (closed_ || !awaiting_) return;
    awaiting_ = false;
    if (wanted) {
        queueReply(status, std::move(reply), caller);
        return settle();
    }
    // Nothing goes back: reading goes on.
    if (!setEvents(IDLE_EVENTS)) close();
}

void ObjectConnection::serve(Message message, MessageCharge charge) {
    auto transaction = std::make_shared<Transaction>();
    ParcelDescriptors::adopt(transaction->data, std::move(message.data),
                             std::move(message.descriptors));
    transaction->code = message.header.code;
    transaction->flags = message.header.flags;
    transaction->sender = message.sender;
    transaction->charge = std::move(charge);
    bool wanted = transaction->wanted();
    uid_t caller = transaction->sender.uid;
    if (WorkerPool* workers = host_.workers()) {
        // Served on a thread for calls; this connection reads nothing more until the answer.
        awaiting_ = true;
        if (!setEvents(0)) return close();
        std::shared_ptr<ReplyTarget> target = replyTarget(transaction);
        workers->submit(caller, this, [service = service_, target, transaction, serial = serial_] {
            Parcel reply;
            // The references the reply makes are paid for by whoever asked for them.
            ParcelDescriptors::setReferencesFor(reply, transaction->sender.uid);
            ServedCall call{[target] { return target; }};
            CallerScope scope(transaction->sender.uid, transaction->sender.pid, serial);
            int32_t status = dispatchTransaction(*service, transaction->code, transaction->data,
                                                 &reply, transaction->flags, &call);
            if (call.kept) {
                transaction->letGoOfData();
            } else {
                (void)target->deliver(status, std::move(reply));
            }
        });
        return;
    }
    Parcel reply;
    ParcelDescriptors::setReferencesFor(reply, caller);
    ServedCall call{[this, transaction] { return replyTarget(transaction); }};
    int32_t status;
    {
        CallerScope scope(caller, transaction->sender.pid, serial_);
        status = dispatchTransaction(*service_, transaction->code, transaction->data, &reply,
                                     transaction->flags, &call);
    }
    if (call.kept) {
        transaction->letGoOfData();
        // Answered later: nothing more is read until then, so that replies keep their order.
        awaiting_ = true;
        if (!setEvents(0)) close();
        return;
    }
    if (!wanted || closed_) return;
    queueReply(status, std::move(reply), caller);
}

void ObjectConnection::attach(Message message) {
    UniqueFd connection = std::move(message.descriptors[0]);
    // What the host's service manager sends, the kernel says, is a pair it made itself, and
    // is taken as it is, paid for by the uid that looked the service up.
    bool fromBroker = host_.isBroker(message.sender.pid);
    uid_t payer = message.sender.uid;
    if (fromBroker && (message.header.flags & ATTACH_ON_BEHALF)) payer = message.header.code;
    // From anyone else, only another end of a connected socket pair can be a connection:
    // anything else would never hang up, and is closed at once, costing its sender only this
    // message. From now on its messages report their senders, and any that came before without
    // one is refused.
    if (!fromBroker &&
        (checkConnectedSocket(connection.get()) != 0 || enableCredentials(connection.get()) != 0)) {
        host_.report("attach refused: no connected socket", message.sender.uid, message.sender.pid);
        return;
    }
    // A connection refused is closed; its holder sees the hang-up.
    (void)host_.admitConnection(std::move(connection), service_, message.sender, payer);
}

void ObjectConnection::queueReply(int32_t status, Parcel reply, uid_t caller) {
    if (int32_t unsendable = ParcelDescriptors::checkSendable(reply); unsendable != STATUS_OK) {
        reply.freeData();
        status = unsendable;
    }
    // The reply waits charged to the caller; one that it has no room for goes as a status,
    // unless the room is taken by replies that the peer has read by now.
    size_t descriptors = ParcelDescriptors::view(reply).size();
    std::optional<MessageCharge>& outgoingCharge = exchange().outgoingCharge;
    outgoingCharge = MessageCharge::take(host_.accounts(), caller, reply.dataSize(), descriptors);
    if (!outgoingCharge && !exchange().unread.empty() && repliesRead()) {
        outgoingCharge =
            MessageCharge::take(host_.accounts(), caller, reply.dataSize(), descriptors);
    }
    if (!outgoingCharge) {
        host_.report("reply refused: over its share of memory or descriptors", caller, lastWriter_);
        reply.freeData();
        status = OVER_QUOTA;
    }
    MessageHeader header;
    header.type = MessageType::REPLY;
    header.status = status;
    std::vector<uint8_t> data;
    std::vector<UniqueFd> outgoing;
    ParcelDescriptors::release(reply, &data, &outgoing);
    exchange().outgoing.push(OutgoingMessage::owning(header, std::move(data), std::move(outgoing)));
    if (!flush()) close();
}

bool ObjectConnection::flush() {
    // While it waits for room, reading waits too, and so does a half-close, which would
    // otherwise be reported over and over; a hang-up still comes.
    size_t sent = 0;
    Exchange& exchange = this->exchange();
    std::optional<MessageCharge>& outgoingCharge = exchange.outgoingCharge;
    std::vector<MessageCharge>& unread = exchange.unread;
    int status = flushQueue(exchange.outgoing, fd_.get(), 0, &sent);
    if (status == -EAGAIN) return true;
    if (status != 0) return false;
    // Gone to the kernel, but not read yet: a reply that carries references or much data
    // stays charged to the caller until the peer has read it.
    if (outgoingCharge && (outgoingCharge->references.amount() > 0 ||
                           outgoingCharge->bytes.amount() >= FOLLOWED_BYTES)) {
        // One charge for the replies to one payer, which a peer's replies all are, but when
        // writers of several uids share an end.
        if (unread.empty() || !unread.back().absorb(std::move(*outgoingCharge))) {
            unread.push_back(std::move(*outgoingCharge));
        }
        exchange.unreadCount++;
    }
    outgoingCharge.reset();
    if (!setEvents(IDLE_EVENTS)) return false;
    if (!exchange.assembler.inProgress()) clearStallDeadline();
    return true;
}

}  // namespace pontrel
