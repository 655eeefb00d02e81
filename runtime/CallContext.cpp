/*
 * Keeps the caller of the transaction being served in a thread-local record. CallerScope sets it
 * and puts back what it found, so nested scopes unwind in order. Outside any scope, the process's
 * own uid and pid answer, and the connection is 0.
 */
#include "CallContext.h"

#include "SystemCalls.h"

namespace pontrel {

namespace {

struct Caller {
    // Tells a scope's caller from none, so uid 0 set by a scope still counts as a caller.
    bool set = false;
    uid_t uid = 0;
    pid_t pid = 0;
    uint64_t connection = 0;
};

thread_local Caller current;

}  // namespace

uid_t callerUid() {
    return current.set ? current.uid : processUid();
}

pid_t callerPid() {
    return current.set ? current.pid : processPid();
}

uint64_t callerConnection() {
    return current.set ? current.connection : 0;
}

CallerScope::CallerScope(uid_t uid, pid_t pid, uint64_t connection)
    : savedSet_(current.set),
      savedUid_(current.uid),
      savedPid_(current.pid),
      savedConnection_(current.connection) {
    current = Caller{true, uid, pid, connection};
}

CallerScope::~CallerScope() {
    current = Caller{savedSet_, savedUid_, savedPid_, savedConnection_};
}

}  // namespace pontrel
