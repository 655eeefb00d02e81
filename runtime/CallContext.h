// Who sent the transaction being served on this thread.
#pragma once

#include <sys/types.h>

#include "Visibility.h"

namespace pontrel {

// Outside a transaction, this process itself. Part of the public interface too
// (<pontrel/Service.h>).
PONTREL_API uid_t callerUid();
PONTREL_API pid_t callerPid();

// Sets the caller for the lifetime of the scope.
class CallerScope {
public:
    CallerScope(uid_t uid, pid_t pid);
    ~CallerScope();
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

private:
    // The caller before this scope, restored as it was.
    bool savedSet_;
    uid_t savedUid_;
    pid_t savedPid_;
};

}  // namespace pontrel
