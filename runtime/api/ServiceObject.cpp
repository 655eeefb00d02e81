/*
 * Passes each transaction on to the wrapped service; only an interface query that the service
 * answers with NO_SUCH_CODE gets its reply cleared and answered by LocalObject.
 */
#include "ServiceObject.h"

ServiceObject::ServiceObject(sp<pontrel::Service> service)
    : LocalObject(service->interfaceName()), service_(std::move(service)) {}

int32_t ServiceObject::onTransact(uint32_t code, Parcel& data, Parcel* reply, uint32_t flags) {
    int32_t status = service_->onTransact(code, data, reply, flags);
    if (code != INTERFACE_QUERY_CODE || status != NO_SUCH_CODE) return status;
    if (reply) reply->freeData();
    return LocalObject::onTransact(code, data, reply, flags);
}
