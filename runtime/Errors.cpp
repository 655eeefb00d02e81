/*
 * Maps each platform status to a fixed description. Any other value in the errno range gets
 * glibc's strerrordesc_np text. Everything else, a service's own positive codes included, reads
 * "error".
 */
#include "Errors.h"

#include <cstring>

namespace pontrel {

const char* statusToString(int32_t status) {
    switch (status) {
        case STATUS_OK:
            return "ok";
        case OUT_OF_MEMORY:
            return "out of memory";
        case INVALID_VALUE:
            return "invalid value";
        case NOT_PERMITTED:
            return "permission denied";
        case NO_SUCH_NAME:
            return "no such name";
        case END_OF_DATA:
            return "not enough data";
        case PEER_GONE:
            return "peer gone";
        case TOO_LARGE:
            return "too large";
        case BAD_MESSAGE:
            return "malformed message";
        case TOO_MANY_DESCRIPTORS:
            return "too many descriptors";
        case NO_SUCH_CODE:
            return "no such code";
        case NAME_TAKEN:
            return "name taken";
        case OVER_QUOTA:
            return "over quota";
        case TRY_LATER:
            return "try again later";
        case DEADLINE_PASSED:
            return "deadline passed";
        case NO_SERVICE_MANAGER:
            return "no service manager";
        case ACCESS_DENIED:
            return "access denied";
        case SERVICE_FAILED:
            return "service failed";
        case VERSION_MISMATCH:
            return "protocol version mismatch";
        case INTERRUPTED:
            return "interrupted";
        // An unknown value leaves the switch and is tried against the errno range below.
        default:
            break;
    }
    // Another errno, passed on as it came.
    constexpr int32_t LAST_ERRNO = 4095;
    // Example: -2 is looked up as 2, while -4096 or -10020 lies outside the range and gives
    // "error". strerrordesc_np returns null for a number it has no text for, and that also ends in
    // "error".
    const char* description =
        status < 0 && status >= -LAST_ERRNO ? strerrordesc_np(-status) : nullptr;
    return description ? description : "error";
}

}  // namespace pontrel
