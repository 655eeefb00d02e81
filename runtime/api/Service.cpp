#include <pontrel/Service.h>

#include "CallContext.h"
#include "ServiceObject.h"

namespace pontrel {

Service::Service(String16 interfaceName) : interfaceName_(std::move(interfaceName)) {}

Service::~Service() = default;

int32_t Service::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    // The way a call from another process goes, the runtime's answer to the query included.
    return sp<ServiceObject>::make(sp<Service>(this))->sendTransaction(code, data, reply, flags);
}

bool Service::readInterfaceToken(Parcel& data) const {
    String16 token;
    return data.readString16(&token) == OK && token == interfaceName_;
}

uid_t callerUid() {
    return ::callerUid();
}

pid_t callerPid() {
    return ::callerPid();
}

}  // namespace pontrel
