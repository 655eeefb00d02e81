#include "ObjectHost.h"

#include <malloc.h>

#include <algorithm>

#include "BlockingHook.h"
#include "CaughtFailure.h"
#include "Errors.h"
#include "Listener.h"
#include "ObjectConnection.h"
#include "ReferenceWatch.h"
#include "Socket.h"
#include "SystemCalls.h"

namespace pontrel {

namespace {

thread_local ObjectHost* hostOfThisThread = nullptr;

}  // namespace

ObjectHost::ObjectHost()
    : accounts_(std::make_shared<UidAccounts>(limits_.quotas, limits_.capacity)) {
    applyLimits(limits_);
    loop_.setFailureReporter([](const char* what) { reportCaught("the loop", what); });
    loop_.setBatchEnd([this] {
        if (!closed_.empty()) {
            std::vector<std::shared_ptr<Served>> dying;
            dying.swap(closed_);
        }
        closedWatches_.clear();
        giveBackFreedMemory();
    });
}

void ObjectHost::giveBackFreedMemory() {
    // What thousands of connections held, once they have gone, is free in the heap but stays
    // the process's, kept in place by whatever was allocated after it. Each time what is
    // served has fallen to half of what it came to, the free pages go back to the system:
    // at most as often as it halves, so that churn costs nothing.
    size_t now = connections_.size() + served_.size() + watches_.size();
    servedPeak_ = std::max(servedPeak_, now);
    if (servedPeak_ < TRIM_AFTER || now > servedPeak_ / 2) return;
    connections_.shrink_to_fit();
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
    servedPeak_ = now;
}

ObjectHost::~ObjectHost() {
    shutdown();
}

ObjectHost& ObjectHost::process() {
    // Never destroyed: services may still be served while static destructors run.
    static ObjectHost* host = new ObjectHost();
    return *host;
}

ObjectHost* ObjectHost::servingThisThread() {
    return hostOfThisThread;
}

int ObjectHost::run() {
    ObjectHost* outer = std::exchange(hostOfThisThread, this);
    int status = loop_.run();
    hostOfThisThread = outer;
    return status;
}

int32_t ObjectHost::addConnection(UniqueFd connection, const sp<pontrel::Service>& service,
                                  Charge charge, bool claimed, uint64_t endToken) {
    auto served = std::make_shared<ObjectConnection>(context(), limits_, std::move(connection),
                                                     service, std::move(charge), claimed, endToken);
    // The connection gives its charge back when it goes, from here on.
    if (int status = served->start(); status != 0) return status;
    served->setSlot(static_cast<uint32_t>(connections_.size()));
    connections_.push_back(std::move(served));
    return STATUS_OK;
}

int32_t ObjectHost::adoptConnection(UniqueFd connection, const sp<pontrel::Service>& service,
                                    uint64_t endToken) {
    if (!connection || !service) return INVALID_VALUE;
    // This process's own, until someone writes on it; root's rule, since nobody else pays.
    auto add = [this, service, endToken](UniqueFd fd) -> int32_t {
        std::optional<Charge> charge = Charge::take(accounts_, 0, Resource::CONNECTIONS);
        if (!charge) return OVER_QUOTA;
        return addConnection(std::move(fd), service, std::move(*charge), false, endToken);
    };
    if (loop_.onLoopThread()) return add(std::move(connection));
    // A task must be copyable; the descriptor travels in a shared holder.
    auto held = std::make_shared<UniqueFd>(std::move(connection));
    return loop_.runOnLoop([add, held] { return add(std::move(*held)); });
}

int32_t ObjectHost::admitConnection(UniqueFd connection, const sp<pontrel::Service>& service,
                                    const Credentials& from, uid_t payer) {
    if (limits_.refuseOwnAttaches && from.pid == processPid()) {
        report("connection refused: passed on by this process itself", from.uid, from.pid);
        return NOT_PERMITTED;
    }
    std::optional<Charge> charge = Charge::take(accounts_, payer, Resource::CONNECTIONS);
    if (!charge) {
        report("connection refused: over its share of connections", payer, from.pid);
        return OVER_QUOTA;
    }
    return addConnection(std::move(connection), service, std::move(*charge), true, 0);
}

int32_t ObjectHost::newReference(const sp<pontrel::Service>& service, UniqueFd* out,
                                 uint64_t endToken) {
    UniqueFd hostEnd;
    UniqueFd holderEnd;
    if (int status = makeSocketPair(&hostEnd, &holderEnd); status != 0) return status;
    if (int32_t status = adoptConnection(std::move(hostEnd), service, endToken);
        status != STATUS_OK) {
        return status;
    }
    *out = std::move(holderEnd);
    return STATUS_OK;
}

int32_t ObjectHost::addListener(UniqueFd listener, const sp<pontrel::Service>& service) {
    if (!listener || !service) return INVALID_VALUE;
    auto served = std::make_shared<Listener>(context(), limits_, std::move(listener), service);
    if (int status = served->start(); status != 0) return status;
    served_.emplace(served.get(), std::move(served));
    return STATUS_OK;
}

int32_t ObjectHost::startWatch(const sp<RemoteObject>& reference, std::function<void()> onDeath,
                               ReferenceWatch** out) {
    if (!reference) return INVALID_VALUE;
    auto [it, made] =
        watches_.try_emplace(reference.get(), context(), limits_, reference, std::move(onDeath));
    if (!made) return INVALID_VALUE;
    ReferenceWatch& watch = it->second;
    if (int status = watch.start(); status != 0) {
        watches_.erase(it);
        return status;
    }
    // A watch for the host's death takes every attach the loop's thread makes; one that only
    // sends is found here by the next one.
    if (!watch.sendsOnly()) reference->routeAttaches(this);
    *out = &watch;
    return STATUS_OK;
}

int32_t ObjectHost::watchReference(const sp<RemoteObject>& reference,
                                   std::function<void()> onDeath) {
    // A watch that only sends gives way to one that watches for the host's death, and what
    // waited in it is dropped: its holders see the hang-up.
    auto it = reference ? watches_.find(reference.get()) : watches_.end();
    if (it != watches_.end() && it->second.sendsOnly()) it->second.end();
    ReferenceWatch* watch = nullptr;
    return startWatch(
        reference, onDeath ? std::move(onDeath) : [] {}, &watch);
}

void ObjectHost::unwatchReference(const RemoteObject* reference) {
    auto it = watches_.find(reference);
    if (it != watches_.end()) it->second.end();
}

int32_t ObjectHost::queueAttach(const sp<RemoteObject>& reference, UniqueFd descriptor,
                                uid_t payer) {
    auto it = watches_.find(reference.get());
    if (it != watches_.end()) return it->second.queueAttach(std::move(descriptor), payer);
    ReferenceWatch* watch = nullptr;
    if (int32_t status = startWatch(reference, nullptr, &watch); status != STATUS_OK) {
        return status;
    }
    return watch->queueAttach(std::move(descriptor), payer);
}

void ObjectHost::setLimits(const ServingLimits& limits) {
    // On the loop's thread, between events, so that nothing served sees them change under it.
    (void)loop_.runOnLoop([this, limits] {
        applyLimits(limits);
        return 0;
    });
}

void ObjectHost::setEndListener(EndListener listener) {
    (void)loop_.runOnLoop([this, listener = std::move(listener)] {
        endListener_ = listener;
        return 0;
    });
}

void ObjectHost::changeLimits(std::function<void(ServingLimits&)> change) {
    (void)loop_.runOnLoop([this, change = std::move(change)] {
        ServingLimits changed = limits_;
        change(changed);
        applyLimits(changed);
        return 0;
    });
}

void ObjectHost::applyLimits(const ServingLimits& limits) {
    limits_ = limits;
    // Never more than the limit on open descriptors leaves.
    size_t left = limits_.descriptorsLeftUnder(openDescriptorLimit());
    if (limits_.capacity.descriptors == 0) {
        limits_.capacity.descriptors = left;
        // Under a low limit, root's reserve must not leave everyone else nothing: then it
        // takes half.
        limits_.capacity.rootDescriptors = std::min(limits_.capacity.rootDescriptors, left / 2);
    } else if (limits_.capacity.descriptors > left) {
        limits_.capacity.descriptors = left;
    }
    accounts_->setLimits(limits_.quotas, limits_.capacity);
}

class ObjectHost::DescriptorWatch final : public EventHandler {
public:
    explicit DescriptorWatch(std::function<void(uint32_t)> onEvents)
        : onEvents_(std::move(onEvents)) {}
    ~DescriptorWatch() = default;
    void onEvents(uint32_t events) override { onEvents_(events); }

private:
    std::function<void(uint32_t)> onEvents_;
};

int32_t ObjectHost::addTimer(std::chrono::milliseconds delay, std::function<void()> fire,
                             LoopId* id) {
    if (!fire) return INVALID_VALUE;
    return loop_.addTimer(EventLoop::Clock::now() + delay, std::move(fire), id);
}

void ObjectHost::cancelTimer(LoopId id) {
    // Only a timer: a descriptor's watch, or what the host serves, is no timer to cancel.
    if (!descriptorWatches_.count(id) && loop_.isTimer(id)) loop_.remove(id);
}

int32_t ObjectHost::watchDescriptor(int fd, uint32_t events,
                                    std::function<void(uint32_t events)> onEvents, LoopId* id) {
    if (fd < 0 || !onEvents) return INVALID_VALUE;
    auto watch = std::make_unique<DescriptorWatch>(std::move(onEvents));
    if (int status = loop_.add(fd, events, watch.get(), id); status != 0) return status;
    descriptorWatches_.emplace(*id, std::move(watch));
    return STATUS_OK;
}

void ObjectHost::unwatchDescriptor(LoopId id) {
    auto it = descriptorWatches_.find(id);
    if (it == descriptorWatches_.end()) return;
    loop_.remove(id);
    // Not destroyed in the middle of its own call: after the batch, as what is served.
    auto watch = std::make_shared<std::unique_ptr<DescriptorWatch>>(std::move(it->second));
    descriptorWatches_.erase(it);
    loop_.post([watch] {});
}

void ObjectHost::setCallThreads(size_t threads) {
    workers_ = threads > 1 ? std::make_unique<WorkerPool>(
                                 threads, [](const char* what) { reportCaught("a call", what); })
                           : nullptr;
}

void ObjectHost::shutdown() {
    // No call is served any more; then what is served goes while the loop it is registered
    // with still exists, and with it what the program gave the loop.
    workers_.reset();
    for (auto& [served, held] : served_) loop_.remove(served->loopId());
    for (auto& connection : connections_) loop_.remove(connection->loopId());
    for (auto& [reference, watch] : watches_) {
        loop_.remove(watch.loopId());
        watch.reference()->unrouteAttaches(this);
    }
    for (auto& [id, watch] : descriptorWatches_) loop_.remove(id);
    std::unordered_map<Served*, std::shared_ptr<Served>> served;
    std::vector<std::shared_ptr<ObjectConnection>> connections;
    Watches watches;
    served.swap(served_);
    connections.swap(connections_);
    watches.swap(watches_);
    descriptorWatches_.clear();
    served.clear();
    connections.clear();
    watches.clear();
    closed_.clear();
    closedWatches_.clear();
    // What went may have posted its last words (a kept reply answering that it failed).
    loop_.dropWork();
}

void ObjectHost::report(const char* what, uid_t uid, pid_t pid) {
    if (reporter_) reporter_(what, uid, pid);
}

int32_t ObjectHost::stopOnSignals(const std::vector<int>& signals) {
    int pending = -1;
    if (int status = loop_.stopOnSignals(signals, &pending); status != 0) return status;
    if (this == &process()) setStopDescriptor(pending);
    return STATUS_OK;
}

int32_t ObjectHost::watchSignals(const std::vector<int>& signals,
                                 std::function<void(int signal)> onSignal) {
    return loop_.watchSignals(signals, std::move(onSignal));
}

void ObjectHost::close(Served* served) {
    auto it = served_.find(served);
    if (it == served_.end()) return;
    if (served->ownsDescriptor()) {
        loop_.forget(served->loopId());
    } else {
        loop_.remove(served->loopId());
    }
    closed_.push_back(std::move(it->second));
    served_.erase(it);
}

void ObjectHost::closeConnection(ObjectConnection* connection) {
    uint32_t slot = connection->slot();
    if (slot >= connections_.size() || connections_[slot].get() != connection) return;
    loop_.forget(connection->loopId());
    closed_.push_back(std::move(connections_[slot]));
    // The last one takes the slot that is free now.
    if (slot + 1 != connections_.size()) {
        connections_[slot] = std::move(connections_.back());
        connections_[slot]->setSlot(slot);
    }
    connections_.pop_back();
    if (connection->endToken() != 0 && endListener_) endListener_(connection->endToken());
}

std::weak_ptr<ObjectConnection> ObjectHost::holderOf(const ObjectConnection* connection) {
    uint32_t slot = connection->slot();
    if (slot >= connections_.size() || connections_[slot].get() != connection) return {};
    return connections_[slot];
}

void ObjectHost::closeWatch(ReferenceWatch* watch) {
    auto it = watches_.find(watch->reference().get());
    if (it == watches_.end() || &it->second != watch) return;
    loop_.remove(watch->loopId());
    watch->reference()->unrouteAttaches(this);
    // Not destroyed in the middle of its own call: its node is kept until the batch ends.
    closedWatches_.push_back(watches_.extract(it));
}

ReferenceWatch* ObjectHost::watchOf(const RemoteObject* reference) {
    auto it = watches_.find(reference);
    return it == watches_.end() ? nullptr : &it->second;
}

}  // namespace pontrel
