// Serving one transaction on a service of this process: the one way every call goes, from
// another process or from this one, on the loop's thread or another.
#pragma once

#include <pontrel/Service.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace pontrel {

// Where the answer to a transaction goes once it has been kept: the connection it came on,
// or a caller in this process.
class ReplyTarget {
public:
    virtual ~ReplyTarget() = default;
    // Safe from any thread, and called once: STATUS_OK, or PEER_GONE when nobody waits.
    [[nodiscard]] virtual int32_t deliver(int32_t status, Parcel reply) = 0;
};

// The transaction being served: keepReply() takes it, through the target it makes.
struct ServedCall {
    std::function<std::shared_ptr<ReplyTarget>()> target;
    bool kept = false;
};

// The service's onTransact, with keepReply() taking the call, and the service's interface
// name for a query that it leaves (answers NO_SUCH_CODE); an exception that leaves it becomes
// SERVICE_FAILED and one line on standard error. `reply` is never null.
[[nodiscard]] int32_t dispatchTransaction(Service& service, uint32_t code, Parcel& data,
                                          Parcel* reply, uint32_t flags, ServedCall* call);

}  // namespace pontrel
