// Turning objects into descriptors that travel in parcels, and back.
#pragma once

#include <sys/types.h>

#include "IBinder.h"
#include "UniqueFd.h"

namespace pontrel {

// A new descriptor that refers to the object, for another process to hold; what it makes a
// host hold on the way is paid for by `payer`.
[[nodiscard]] int32_t newObjectReference(const sp<IBinder>& object, uid_t payer, UniqueFd* out);
// The object that a received descriptor refers to.
sp<IBinder> objectFromReference(UniqueFd descriptor);

}  // namespace pontrel
