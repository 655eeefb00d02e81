// A reference to an object hosted by another process: one connected socket to that host.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>

#include "Deadline.h"
#include "IBinder.h"
#include "UniqueFd.h"

namespace pontrel {

class ObjectHost;

class RemoteObject : public IBinder {
public:
    explicit RemoteObject(UniqueFd connection);
    ~RemoteObject() override;

    // Ends by the deadline of CallDeadline.h: DEADLINE_PASSED then. When it passes while the
    // call is sent or its reply awaited, the connection is broken, so that a late reply is
    // never taken for the answer to a later call; while the call waits its turn, not. An answer
    // that is no well-formed reply is BAD_MESSAGE, and one of another version of the protocol
    // VERSION_MISMATCH; either breaks the connection too.
    [[nodiscard]] int32_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                          uint32_t flags) override;

    // A new descriptor for another holder of the same object: one end of a fresh socket pair,
    // whose other end goes to the host in a one-way attach message, so that no answer from the
    // host is awaited. What it makes a host hold is paid for by `payer`: here, while the
    // attach waits for a host slow to take it; there, as a connection, when this process is
    // the host's service manager.
    [[nodiscard]] int32_t newReference(uid_t payer, UniqueFd* out);
    // One paid for by this process.
    [[nodiscard]] int32_t newReference(UniqueFd* out);

    int fd() const { return connection_.get(); }
    bool alive() const;

    // From now on attach messages made where the host's loop calls may be made go to the
    // host, which queues them in its watch of this reference, instead of out on this thread;
    // null ends that. The host ends the route before it goes.
    void routeAttaches(ObjectHost* host) { attachRoute_ = host; }
    // Ends the route, if it still goes to that host.
    void unrouteAttaches(ObjectHost* host) { attachRoute_.compare_exchange_strong(host, nullptr); }

private:
    // Ends the connection after a broken exchange; later calls report PEER_GONE.
    void breakConnection();
    // Whether the answer may be waited for in the receive itself, with the grace as the
    // socket's timeout: from the second call on, once that timeout is set.
    bool receivesPatiently(int stop, const Deadline& deadline);

    // Only a reference that is called, or that sends an attach message itself, needs these:
    // most of those a service manager holds do neither, so they are made on first use.
    struct Locks {
        // One transaction at a time on the connection, and one message at a time on the wire.
        std::timed_mutex transaction;
        std::mutex send;
        // Guarded by transaction.
        bool calledBefore = false;
        bool receiveTimeoutSet = false;
    };
    Locks& locks();

    UniqueFd connection_;
    std::atomic<bool> broken_{false};
    // Made once, by whichever thread needs them first; freed with the reference.
    std::atomic<Locks*> locks_{nullptr};
    std::atomic<ObjectHost*> attachRoute_{nullptr};
};

}  // namespace pontrel
