#include "Errors.h"

#include <cstring>

const char* statusToString(int32_t status) {
    switch (status) {
        case OK:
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
        default:
            break;
    }
    // Another errno, passed on as it came.
    const char* description = status < 0 ? strerrordesc_np(-status) : nullptr;
    return description ? description : "error";
}
