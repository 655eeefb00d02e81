// A reference to an object hosted by another process: one connected socket to that host.
#pragma once

#include <mutex>

#include "IBinder.h"
#include "UniqueFd.h"

class ObjectHost;

class RemoteObject : public IBinder {
public:
    explicit RemoteObject(UniqueFd connection);

    int32_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                            uint32_t flags) override;

    // A new descriptor for another holder of the same object: one end of a fresh socket pair,
    // whose other end goes to the host in a one-way attach message, so that no answer from the
    // host is awaited.
    int32_t newReference(UniqueFd* out);

    int fd() const { return connection_.get(); }
    bool alive() const;

private:
    friend class ObjectHost;

    // Ends the connection after a broken exchange; later calls report a dead object.
    void breakConnection();

    UniqueFd connection_;
    // One transaction at a time on the connection, and one message at a time on the wire.
    std::mutex transactionLock_;
    std::mutex sendLock_;
    bool broken_ = false;
    // Set while a host watches this reference: attach messages then queue there instead of
    // blocking on a host that does not read.
    ObjectHost* watcher_ = nullptr;
};
