// The registry of named services.
#pragma once

#include <cstdint>

#include "IBinder.h"
#include "RefBase.h"
#include "String16.h"
#include "Vector.h"
#include "Visibility.h"

namespace pontrel {

class PONTREL_API ServiceManagerInterface : public RefBase {
public:
    // A new reference to the service, or null when no service of that name is registered.
    virtual sp<IBinder> lookupService(const String16& name) = 0;
    // The registered names in ascending order of their UTF-16 units.
    virtual Vector<String16> enumerateServices() = 0;
    [[nodiscard]] virtual int32_t registerService(const String16& name,
                                                  const sp<IBinder>& object) = 0;
};

// Connects to the service manager named by SVCMGR_SOCKET (default /run/svcmgr.sock).
// Null when nothing accepts there, or when what took the connection does not answer the
// interface query in time as the service manager.
PONTREL_API sp<ServiceManagerInterface> defaultServiceManager();

}  // namespace pontrel
