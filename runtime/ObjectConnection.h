// One connection to an object served here: the messages that arrive on it are rebuilt and
// dispatched, and each reply waits its turn to go out without ever blocking the loop.
#pragma once

#include <cstdint>

#include "ConnectionGate.h"
#include "Framing.h"
#include "LocalObject.h"
#include "ObjectHost.h"
#include "OutgoingMessage.h"
#include "UniqueFd.h"

class ObjectConnection : public Served {
public:
    ObjectConnection(ObjectHost& host, UniqueFd fd, sp<LocalObject> object);
    ~ObjectConnection() override;
    [[nodiscard]] int start();
    // The gate hears of it when this connection ends.
    void admittedBy(ConnectionGate* gate, uid_t uid) {
        gate_ = gate;
        uid_ = uid;
    }
    void setClosedHandler(ObjectHost::ClosedHandler onClosed) { onClosed_ = std::move(onClosed); }

    void onEvents(uint32_t events) override;
    // The peer stalled half-way through a message, or stopped reading its reply.
    void onStall() override { close(); }

private:
    void readMessages();
    void handleMessage(Message message);
    void attach(Message message);
    void queueReply(int32_t status, Parcel reply);
    // False when the peer has failed; true when everything has gone or waits for room.
    bool flush();
    void close();

    UniqueFd fd_;
    sp<LocalObject> object_;
    ConnectionGate* gate_ = nullptr;
    uid_t uid_ = 0;
    ObjectHost::ClosedHandler onClosed_;
    FrameAssembler assembler_;
    OutgoingQueue outgoing_;
    bool closed_ = false;
};
