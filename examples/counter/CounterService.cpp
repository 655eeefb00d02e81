/*
 * Each call must begin with the interface token and is then served under lock_, so total_ changes
 * one call at a time. RESET checks callerUid against the owner given at construction.
 */
#include "CounterService.h"

#include <limits>

using namespace pontrel;

CounterService::CounterService(uid_t owner) : Service(String16(INTERFACE)), owner_(owner) {}

int32_t CounterService::onTransact(uint32_t code, Parcel& data, Parcel* reply, uint32_t /*flags*/) {
    // The interface query carries no token: left to the runtime, which answers it.
    if (code == INTERFACE_QUERY_CODE) return NO_SUCH_CODE;
    if (!readInterfaceToken(data)) return INVALID_VALUE;
    std::lock_guard<std::mutex> hold(lock_);
    switch (code) {
        case ADD:
            return add(data, reply);
        case GET:
            return reply->writeInt32(total_);
        case RESET: {
            uid_t caller = pontrel::callerUid();
            // Root (uid 0) may reset too.
            if (caller != owner_ && caller != 0) return NOT_PERMITTED;
            int32_t before = total_;
            total_ = 0;
            return reply->writeInt32(before);
        }
        default:
            return NO_SUCH_CODE;
    }
}

int32_t CounterService::add(Parcel& data, Parcel* reply) {
    int32_t amount = 0;
    if (int32_t status = data.readInt32(&amount); status != STATUS_OK) return status;
    // Summing in 64 bits makes overflow visible: 2147483647 plus 1 gives 2147483648, which is
    // refused with INVALID_VALUE while total_ stays unchanged.
    int64_t total = int64_t{total_} + amount;
    if (total > std::numeric_limits<int32_t>::max() ||
        total < std::numeric_limits<int32_t>::min()) {
        return INVALID_VALUE;
    }
    total_ = static_cast<int32_t>(total);
    return reply->writeInt32(total_);
}
