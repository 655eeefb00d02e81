// One connection to a service of this process: the messages that arrive on it are rebuilt
// and served here, and each reply waits its turn to go out without ever blocking the loop.
// Everything it holds is charged from the moment it is taken until it goes: the connection
// to whoever holds it, a message coming in to its sender, and the transaction that message
// makes (served, waiting for a thread, or kept to answer later), the reply going out, and a
// reply the peer has not read yet to the caller. A connection whose replies are not read is
// not read from until they are.
#pragma once

#include <pontrel/Service.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Charge.h"
#include "Dispatch.h"
#include "Framing.h"
#include "OutgoingMessage.h"
#include "Served.h"
#include "ServingLimits.h"
#include "UniqueFd.h"

namespace pontrel {

class ObjectConnection : public Served {
public:
    // Replies followed at once before the kernel is asked whether the peer has read them: a
    // peer that reads each answer before it asks again costs one question every so many
    // requests, and one that reads none is read from no more. Each is charged meanwhile, so
    // a peer's quota bounds what it holds this way, however many connections it has.
    static constexpr size_t FOLLOWED_REPLIES = 16;

    // `charge` pays for the connection. One not yet claimed (made by this process, for
    // whoever will hold it) moves that charge to the writer of its first message. The host
    // is told `endToken` when the connection ends, unless it is 0.
    ObjectConnection(ServingContext& host, const ServingLimits& limits, UniqueFd fd,
                     sp<pontrel::Service> service, Charge charge, bool claimed, uint64_t endToken);
    ~ObjectConnection() override;
    [[nodiscard]] int start();
    // Where the host keeps it among its connections; the host's to say.
    uint32_t slot() const { return slot_; }
    void setSlot(uint32_t slot) { slot_ = slot; }
    uint64_t endToken() const { return endToken_; }

    void onEvents(uint32_t events) override;
    bool onOutOfMemory() override;
    bool ownsDescriptor() const override { return true; }
    // The peer stalled half-way through a message, or stopped reading its reply.
    void onStall() override { drop("dropped: it stalled"); }

private:
    struct Transaction;
    struct Exchange;

    Exchange& exchange();
    // Lets go of the exchange once nothing is coming in or going out.
    void settle();

    void handleEvents(uint32_t events);
    bool readable() const;
    void readMessages();
    // The first writer of a connection nobody has claimed pays for it; false when it cannot.
    bool claimFor(const Credentials& writer);
    // A peer of another version of the protocol gets one reply that says so, and is dropped.
    void refuseVersion();
    // A message its sender has no room to hold: a call that wants an answer gets OVER_QUOTA,
    // anything else is dropped, and a message cut short takes the connection with it.
    void refuse(FrameAssembler::Result result);
    void handleMessage(Message message, MessageCharge charge);
    void serve(Message message, MessageCharge charge);
    // Where a kept reply, or one from a thread for calls, goes: back to this connection
    // through the loop, if it still exists then. It holds the transaction until then.
    std::shared_ptr<ReplyTarget> replyTarget(std::shared_ptr<Transaction> transaction);
    // The answer to the transaction the connection waits for, on the loop's thread.
    void answered(bool wanted, uid_t caller, int32_t status, Parcel reply);
    void attach(Message message);
    void queueReply(int32_t status, Parcel reply, uid_t caller);
    // False when the peer has failed; true when everything has gone or waits for room.
    bool flush();
    // True once the peer has read every reply that is still charged as unread.
    bool repliesRead();
    void drop(const char* why);
    void close();

    // A host may serve thousands of idle connections: the fields are ordered and sized so that
    // each takes as little room as it can.
    UniqueFd fd_;
    uint32_t slot_ = 0;
    // Told to the service with each transaction, so that it can tell which requests came on
    // one connection.
    const uint64_t serial_;
    sp<pontrel::Service> service_;
    Charge charge_;
    // Until the connection next goes idle; see Exchange.
    std::unique_ptr<Exchange> exchange_;
    // Both at most the wire's own limits, which the assembler holds them to anyway.
    uint32_t messageDescriptors_;
    uint32_t messageBytes_;
    pid_t lastWriter_ = 0;
    bool claimed_;
    // Nothing more is read: a transaction has been handed on and waits for its answer, or
    // the peer has not read the last reply.
    bool awaiting_ = false;
    bool waitingForReader_ = false;
    bool closed_ = false;
    const uint64_t endToken_;
};

}  // namespace pontrel
