/*
 * Owns everything served on the loop and decides when each piece dies. Each served object is kept
 * in served_ under its own address; close() takes it off the loop and parks it in closed_, and the
 * batch-end hook destroys what is parked. Connections are started before they are kept, and only
 * then learn their gate and close handler. watches_ indexes the watches by reference without
 * owning them.
 */
#include "ObjectHost.h"

#include "CallContext.h"
#include "Errors.h"
#include "Listener.h"
#include "ObjectConnection.h"
#include "ParcelDescriptors.h"
#include "ReferenceWatch.h"
#include "Socket.h"

ObjectHost::ObjectHost() {
    // Swapped into a local that dies as the lambda returns, so a connection that closed itself
    // inside its own onEvents is destroyed only after that handler has returned, and closed_ is
    // already empty while the destructors run.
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
    // watches_ holds raw pointers into what served_ owns, so it is emptied before served_ destroys
    // them.
    watches_.clear();
    served_.clear();
}

ObjectHost& ObjectHost::process() {
    // Never destroyed: objects may still be served while static destructors run.
    static ObjectHost* host = new ObjectHost();
    return *host;
}

void ObjectHost::keep(std::shared_ptr<Served> served) {
    served_.emplace(served.get(), std::move(served));
}

int32_t ObjectHost::addConnection(UniqueFd connection, const sp<LocalObject>& object,
                                  ConnectionGate* admittedBy, uid_t uid, ClosedHandler onClosed) {
    auto served = std::make_shared<ObjectConnection>(*this, std::move(connection), object);
    // A connection that fails to start is dropped unkept, before its gate or handler is set, so
    // neither a gate release nor onClosed runs for it.
    if (int status = served->start(); status != 0) return status;
    served->admittedBy(admittedBy, uid);
    served->setClosedHandler(std::move(onClosed));
    keep(std::move(served));
    return OK;
}

int32_t ObjectHost::adoptConnection(UniqueFd connection, const sp<LocalObject>& object,
                                    ClosedHandler onClosed) {
    if (!connection || !object) return INVALID_VALUE;
    // The maps and the loop registration belong to the loop's thread, so from any other thread the
    // work is handed to the loop as a task.
    if (loop_.onLoopThread()) {
        return addConnection(std::move(connection), object, nullptr, 0, std::move(onClosed));
    }
    // A task must be copyable; the descriptor travels in a shared holder.
    auto held = std::make_shared<UniqueFd>(std::move(connection));
    return loop_.runOnLoop([this, held, object, onClosed = std::move(onClosed)] {
        return addConnection(std::move(*held), object, nullptr, 0, onClosed);
    });
}

int32_t ObjectHost::admitConnection(UniqueFd connection, const sp<LocalObject>& object,
                                    const Credentials& forWhom) {
    if (!gate_) return addConnection(std::move(connection), object, nullptr, 0, nullptr);
    if (!gate_->admit(forWhom.uid, forWhom.pid)) return NOT_PERMITTED;
    // The gate and uid are recorded so that the connection's destructor releases this admission.
    int32_t status = addConnection(std::move(connection), object, gate_, forWhom.uid, nullptr);
    // A connection that never started releases nothing when it goes.
    if (status != OK) gate_->release(forWhom.uid);
    return status;
}

int32_t ObjectHost::newReference(const sp<LocalObject>& object, UniqueFd* out,
                                 ClosedHandler onClosed) {
    UniqueFd hostEnd;
    UniqueFd holderEnd;
    // On any failure both ends close with their UniqueFd holders, and out is left untouched.
    if (int status = makeSocketPair(&hostEnd, &holderEnd); status != 0) return status;
    if (int32_t status = adoptConnection(std::move(hostEnd), object, std::move(onClosed));
        status != OK) {
        return status;
    }
    *out = std::move(holderEnd);
    return OK;
}

int32_t ObjectHost::addListener(UniqueFd listener, const sp<LocalObject>& object) {
    if (!listener || !object) return INVALID_VALUE;
    auto served = std::make_shared<Listener>(*this, std::move(listener), object);
    if (int status = served->start(); status != 0) return status;
    keep(std::move(served));
    return OK;
}

int32_t ObjectHost::watchReference(const sp<RemoteObject>& reference, std::function<void()> onDeath,
                                   AttachBudget* budget) {
    // A null reference, or one already watched, is refused, so each reference has at most one
    // watch.
    if (!reference || watches_.count(reference.get())) return INVALID_VALUE;
    auto watch = std::make_shared<ReferenceWatch>(*this, reference, std::move(onDeath), budget);
    if (int status = watch->start(); status != 0) return status;
    // Indexed only after start succeeds; the raw pointer stays valid because keep() owns the
    // watch.
    watches_.emplace(reference.get(), watch.get());
    reference->routeAttaches(watch);
    keep(std::move(watch));
    return OK;
}

void ObjectHost::unwatchReference(const RemoteObject* reference) {
    auto it = watches_.find(reference);
    if (it != watches_.end()) it->second->end();
}

int32_t ObjectHost::stopOnSignals(const std::vector<int>& signals) {
    return loop_.watchSignals(signals, [this](int) { stop(); });
}

int32_t ObjectHost::dispatch(const sp<LocalObject>& object, Message message, Parcel* reply) {
    Parcel data;
    ParcelDescriptors::adopt(data, std::move(message.data), std::move(message.descriptors));
    CallerScope caller(message.sender.uid, message.sender.pid);
    return object->onTransact(message.header.code, data, reply, message.header.flags);
}

void ObjectHost::close(Served* served) {
    auto it = served_.find(served);
    if (it == served_.end()) return;
    // Unknown or already-closed ones return above, so closing twice is harmless; leaving the loop
    // first means no further events reach it.
    loop_.remove(served->loopId());
    closed_.push_back(std::move(it->second));
    served_.erase(it);
}

void ObjectHost::closeWatch(ReferenceWatch* watch) {
    auto it = watches_.find(watch->reference().get());
    // Erased only when the entry names this very watch.
    if (it != watches_.end() && it->second == watch) watches_.erase(it);
    close(watch);
}
