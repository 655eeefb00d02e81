// Turning objects into descriptors that travel in parcels, and back.
#pragma once

#include "IBinder.h"
#include "UniqueFd.h"

namespace pontrel {

// A new descriptor that refers to the object, for another process to hold.
[[nodiscard]] int32_t newObjectReference(const sp<IBinder>& object, UniqueFd* out);
// The object that a received descriptor refers to.
sp<IBinder> objectFromReference(UniqueFd descriptor);

}  // namespace pontrel
