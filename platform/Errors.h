// Status values: 0 for success, negative for failures of the platform itself.
// An object may also return any other non-zero status of its own.
#pragma once

#include <cerrno>
#include <cstdint>

enum : int32_t {
    OK = 0,
    NO_MEMORY = -ENOMEM,
    BAD_VALUE = -EINVAL,
    PERMISSION_DENIED = -EPERM,
    NAME_NOT_FOUND = -ENOENT,
    NOT_ENOUGH_DATA = -ENODATA,
    DEAD_OBJECT = -EPIPE,
    TOO_LARGE = -EMSGSIZE,
    BAD_MESSAGE = -EBADMSG,
    TOO_MANY_DESCRIPTORS = -EMFILE,
    UNKNOWN_TRANSACTION = -EBADRQC,
};

// A short lower-case description, e.g. "permission denied".
const char* statusToString(int32_t status);
