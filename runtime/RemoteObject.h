// A reference to an object hosted by another process: one connected socket to that host.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "AttachQueue.h"
#include "Deadline.h"
#include "IBinder.h"
#include "UniqueFd.h"

namespace pontrel {

class RemoteObject : public IBinder {
public:
    explicit RemoteObject(UniqueFd connection);

    // Ends by the deadline of CallDeadline.h: DEADLINE_PASSED then, and the connection is
    // broken, so that a late reply is never taken for the answer to a later call. An answer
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

    // From now on attach messages go to the queue, as long as it exists, instead of out on
    // this thread.
    void routeAttaches(std::weak_ptr<AttachQueue> queue);

private:
    // Ends the connection after a broken exchange; later calls report PEER_GONE.
    void breakConnection();
    // Whether the answer may be waited for in the receive itself, with the grace as the
    // socket's timeout: from the second call on, once that timeout is set.
    bool receivesPatiently(int stop, const Deadline& deadline);

    UniqueFd connection_;
    // One transaction at a time on the connection, and one message at a time on the wire.
    std::timed_mutex transactionLock_;
    std::mutex sendLock_;
    std::atomic<bool> broken_{false};
    // Guarded by transactionLock_.
    size_t calls_ = 0;
    bool receiveTimeoutSet_ = false;
    // Guarded by sendLock_.
    std::weak_ptr<AttachQueue> attachQueue_;
};

}  // namespace pontrel
