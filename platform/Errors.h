// Status values: 0 for success, negative for failures of the platform itself, most of them an
// errno value negated. A failure of the system that has no name here is passed on as its
// negated errno. An object may also return any other non-zero status of its own.
#pragma once

#include <cerrno>
#include <cstdint>

enum : int32_t {
    OK = 0,
    OUT_OF_MEMORY = -ENOMEM,
    INVALID_VALUE = -EINVAL,
    NOT_PERMITTED = -EPERM,
    NO_SUCH_NAME = -ENOENT,
    END_OF_DATA = -ENODATA,
    // The object's host has gone, or the connection to it broke.
    PEER_GONE = -EPIPE,
    TOO_LARGE = -EMSGSIZE,
    BAD_MESSAGE = -EBADMSG,
    TOO_MANY_DESCRIPTORS = -EMFILE,
    // The object does not answer this transaction code.
    NO_SUCH_CODE = -EBADRQC,
    // Another owner holds the name.
    NAME_TAKEN = -EADDRINUSE,
    // The caller holds as much as it may already.
    OVER_QUOTA = -EDQUOT,
    // What the call needs is full for now; the same call may succeed later.
    TRY_LATER = -EAGAIN,
    // The call did not end by its deadline; its connection is broken.
    DEADLINE_PASSED = -ETIMEDOUT,
};

// A short lower-case description, e.g. "permission denied".
const char* statusToString(int32_t status);
