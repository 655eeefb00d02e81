#include "LocalObject.h"

#include <fcntl.h>

#include "Errors.h"
#include "ParcelDescriptors.h"

int32_t LocalObject::onTransact(uint32_t code, Parcel& /*data*/, Parcel* reply,
                                uint32_t /*flags*/) {
    if (code != INTERFACE_QUERY_CODE) return UNKNOWN_TRANSACTION;
    if (reply) reply->writeString16(interfaceName_);
    return OK;
}

int32_t LocalObject::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                     uint32_t flags) {
    if (reply) reply->freeData();
    if (data.dataSize() > MAX_DATA_SIZE) return TOO_LARGE;
    Parcel copy;
    copy.setData(data.data(), data.dataSize());
    for (int fd : ParcelDescriptors::view(data)) {
        UniqueFd duplicate(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
        if (fd >= 0 && !duplicate) return TOO_MANY_DESCRIPTORS;
        ParcelDescriptors::add(copy, std::move(duplicate));
    }
    Parcel scratch;
    int32_t status = onTransact(code, copy, reply ? reply : &scratch, flags);
    if (flags & FLAG_ONEWAY && reply) reply->freeData();
    return status;
}
