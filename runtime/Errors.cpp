#include "Errors.h"

const char* statusToString(int32_t status) {
    switch (status) {
        case OK:
            return "ok";
        case NO_MEMORY:
            return "out of memory";
        case BAD_VALUE:
            return "invalid value";
        case PERMISSION_DENIED:
            return "permission denied";
        case NAME_NOT_FOUND:
            return "name not found";
        case NOT_ENOUGH_DATA:
            return "not enough data";
        case DEAD_OBJECT:
            return "dead object";
        case TOO_LARGE:
            return "too large";
        case BAD_MESSAGE:
            return "malformed message";
        case TOO_MANY_DESCRIPTORS:
            return "too many descriptors";
        case UNKNOWN_TRANSACTION:
            return "unknown transaction";
        default:
            return "error";
    }
}
