#include <pontrel/Service.h>

#include "CallContext.h"
#include "Dispatch.h"
#include "ParcelDescriptors.h"
#include "SystemCalls.h"

namespace pontrel {

int32_t dispatchTransaction(pontrel::Service& service, uint32_t code, Parcel& data, Parcel* reply,
                            uint32_t flags) {
    int32_t status = service.onTransact(code, data, reply, flags);
    if (code != INTERFACE_QUERY_CODE || status != NO_SUCH_CODE) return status;
    reply->freeData();
    return reply->writeString16(service.interfaceName());
}

Service::Service(String16 interfaceName) : interfaceName_(std::move(interfaceName)) {}

Service::~Service() = default;

int32_t Service::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    if (reply) reply->freeData();
    if (int32_t status = ParcelDescriptors::checkSendable(data); status != STATUS_OK) return status;
    // On a copy, as another process would have it: descriptors of its own included.
    Parcel copy;
    copy.setData(data.data(), data.dataSize());
    for (const UniqueFd& fd : ParcelDescriptors::view(data)) {
        UniqueFd duplicate;
        if (int status = duplicateDescriptor(fd.get(), &duplicate); status != 0) return status;
        if (ParcelDescriptors::add(copy, std::move(duplicate)) < 0) return TOO_MANY_DESCRIPTORS;
    }
    Parcel scratch;
    int32_t status = dispatchTransaction(*this, code, copy, reply ? reply : &scratch, flags);
    if (flags & FLAG_NO_REPLY && reply) reply->freeData();
    return status;
}

bool Service::readInterfaceToken(Parcel& data) const {
    String16 token;
    return data.readString16(&token) == STATUS_OK && token == interfaceName_;
}

}  // namespace pontrel
