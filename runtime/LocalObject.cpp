/*
 * Serves transactions on a local object: the default onTransact answers only the interface query,
 * and a same-process call runs it directly on a copy of the caller's parcel.
 */
#include "LocalObject.h"

#include "Errors.h"
#include "ParcelDescriptors.h"
#include "SystemCalls.h"

int32_t LocalObject::onTransact(uint32_t code, Parcel& /*data*/, Parcel* reply,
                                uint32_t /*flags*/) {
    if (code != INTERFACE_QUERY_CODE) return NO_SUCH_CODE;
    return reply ? reply->writeString16(interfaceName_) : OK;
}

int32_t LocalObject::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                     uint32_t flags) {
    // Cleared first, so every early failure leaves the caller an empty reply.
    if (reply) reply->freeData();
    if (data.dataSize() > MAX_DATA_SIZE) return TOO_LARGE;
    if (!ParcelDescriptors::complete(data)) return INVALID_VALUE;
    Parcel copy;
    copy.setData(data.data(), data.dataSize());
    // Each descriptor is duplicated, so the callee can take or close its own without touching the
    // caller's parcel.
    for (const UniqueFd& fd : ParcelDescriptors::view(data)) {
        UniqueFd duplicate;
        if (int status = duplicateDescriptor(fd.get(), &duplicate); status != 0) return status;
        ParcelDescriptors::add(copy, std::move(duplicate));
    }
    Parcel scratch;
    int32_t status = onTransact(code, copy, reply ? reply : &scratch, flags);
    if (flags & FLAG_NO_REPLY && reply) reply->freeData();
    return status;
}
