#include "ObjectHost.h"

#include <algorithm>

#include "Errors.h"
#include "Listener.h"
#include "ObjectConnection.h"
#include "ReferenceWatch.h"
#include "Socket.h"
#include "SystemCalls.h"

namespace pontrel {

namespace {

thread_local ObjectHost* hostOfThisThread = nullptr;

// Descriptors the process keeps for itself: the loop's, the listener's reserve, the standard
// streams and what libraries open.
constexpr long OWN_DESCRIPTORS = 64;

// What the limit on open descriptors leaves for peers to hold, with room for one message's
// descriptors to arrive whatever is held, so that a receive is never cut short.
size_t descriptorsLeftForPeers(size_t messageDescriptors) {
    long limit = openDescriptorLimit();
    long left = limit - OWN_DESCRIPTORS - static_cast<long>(messageDescriptors) - 1;
    return left > 0 ? static_cast<size_t>(left) : 0;
}

}  // namespace

ObjectHost::ObjectHost() : accounts_(limits_.quotas, limits_.capacity) {
    setLimits(limits_);
    loop_.setBatchEnd([this] {
        if (!closed_.empty()) {
            std::vector<std::shared_ptr<Served>> dying;
            dying.swap(closed_);
        }
    });
}

ObjectHost::~ObjectHost() {
    // No call is served any more, then what is served goes while the loop it is registered
    // with still exists.
    workers_.reset();
    closed_.clear();
    watches_.clear();
    served_.clear();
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
                                  uid_t uid, bool claimed, ClosedHandler onClosed) {
    auto served = std::make_shared<ObjectConnection>(context(), limits_, std::move(connection),
                                                     service, uid, claimed);
    // The connection gives its charge back when it goes, from here on.
    if (int status = served->start(); status != 0) return status;
    served->setClosedHandler(std::move(onClosed));
    served_.emplace(served.get(), std::move(served));
    return STATUS_OK;
}

int32_t ObjectHost::adoptConnection(UniqueFd connection, const sp<pontrel::Service>& service,
                                    ClosedHandler onClosed) {
    if (!connection || !service) return INVALID_VALUE;
    // This process's own, until someone writes on it; root's rule, since nobody else pays.
    auto add = [this, service](UniqueFd fd, ClosedHandler closed) -> int32_t {
        if (!accounts_.charge(0, Resource::CONNECTIONS)) return OVER_QUOTA;
        return addConnection(std::move(fd), service, 0, false, std::move(closed));
    };
    if (loop_.onLoopThread()) return add(std::move(connection), std::move(onClosed));
    // A task must be copyable; the descriptor travels in a shared holder.
    auto held = std::make_shared<UniqueFd>(std::move(connection));
    return loop_.runOnLoop(
        [add, held, onClosed = std::move(onClosed)] { return add(std::move(*held), onClosed); });
}

int32_t ObjectHost::admitConnection(UniqueFd connection, const sp<pontrel::Service>& service,
                                    const Credentials& forWhom) {
    if (limits_.refuseOwnAttaches && forWhom.pid == processPid()) {
        report("connection refused: passed on by this process itself", forWhom.uid, forWhom.pid);
        return NOT_PERMITTED;
    }
    // What the service manager passes on is for whoever looked the service up.
    bool fromBroker = isBroker(forWhom.pid);
    uid_t payer = fromBroker ? 0 : forWhom.uid;
    if (!accounts_.charge(payer, Resource::CONNECTIONS)) {
        report("connection refused: over its share of connections", forWhom.uid, forWhom.pid);
        return OVER_QUOTA;
    }
    return addConnection(std::move(connection), service, payer, !fromBroker, nullptr);
}

int32_t ObjectHost::newReference(const sp<pontrel::Service>& service, UniqueFd* out,
                                 ClosedHandler onClosed) {
    UniqueFd hostEnd;
    UniqueFd holderEnd;
    if (int status = makeSocketPair(&hostEnd, &holderEnd); status != 0) return status;
    if (int32_t status = adoptConnection(std::move(hostEnd), service, std::move(onClosed));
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
                               std::shared_ptr<ReferenceWatch>* out) {
    if (!reference || watches_.count(reference.get())) return INVALID_VALUE;
    auto watch =
        std::make_shared<ReferenceWatch>(context(), limits_, reference, std::move(onDeath));
    if (int status = watch->start(); status != 0) return status;
    // A watch for the host's death takes every attach the loop's thread makes; one that only
    // sends is found here by the next one.
    if (!watch->sendsOnly()) reference->routeAttaches(watch);
    watches_.emplace(reference.get(), watch);
    *out = std::move(watch);
    return STATUS_OK;
}

int32_t ObjectHost::watchReference(const sp<RemoteObject>& reference,
                                   std::function<void()> onDeath) {
    // A watch that only sends gives way to one that watches for the host's death, and what
    // waited in it is dropped: its holders see the hang-up.
    auto it = reference ? watches_.find(reference.get()) : watches_.end();
    if (it != watches_.end() && it->second->sendsOnly()) it->second->end();
    std::shared_ptr<ReferenceWatch> watch;
    return startWatch(
        reference, onDeath ? std::move(onDeath) : [] {}, &watch);
}

void ObjectHost::unwatchReference(const RemoteObject* reference) {
    auto it = watches_.find(reference);
    if (it != watches_.end()) it->second->end();
}

int32_t ObjectHost::queueAttach(const sp<RemoteObject>& reference, UniqueFd descriptor) {
    auto it = watches_.find(reference.get());
    if (it != watches_.end()) return it->second->queueAttach(std::move(descriptor));
    std::shared_ptr<ReferenceWatch> watch;
    if (int32_t status = startWatch(reference, nullptr, &watch); status != STATUS_OK) {
        return status;
    }
    return watch->queueAttach(std::move(descriptor));
}

size_t ObjectHost::descriptorsNeeded(const ServingLimits& limits) {
    return limits.capacity.rootDescriptors + 2 * limits.quotas.descriptors() + OWN_DESCRIPTORS +
           limits.messageDescriptors + 1;
}

void ObjectHost::setLimits(const ServingLimits& limits) {
    limits_ = limits;
    // Never more than the limit on open descriptors leaves.
    size_t left = descriptorsLeftForPeers(limits_.messageDescriptors);
    if (limits_.capacity.descriptors == 0) {
        limits_.capacity.descriptors = left;
        // Under a low limit, root's reserve must not leave everyone else nothing: then it
        // takes half.
        limits_.capacity.rootDescriptors = std::min(limits_.capacity.rootDescriptors, left / 2);
    } else if (limits_.capacity.descriptors > left) {
        limits_.capacity.descriptors = left;
    }
    accounts_.setLimits(limits_.quotas, limits_.capacity);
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
    workers_ = threads > 1 ? std::make_unique<WorkerPool>(threads) : nullptr;
}

void ObjectHost::report(const char* what, uid_t uid, pid_t pid) {
    if (reporter_) reporter_(what, uid, pid);
}

int32_t ObjectHost::stopOnSignals(const std::vector<int>& signals) {
    return loop_.watchSignals(signals, [this](int) { stop(); });
}

int32_t ObjectHost::watchSignals(const std::vector<int>& signals,
                                 std::function<void(int signal)> onSignal) {
    return loop_.watchSignals(signals, std::move(onSignal));
}

void ObjectHost::close(Served* served) {
    auto it = served_.find(served);
    if (it == served_.end()) return;
    loop_.remove(served->loopId());
    closed_.push_back(std::move(it->second));
    served_.erase(it);
}

void ObjectHost::closeWatch(ReferenceWatch* watch) {
    auto it = watches_.find(watch->reference().get());
    if (it == watches_.end() || it->second.get() != watch) return;
    loop_.remove(watch->loopId());
    closed_.push_back(std::move(it->second));
    watches_.erase(it);
}

}  // namespace pontrel
