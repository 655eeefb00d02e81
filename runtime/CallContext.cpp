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

CallerScope::CallerScope(uid_t uid, pid_t pid) : savedUid_(callingUid()), savedPid_(callingPid()) {
    current = Caller{true, uid, pid};
}

CallerScope::~CallerScope() {
    current = Caller{true, savedUid_, savedPid_};
}
