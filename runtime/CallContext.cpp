#include "CallContext.h"

#include <unistd.h>

namespace {

struct Caller {
    bool set = false;
    uid_t uid = 0;
    pid_t pid = 0;
};

thread_local Caller current;

}  // namespace

// Outside a transaction, the caller is this process itself.
uid_t callingUid() {
    return current.set ? current.uid : ::getuid();
}

pid_t callingPid() {
    return current.set ? current.pid : ::getpid();
}

CallerScope::CallerScope(uid_t uid, pid_t pid)
    : savedSet_(current.set), savedUid_(current.uid), savedPid_(current.pid) {
    current = Caller{true, uid, pid};
}

CallerScope::~CallerScope() {
    current = Caller{savedSet_, savedUid_, savedPid_};
}
