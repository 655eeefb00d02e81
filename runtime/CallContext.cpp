#include "CallContext.h"

#include "SystemCalls.h"

namespace pontrel {

namespace {

struct Caller {
    bool set = false;
    uid_t uid = 0;
    pid_t pid = 0;
};

thread_local Caller current;

}  // namespace

uid_t callerUid() {
    return current.set ? current.uid : processUid();
}

pid_t callerPid() {
    return current.set ? current.pid : processPid();
}

CallerScope::CallerScope(uid_t uid, pid_t pid)
    : savedSet_(current.set), savedUid_(current.uid), savedPid_(current.pid) {
    current = Caller{true, uid, pid};
}

CallerScope::~CallerScope() {
    current = Caller{savedSet_, savedUid_, savedPid_};
}

}  // namespace pontrel
