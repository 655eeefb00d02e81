// Status values: STATUS_OK (0) for success, and for each failure the platform knows a value of
// its own, from -10001 down. A failure of the system that has no name here is passed on as its
// errno negated (-1 to -4095). A service may answer any other value of its own.
#pragma once

#include <cstdint>

#include "Visibility.h"

namespace pontrel {

enum : int32_t {
    STATUS_OK = 0,
    OUT_OF_MEMORY = -10001,
    INVALID_VALUE = -10002,
    // The service manager's policy keeps the name for other users.
    NOT_PERMITTED = -10003,
    NO_SUCH_NAME = -10004,
    END_OF_DATA = -10005,
    // The object's host has gone, or the connection to it broke.
    PEER_GONE = -10006,
    TOO_LARGE = -10007,
    BAD_MESSAGE = -10008,
    TOO_MANY_DESCRIPTORS = -10009,
    // The object does not answer this transaction code.
    NO_SUCH_CODE = -10010,
    // Another owner holds the name.
    NAME_TAKEN = -10011,
    // The caller holds as much as it may already.
    OVER_QUOTA = -10012,
    // What the call needs is full for now; the same call may succeed later.
    TRY_LATER = -10013,
    // The call did not end by its deadline; its connection is broken, unless the call was
    // still waiting its turn on it.
    DEADLINE_PASSED = -10014,
    // Nothing accepts at the service manager's socket.
    NO_SERVICE_MANAGER = -10015,
    // The service manager's socket is there, but this process may not open it.
    ACCESS_DENIED = -10016,
    // The service failed to answer: it threw, or let a kept reply go unanswered.
    SERVICE_FAILED = -10017,
    // The other end speaks another version of the protocol; the connection is given up.
    VERSION_MISMATCH = -10018,
    // The process was asked to stop (SIGTERM or SIGINT, with a ServiceHost) while it waited.
    INTERRUPTED = -10019,
};

// A short lower-case description, e.g. "peer gone".
PONTREL_API const char* statusToString(int32_t status);

}  // namespace pontrel
