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

    // Serves one transaction and returns its status, which the caller gets with the reply:
    // STATUS_OK, a status of Errors.h, or any other value of the service's own. It runs on the
    // thread that runs the loop (ServiceHost::run), on one of the host's threads for calls
    // (ServiceHost::setThreads), or, called from this process, on the calling thread
    // (sendTransaction below). `data` is read from its start; `reply` is never null, and is
    // dropped unsent when flags has FLAG_NO_REPLY. To answer later, call keepReply() and
    // return: what onTransact then returns and writes goes nowhere, and `data` goes, so keep
    // a copy of what the answer needs.
    // The interface query (INTERFACE_QUERY_CODE) comes here too. Answered NO_SUCH_CODE, as
    // every code the service does not know, it is answered with the interface name.
    // An exception that leaves it is caught: the caller gets SERVICE_FAILED, and the host
    // writes one line on standard error and goes on.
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

// A transaction kept to be answered later, from any thread, while the host goes on serving
// others; the connection it came on waits for its answer. Move-only. One that goes unanswered
// answers SERVICE_FAILED when the last of it goes.
class PONTREL_API KeptReply {
public:
    KeptReply();
    KeptReply(KeptReply&& other) noexcept;
    KeptReply& operator=(KeptReply&& other) noexcept;
    ~KeptReply();

    // Sends the status and the reply to the caller: STATUS_OK, PEER_GONE when the caller's
    // connection has gone, INVALID_VALUE when this keeps nothing or was answered already.
    [[nodiscard]] int32_t answer(int32_t status, Parcel reply);
    bool pending() const;

    struct State;

private:
    friend PONTREL_API KeptReply keepReply();
    State* state_;
};

// Inside onTransact: keeps the transaction being served for answering later. Anywhere else,
// a KeptReply that keeps nothing.
PONTREL_API KeptReply keepReply();

// Who sent the transaction being served on this thread; outside one, this process itself.
PONTREL_API uid_t callerUid();
PONTREL_API pid_t callerPid();

}  // namespace pontrel
