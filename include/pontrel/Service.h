// An object this process serves to others: subclass Service and answer onTransact. Like
// every object of the platform it is reference-counted: make it with sp<...>::make and hold
// it in an sp.
#pragma once

#include <pontrel/platform/Errors.h>
#include <pontrel/platform/IBinder.h>
#include <pontrel/platform/Parcel.h>
#include <pontrel/platform/String16.h>
#include <pontrel/platform/Visibility.h>
#include <sys/types.h>

#include <cstdint>

namespace pontrel {

class PONTREL_API Service : public IBinder {
public:
    explicit Service(String16 interfaceName);
    ~Service() override;

    const String16& interfaceName() const { return interfaceName_; }

    // Serves one transaction on the thread that runs the loop (ServiceHost::run) and returns
    // its status, which the caller gets with the reply: STATUS_OK, a status of Errors.h, or any
    // other value of the service's own. `data` is read from its start; `reply` is never
    // null, and is dropped unsent when flags has FLAG_NO_REPLY.
    // The interface query (INTERFACE_QUERY_CODE) comes here too. Answered NO_SUCH_CODE, as
    // every code the service does not know, it is answered with the interface name.
    [[nodiscard]] virtual int32_t onTransact(uint32_t code, Parcel& data, Parcel* reply,
                                             uint32_t flags) = 0;

    // A call from this same process: served at once, on the calling thread and on a copy of
    // the data.
    [[nodiscard]] int32_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                          uint32_t flags = 0) final;

protected:
    // Reads the interface token a caller writes first (Parcel::writeInterfaceToken); true
    // when it names this service's interface.
    [[nodiscard]] bool readInterfaceToken(Parcel& data) const;

private:
    String16 interfaceName_;
};

// Who sent the transaction being served on this thread; outside one, this process itself.
PONTREL_API uid_t callerUid();
PONTREL_API pid_t callerPid();

}  // namespace pontrel
