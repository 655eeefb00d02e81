// Serves this process's services from one event loop: every connection to them, the listening
// sockets that make new ones, and the references it was asked to watch for the death of their
// hosts. The loop never blocks on a peer: every send from it is non-blocking, and a peer that
// stops reading, or stops half-way through a message, is dropped after a stall timeout. What
// every peer makes it hold is charged to that peer's uid.
#pragma once

#include <pontrel/Service.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "EventLoop.h"
#include "ReferenceWatch.h"
#include "RemoteObject.h"
#include "Served.h"
#include "ServingContext.h"
#include "ServingLimits.h"
#include "UidAccounts.h"
#include "UniqueFd.h"
#include "WorkerPool.h"

namespace pontrel {

class ObjectConnection;

class ObjectHost : private ServingContext {
public:
    // Told in the loop, whoever ended it, of the end of each connection made with an end
    // token: the token.
    using EndListener = std::function<void(uint64_t endToken)>;
    // Told of each refusal and each dropped peer.
    using Reporter = std::function<void(const char* what, uid_t uid, pid_t pid)>;

    ObjectHost();
    ~ObjectHost();
    ObjectHost(const ObjectHost&) = delete;
    ObjectHost& operator=(const ObjectHost&) = delete;

    // The host of this process's services, made on first use; references to them that leave
    // the process are served by it.
    static ObjectHost& process();
    // The host whose loop runs on this thread, if any.
    static ObjectHost* servingThisThread();

    // Serves the service on one more connection, paid for by whoever first writes on it; the
    // end listener hears of its end if the token is not 0. Safe from any thread.
    [[nodiscard]] int32_t adoptConnection(UniqueFd connection, const sp<pontrel::Service>& service,
                                          uint64_t endToken = 0);
    // A new descriptor that refers to the service, for another process to hold, served as
    // adoptConnection says. Safe from any thread.
    [[nodiscard]] int32_t newReference(const sp<pontrel::Service>& service, UniqueFd* out,
                                       uint64_t endToken = 0);
    // One for the host: a connection's end needs no more than its token, however many there
    // are. Safe from any thread, as setLimits.
    void setEndListener(EndListener listener);

    // The calls below belong to the loop's thread, or to any one thread while none runs it.
    // Every connection accepted on the listening socket is served by the service.
    [[nodiscard]] int32_t addListener(UniqueFd listener, const sp<pontrel::Service>& service);
    // onDeath runs in the loop once the reference's host has hung up; the watch has ended by
    // then. While watched, the reference sends its attach messages through this loop, which
    // never blocks on them; those that wait are charged to the uid each was made for, and
    // past its quota or share, or past the limit per host, a new reference fails with
    // TRY_LATER. A host that is slow, or a send that fails for want of room, is no death.
    [[nodiscard]] int32_t watchReference(const sp<RemoteObject>& reference,
                                         std::function<void()> onDeath);
    void unwatchReference(const RemoteObject* reference);
    // An attach message for a reference nobody watches, sent from this loop's thread without
    // blocking: what does not go at once waits in a watch of its own until it has gone.
    [[nodiscard]] int32_t queueAttach(const sp<RemoteObject>& reference, UniqueFd descriptor,
                                      uid_t payer);
    // run() returns once one of these signals arrives, and for the process's host, every call
    // to another process that waits then, or later, ends with INTERRUPTED. They are blocked
    // for the calling thread and the threads it starts afterwards, so call it before starting
    // any.
    [[nodiscard]] int32_t stopOnSignals(const std::vector<int>& signals);
    // The signals arrive in the loop, the same way.
    [[nodiscard]] int32_t watchSignals(const std::vector<int>& signals,
                                       std::function<void(int signal)> onSignal);

