// Who sent the transaction being served on this thread.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "Visibility.h"

namespace pontrel {

// Outside a transaction, this process itself. Part of the public interface too
// (<pontrel/Service.h>).
PONTREL_API uid_t callerUid();
PONTREL_API pid_t callerPid();
// The connection the transaction came on, numbered by the host: no two connections of one
// process have the same number. 0 outside a transaction from another process.
uint64_t callerConnection();

// Sets the caller for the lifetime of the scope.
class CallerScope {
public:
    CallerScope(uid_t uid, pid_t pid, uint64_t connection = 0);
    ~CallerScope();
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

private:
    // The caller before this scope, restored as it was.
    bool savedSet_;
    uid_t savedUid_;
    pid_t savedPid_;
    uint64_t savedConnection_;
};

}  // namespace pontrel
