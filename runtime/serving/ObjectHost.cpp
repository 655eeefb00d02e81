#include "ObjectHost.h"

#include "Errors.h"
#include "Listener.h"
#include "ObjectConnection.h"
#include "ReferenceWatch.h"
#include "Socket.h"

namespace {

thread_local ObjectHost* hostOfThisThread = nullptr;

}  // namespace

ObjectHost::ObjectHost() {
    loop_.setBatchEnd([this] {
        if (!closed_.empty()) {
            std::vector<std::shared_ptr<Served>> dying;
            dying.swap(closed_);
        }
    });
}

ObjectHost::~ObjectHost() {
    // What is served goes while the loop it is registered with still exists.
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
                                  ConnectionGate* admittedBy, uid_t uid, ClosedHandler onClosed) {
    auto served =
        std::make_shared<ObjectConnection>(context(), limits_, std::move(connection), service);
    if (int status = served->start(); status != 0) return status;
    served->admittedBy(admittedBy, uid);
    served->setClosedHandler(std::move(onClosed));
    served_.emplace(served.get(), std::move(served));
    return OK;
}

int32_t ObjectHost::adoptConnection(UniqueFd connection, const sp<pontrel::Service>& service,
                                    ClosedHandler onClosed) {
    if (!connection || !service) return INVALID_VALUE;
    if (loop_.onLoopThread()) {
        return addConnection(std::move(connection), service, nullptr, 0, std::move(onClosed));
    }
    // A task must be copyable; the descriptor travels in a shared holder.
    auto held = std::make_shared<UniqueFd>(std::move(connection));
    return loop_.runOnLoop([this, held, service, onClosed = std::move(onClosed)] {
        return addConnection(std::move(*held), service, nullptr, 0, onClosed);
    });
}

int32_t ObjectHost::admitConnection(UniqueFd connection, const sp<pontrel::Service>& service,
                                    const Credentials& forWhom) {
    if (!gate_) return addConnection(std::move(connection), service, nullptr, 0, nullptr);
    if (!gate_->admit(forWhom.uid, forWhom.pid)) return NOT_PERMITTED;
    int32_t status = addConnection(std::move(connection), service, gate_, forWhom.uid, nullptr);
    // A connection that never started releases nothing when it goes.
    if (status != OK) gate_->release(forWhom.uid);
    return status;
}

int32_t ObjectHost::newReference(const sp<pontrel::Service>& service, UniqueFd* out,
                                 ClosedHandler onClosed) {
    UniqueFd hostEnd;
    UniqueFd holderEnd;
    if (int status = makeSocketPair(&hostEnd, &holderEnd); status != 0) return status;
    if (int32_t status = adoptConnection(std::move(hostEnd), service, std::move(onClosed));
        status != OK) {
        return status;
    }
    *out = std::move(holderEnd);
    return OK;
}

int32_t ObjectHost::addListener(UniqueFd listener, const sp<pontrel::Service>& service) {
    if (!listener || !service) return INVALID_VALUE;
    auto served = std::make_shared<Listener>(context(), limits_, std::move(listener), service);
    if (int status = served->start(); status != 0) return status;
    served_.emplace(served.get(), std::move(served));
    return OK;
}

int32_t ObjectHost::startWatch(const sp<RemoteObject>& reference, std::function<void()> onDeath,
                               AttachBudget* budget, std::shared_ptr<ReferenceWatch>* out) {
    if (!reference || watches_.count(reference.get())) return INVALID_VALUE;
    auto watch =
        std::make_shared<ReferenceWatch>(context(), limits_, reference, std::move(onDeath), budget);
    if (int status = watch->start(); status != 0) return status;
    // A watch for the host's death takes every attach the loop's thread makes; one that only
    // sends is found here by the next one.
    if (!watch->sendsOnly()) reference->routeAttaches(watch);
    watches_.emplace(reference.get(), watch);
    *out = std::move(watch);
    return OK;
}

int32_t ObjectHost::watchReference(const sp<RemoteObject>& reference, std::function<void()> onDeath,
                                   AttachBudget* budget) {
    // A watch that only sends gives way to one that watches for the host's death, and what
    // waited in it is dropped: its holders see the hang-up.
    auto it = reference ? watches_.find(reference.get()) : watches_.end();
    if (it != watches_.end() && it->second->sendsOnly()) it->second->end();
    std::shared_ptr<ReferenceWatch> watch;
    return startWatch(
        reference, onDeath ? std::move(onDeath) : [] {}, budget, &watch);
}

void ObjectHost::unwatchReference(const RemoteObject* reference) {
    auto it = watches_.find(reference);
    if (it != watches_.end()) it->second->end();
}

int32_t ObjectHost::queueAttach(const sp<RemoteObject>& reference, UniqueFd descriptor) {
    auto it = watches_.find(reference.get());
    if (it != watches_.end()) return it->second->queueAttach(std::move(descriptor));
    std::shared_ptr<ReferenceWatch> watch;
    if (int32_t status = startWatch(reference, nullptr, nullptr, &watch); status != OK) {
        return status;
    }
    return watch->queueAttach(std::move(descriptor));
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
