// One connection to a service of this process: the messages that arrive on it are rebuilt
// and served here, and each reply waits its turn to go out without ever blocking the loop.
// What it holds is charged to one uid: the connection itself, the bytes and descriptors of
// the message coming in and of the reply going out.
#pragma once

#include <pontrel/Service.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "Dispatch.h"
#include "Framing.h"
#include "OutgoingMessage.h"
#include "Served.h"
#include "ServingLimits.h"
#include "UniqueFd.h"

namespace pontrel {

class ObjectConnection : public Served, public std::enable_shared_from_this<ObjectConnection> {
public:
    using ClosedHandler = std::function<void()>;

    // Its CONNECTIONS charge, made by the host, is `uid`'s; a connection not yet claimed
    // (made by this process, or passed on by the service manager for whoever looked it up)
    // moves that charge to the writer of its first message.
    ObjectConnection(ServingContext& host, const ServingLimits& limits, UniqueFd fd,
                     sp<pontrel::Service> service, uid_t uid, bool claimed);
    ~ObjectConnection() override;
    [[nodiscard]] int start();
    // Runs in the loop when the connection ends, whoever ended it.
    void setClosedHandler(ClosedHandler onClosed) { onClosed_ = std::move(onClosed); }

    void onEvents(uint32_t events) override;
    // The peer stalled half-way through a message, or stopped reading its reply.
    void onStall() override { drop("dropped: it stalled"); }

private:
    void readMessages();
    // The first writer of a connection nobody has claimed pays for it; false when it cannot.
    bool claimFor(const Credentials& writer);
    // A peer of another version of the protocol gets one reply that says so, and is dropped.
    void refuseVersion();
    void handleMessage(Message message);
    void serve(Message message);
    // Where a kept reply, or one from a thread for calls, goes: back to this connection
    // through the loop, if it still exists then.
    std::shared_ptr<ReplyTarget> replyTarget(bool wanted);
    // The answer to the transaction the connection waits for, on the loop's thread.
    void answered(bool wanted, int32_t status, Parcel reply);
    void attach(Message message);
    void queueReply(int32_t status, Parcel reply);
    // False when the peer has failed; true when everything has gone or waits for room.
    bool flush();
    // Gives back what the message in progress, or the reply that waited, held.
    void releaseHeld(size_t* bytes, size_t* descriptors);
    void drop(const char* why);
    void close();

    UniqueFd fd_;
    sp<pontrel::Service> service_;
    uid_t uid_;
    bool claimed_;
    pid_t lastWriter_ = 0;
    ClosedHandler onClosed_;
    FrameAssembler assembler_;
    OutgoingQueue outgoing_;
    // Charged for the message coming in, and for the reply waiting to go out.
    size_t incomingBytes_ = 0;
    size_t incomingDescriptors_ = 0;
    size_t outgoingBytes_ = 0;
    size_t outgoingDescriptors_ = 0;
    // A transaction has been handed on, and nothing more is read until it is answered.
    bool awaiting_ = false;
    bool closed_ = false;
};

}  // namespace pontrel
