// One connection to a service of this process: the messages that arrive on it are rebuilt
// and served here, and each reply waits its turn to go out without ever blocking the loop.
#pragma once

#include <pontrel/Service.h>

#include <cstdint>
#include <functional>

#include "ConnectionGate.h"
#include "Framing.h"
#include "OutgoingMessage.h"
#include "Served.h"
#include "ServingLimits.h"
#include "UniqueFd.h"

class ObjectConnection : public Served {
public:
    using ClosedHandler = std::function<void()>;

    ObjectConnection(ServingContext& host, const ServingLimits& limits, UniqueFd fd,
                     sp<pontrel::Service> service);
    ~ObjectConnection() override;
    [[nodiscard]] int start();
    // The gate hears of it when this connection ends.
    void admittedBy(ConnectionGate* gate, uid_t uid) {
        gate_ = gate;
        uid_ = uid;
    }
    // Runs in the loop when the connection ends, whoever ended it.
    void setClosedHandler(ClosedHandler onClosed) { onClosed_ = std::move(onClosed); }

    void onEvents(uint32_t events) override;
    // The peer stalled half-way through a message, or stopped reading its reply.
    void onStall() override { close(); }

private:
    void readMessages();
    void handleMessage(Message message);
    void serve(Message message);
    void attach(Message message);
    void queueReply(int32_t status, Parcel reply);
    // False when the peer has failed; true when everything has gone or waits for room.
    bool flush();
    void close();

    UniqueFd fd_;
    sp<pontrel::Service> service_;
    ConnectionGate* gate_ = nullptr;
    uid_t uid_ = 0;
    ClosedHandler onClosed_;
    FrameAssembler assembler_;
    OutgoingQueue outgoing_;
    bool closed_ = false;
};
