// What a served connection, listener or watch may ask of the host that serves it: the one
// boundary between them and the rest of ObjectHost, which implements it privately.
#pragma once

#include <pontrel/Service.h>

#include <cstdint>
#include <memory>

#include "Charge.h"
#include "EventLoop.h"
#include "Socket.h"
#include "UidAccounts.h"
#include "UniqueFd.h"

namespace pontrel {

class RemoteObject;
class Served;
class ObjectConnection;
class ReferenceWatch;
class WorkerPool;

class ServingContext {
public:
    virtual EventLoop& loop() = 0;
    // A connection asked for by a process (`from`: accepted from it, or attached by it),
    // paid for by `payer`. A connection refused is closed.
    [[nodiscard]] virtual int32_t admitConnection(UniqueFd connection,
                                                  const sp<pontrel::Service>& service,
                                                  const Credentials& from, uid_t payer) = 0;
    // Nothing reaches the served one any more, and it is destroyed once the current batch of
    // events and posted tasks is done, so that it may close itself.
    virtual void close(Served* served) = 0;
    // The same for a connection; whoever asked is told of its end token.
    virtual void closeConnection(ObjectConnection* connection) = 0;
    // What the host holds a connection by, for what may outlive it: empty once it is closed.
    virtual std::weak_ptr<ObjectConnection> holderOf(const ObjectConnection* connection) = 0;
    virtual void closeWatch(ReferenceWatch* watch) = 0;
    // The watch of the reference, until it has ended; null when there is none.
    virtual ReferenceWatch* watchOf(const RemoteObject* reference) = 0;
    // What every charge of this host is taken from.
    virtual const std::shared_ptr<UidAccounts>& accounts() = 0;
    // The service manager that this process registers with: it writes on the references it
    // holds for us on behalf of others, and says for whom it attaches new ones.
    virtual bool isBroker(pid_t pid) const = 0;
    // The threads that serve calls beside the loop; null when the loop's thread serves them.
    virtual WorkerPool* workers() = 0;
    // A refusal or a dropped peer, for whoever the host reports them to: what happened, and
    // to whom.
    virtual void report(const char* what, uid_t uid, pid_t pid) = 0;

protected:
    ~ServingContext() = default;
};

}  // namespace pontrel
