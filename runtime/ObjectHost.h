// One epoll loop that serves every connection to this process's objects, accepts new ones,
// and watches the references this process holds for the death of their hosts. The loop never
// blocks on a peer: all sends are non-blocking, and a peer that stops reading, or stops
// half-way through a message, is dropped after a stall timeout.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Framing.h"
#include "LocalObject.h"
#include "RemoteObject.h"
#include "Socket.h"
#include "UniqueFd.h"

class ObjectHost {
public:
    using Clock = std::chrono::steady_clock;

    ObjectHost();
    ~ObjectHost();
    ObjectHost(const ObjectHost&) = delete;
    ObjectHost& operator=(const ObjectHost&) = delete;

    // The host of this process's objects, made on first use; references to local objects
    // that leave the process are served by it.
    static ObjectHost& process();

    // Serves the object on one more connection. Safe from any thread.
    int32_t adoptConnection(UniqueFd connection, const sp<LocalObject>& object);
    // A new descriptor that refers to the object, for another process to hold.
    int32_t newReference(const sp<LocalObject>& object, UniqueFd* out);

    // The calls below belong to the loop's thread, or to any thread before run().
    // Every connection accepted on the listening socket is served by the object.
    int32_t addListener(UniqueFd listener, const sp<LocalObject>& object);
    // onDeath runs in the loop once the reference's host has gone or stopped reading.
    int32_t watchReference(const sp<RemoteObject>& reference, std::function<void()> onDeath);
    void unwatchReference(RemoteObject* reference);
    // Sends an attach message on a watched reference without blocking.
    int32_t queueAttach(RemoteObject* reference, UniqueFd descriptor);
    // run() returns once one of these signals arrives (they are blocked for the process).
    int32_t stopOnSignals(const std::vector<int>& signals);
    void setStallTimeout(std::chrono::milliseconds timeout) { stallTimeout_ = timeout; }
    size_t connectionCount() const { return connections_.size(); }

    void run();
    // Makes run() return. Safe from any thread and from signal handlers.
    void stop();

private:
    enum class Kind { OBJECT, LISTENER, REFERENCE, SIGNALS, WAKE };
    struct Connection;

    Connection* add(Kind kind, int fd, uint32_t events);
    Connection* find(uint64_t id);
    void close(uint64_t id);
    void setEvents(Connection& c, uint32_t events);
    void setDeadline(Connection& c, bool armed);
    int nextTimeout() const;
    void expireDeadlines();
    void drainPending();
    void reportDeath(Connection& c);
    void runDeaths();

    void handle(Connection& c, uint32_t events);
    void acceptAll(Connection& listener);
    void readMessages(uint64_t id);
    void handleMessage(uint64_t id, Message message);
    void queueReply(Connection& c, int32_t status, Parcel reply);
    // False when the peer has failed; true when everything has gone or waits for EPOLLOUT.
    bool flushOutgoing(Connection& c);
    uint32_t idleEvents(const Connection& c) const;

    UniqueFd epoll_;
    UniqueFd wake_;
    // Kept open so that a full descriptor table can still refuse a connection cleanly.
    UniqueFd reserve_;
    uint64_t nextId_ = 1;
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
    std::unordered_map<RemoteObject*, uint64_t> references_;
    std::set<std::pair<Clock::time_point, uint64_t>> deadlines_;
    std::vector<uint64_t> deaths_;
    std::vector<uint8_t> buffer_;
    std::chrono::milliseconds stallTimeout_{5000};

    std::mutex pendingLock_;
    std::vector<std::pair<UniqueFd, sp<LocalObject>>> pending_;
    bool running_ = false;
    std::thread::id loopThread_;
    std::atomic<bool> stopping_{false};
};
