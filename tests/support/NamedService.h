// A service that answers nothing but its interface name, for tests that need an object.
#pragma once

#include <pontrel/Service.h>

namespace pontrel {

class NamedService : public pontrel::Service {
public:
    explicit NamedService(const char* interfaceName) : Service(String16(interfaceName)) {}
    int32_t onTransact(uint32_t, Parcel&, Parcel*, uint32_t) override { return NO_SUCH_CODE; }
};

}  // namespace pontrel