    // For what is made and charged from then on; without descriptors in the capacity, what
    // the limit on open descriptors leaves now. The quotas hold for every connection of the
    // host, so that no one caller can exhaust it. Safe from any thread: while another thread
    // runs the loop, it takes effect on the loop's next turn.
    void setLimits(const ServingLimits& limits);
    // The same for a change to the limits in force then.
    void changeLimits(std::function<void(ServingLimits&)> change);
    // As set last; for the loop's thread, or any while none runs the loop.
    const ServingLimits& limits() const { return limits_; }
    // What each uid holds here; svcmgr charges its names to it as well.
    const std::shared_ptr<UidAccounts>& accounts() override { return accounts_; }
    // The service manager this host registers with: each connection it passes on is paid for
    // by the uid it names in the attach message, and what it writes on the references this
    // host gave it makes it pay for none. Safe from any thread.
    void setBroker(pid_t pid) { brokerPid_ = pid; }
    void setReporter(Reporter reporter) { reporter_ = std::move(reporter); }
    // How many threads serve calls: 1, the loop's own (the default); more, a pool of them
    // beside the loop, each call on one of them. Before run().
    void setCallThreads(size_t threads);
    // Lets go of everything it serves and everything the program gave the loop: the threads
    // for calls are joined (calls waiting for one are dropped), every connection, listener,
    // watch, timer and posted task goes, and with them the services they hold. Not while the
    // loop runs.
    void shutdown();
    // True where the calls that belong to the loop's thread may be made now.
    bool ownedByThisThread() const { return loop_.mayCallFromThisThread(); }
    // Safe from any thread: the loop's thread runs the task after its current batch.
    void post(std::function<void()> task) { loop_.post(std::move(task)); }

    // What a program of its own puts on the loop; these belong to the loop's thread too.
    using LoopId = EventLoop::Id;
    // Runs fire once, in the loop, after the delay.
    [[nodiscard]] int32_t addTimer(std::chrono::milliseconds delay, std::function<void()> fire,
                                   LoopId* id);
    // Does nothing for a timer that has fired.
    void cancelTimer(LoopId id);
    // Runs onEvents in the loop with the descriptor's epoll events whenever they come; the
    // descriptor stays the caller's, and must stay open until it is unwatched.
    [[nodiscard]] int32_t watchDescriptor(int fd, uint32_t events,
                                          std::function<void(uint32_t events)> onEvents,
                                          LoopId* id);
    void unwatchDescriptor(LoopId id);

    // Returns 0 once stop() was called, or the error that ended the loop.
    [[nodiscard]] int run();
    // Makes run() return. Safe from any thread and from signal handlers.
    void stop() { loop_.stop(); }

private:
    // What the served kinds are given of this host.
    ServingContext& context() { return *this; }
    EventLoop& loop() override { return loop_; }
    [[nodiscard]] int32_t admitConnection(UniqueFd connection, const sp<pontrel::Service>& service,
                                          const Credentials& from, uid_t payer) override;
    void close(Served* served) override;
    void closeConnection(ObjectConnection* connection) override;
    std::weak_ptr<ObjectConnection> holderOf(const ObjectConnection* connection) override;
    void closeWatch(ReferenceWatch* watch) override;
    ReferenceWatch* watchOf(const RemoteObject* reference) override;
    void report(const char* what, uid_t uid, pid_t pid) override;
    WorkerPool* workers() override { return workers_.get(); }
    bool isBroker(pid_t pid) const override { return pid != 0 && pid == brokerPid_; }

    // Paid for by the charge; one not claimed is paid for by its first writer.
    [[nodiscard]] int32_t addConnection(UniqueFd connection, const sp<pontrel::Service>& service,
                                        Charge charge, bool claimed, uint64_t endToken);
    void applyLimits(const ServingLimits& limits);
    void giveBackFreedMemory();
    [[nodiscard]] int32_t startWatch(const sp<RemoteObject>& reference,
                                     std::function<void()> onDeath, ReferenceWatch** out);

    EventLoop loop_;
    ServingLimits limits_;
    std::shared_ptr<UidAccounts> accounts_;
    // Set by the registrar's thread, read by the loop's.
    std::atomic<pid_t> brokerPid_{0};
    Reporter reporter_;
    EndListener endListener_;
    // Each at the slot it knows, so that it takes no more room here than its holder.
    std::vector<std::shared_ptr<ObjectConnection>> connections_;
    // Listeners; watches apart, by their reference.
    std::unordered_map<Served*, std::shared_ptr<Served>> served_;
    // Each watch in the table's own node, which stays where it is until the watch is
    // destroyed: the loop's registration points at it.
    using Watches = std::unordered_map<const RemoteObject*, ReferenceWatch>;
    Watches watches_;
    std::vector<std::shared_ptr<Served>> closed_;
    // Watches ended in this batch, destroyed at its end like what is served.
    std::vector<Watches::node_type> closedWatches_;
    // The most served at once since the heap last gave back its free pages; from how many on
    // that is worth doing.
    size_t servedPeak_ = 0;
    static constexpr size_t TRIM_AFTER = 1024;
    class DescriptorWatch;
    std::unordered_map<LoopId, std::unique_ptr<DescriptorWatch>> descriptorWatches_;
    // Declared last, so that its threads end first.
    std::unique_ptr<WorkerPool> workers_;
};

}  // namespace pontrel
