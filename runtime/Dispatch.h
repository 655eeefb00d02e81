// Serving one transaction on a service of this process: the one way every call goes, from
// another process or from this one.
#pragma once

#include <pontrel/Service.h>

#include <cstdint>

namespace pontrel {

// The service's onTransact, and the service's interface name for a query that it leaves
// (answers NO_SUCH_CODE). `reply` is never null.
[[nodiscard]] int32_t dispatchTransaction(pontrel::Service& service, uint32_t code, Parcel& data,
                                          Parcel* reply, uint32_t flags);

}  // namespace pontrel
