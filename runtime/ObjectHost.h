// Serves this process's objects from one event loop: every connection to them, the listening
// sockets that make new ones, and the references it was asked to watch for the death of their
// hosts. The loop never blocks on a peer: every send is non-blocking, and a peer that stops
// reading, or stops half-way through a message, is dropped after a stall timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "AttachBudget.h"
#include "ConnectionGate.h"
#include "EventLoop.h"
#include "Framing.h"
#include "LocalObject.h"
#include "RemoteObject.h"
#include "Served.h"
#include "UniqueFd.h"

class ReferenceWatch;

class ObjectHost {
public:
    ObjectHost();
    ~ObjectHost();
    ObjectHost(const ObjectHost&) = delete;
    ObjectHost& operator=(const ObjectHost&) = delete;

    // The host of this process's objects, made on first use; references to local objects
    // that leave the process are served by it.
    static ObjectHost& process();

    // Runs in the loop when the connection it was given for ends, whoever ended it.
    using ClosedHandler = std::function<void()>;

    // Serves the object on one more connection. Safe from any thread.
    [[nodiscard]] int32_t adoptConnection(UniqueFd connection, const sp<LocalObject>& object,
                                          ClosedHandler onClosed = nullptr);
    // A new descriptor that refers to the object, for another process to hold. Safe from any
    // thread.
    [[nodiscard]] int32_t newReference(const sp<LocalObject>& object, UniqueFd* out,
                                       ClosedHandler onClosed = nullptr);

    // The calls below belong to the loop's thread, or to any one thread while none runs it.
    // Every connection accepted on the listening socket is served by the object.
    [[nodiscard]] int32_t addListener(UniqueFd listener, const sp<LocalObject>& object);
    // onDeath runs in the loop once the reference's host has hung up; the watch has ended by
    // then. While watched, the reference sends its attach messages through this loop, which
    // never blocks on them; those that wait are charged to the uid that asked for each, against
    // the budget if one is given (it must outlive the watch), and past it, or past the limit
    // per host, a new reference fails with TRY_LATER. A host that is slow is not dead.
    [[nodiscard]] int32_t watchReference(const sp<RemoteObject>& reference,
                                         std::function<void()> onDeath,
                                         AttachBudget* budget = nullptr);
    void unwatchReference(const RemoteObject* reference);
    // run() returns once one of these signals arrives (they are blocked for the process).
    [[nodiscard]] int32_t stopOnSignals(const std::vector<int>& signals);
    void setStallTimeout(std::chrono::milliseconds timeout) { stallTimeout_ = timeout; }
    std::chrono::milliseconds stallTimeout() const { return stallTimeout_; }
    // Decides on every connection accepted or attached from then on; it must outlive them.
    void setConnectionGate(ConnectionGate* gate) { gate_ = gate; }
    // The most descriptors a message to one of these objects may carry; a connection that
    // sends more is dropped. For connections made from then on.
    void setMessageDescriptorLimit(size_t limit) { messageDescriptorLimit_ = limit; }
    size_t messageDescriptorLimit() const { return messageDescriptorLimit_; }
    // Attach messages that may wait for one watched host.
    void setPendingAttachLimit(size_t limit) { pendingAttachLimit_ = limit; }
    size_t pendingAttachLimit() const { return pendingAttachLimit_; }
    EventLoop& loop() { return loop_; }

    // Returns 0 once stop() was called, or the error that ended the loop.
    int run() { return loop_.run(); }
    // Makes run() return. Safe from any thread and from signal handlers.
    void stop() { loop_.stop(); }

    // The calls below are for what the host serves, on the loop's thread.
    // A connection asked for on behalf of a process: accepted from it, or attached by it. The
    // gate, if any, decides; a connection it refuses is closed.
    int32_t admitConnection(UniqueFd connection, const sp<LocalObject>& object,
                            const Credentials& forWhom);
    // Serves a transaction, with its sender (which the kernel reported) as the caller.
    int32_t dispatch(const sp<LocalObject>& object, Message message, Parcel* reply);
    // Nothing reaches the served one any more, and it is destroyed after the current batch of
    // events, so that it may close itself.
    void close(Served* served);
    void closeWatch(ReferenceWatch* watch);

private:
    int32_t addConnection(UniqueFd connection, const sp<LocalObject>& object,
                          ConnectionGate* admittedBy, uid_t uid, ClosedHandler onClosed);
    void keep(std::shared_ptr<Served> served);

    EventLoop loop_;
    std::chrono::milliseconds stallTimeout_{5000};
    ConnectionGate* gate_ = nullptr;
    size_t messageDescriptorLimit_ = MAX_DESCRIPTORS;
    size_t pendingAttachLimit_ = 1024;
    std::unordered_map<Served*, std::shared_ptr<Served>> served_;
    std::unordered_map<const RemoteObject*, ReferenceWatch*> watches_;
    std::vector<std::shared_ptr<Served>> closed_;
};
