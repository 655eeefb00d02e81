// What the tests read about processes from /proc, and small process helpers for fault, load
// and security tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace pontrel {

// Entries in /proc/PID/fd; -1 when the process cannot be read.
long openDescriptorCount(pid_t pid);
// The descriptor count once it has stayed the same for 200 ms (at most 5 s of waiting), so
// that connections closed or opened just before have been dealt with.
long settledDescriptorCount(pid_t pid);
// Any figure the same way: once it has stayed the same for 200 ms, or after 5 s; with
// `highest`, the highest it was meanwhile.
long settledValue(const std::function<long()>& read, bool highest = false);
// VmRSS from /proc/PID/status in KiB; -1 when absent.
long residentKib(pid_t pid);
// Unix sockets of the process that the kernel gave an address of its own to (autobind, an
// abstract name), from /proc/net/unix: each is one more the kernel walks past when it binds
// another. -1 when the process cannot be read.
long autoboundSocketCount(pid_t pid);

// Unix sockets on the machine, as /proc/net/unix lists them.
long unixSocketCount();
// Of those, the ones no process but these holds: theirs, and those in flight in messages that
// nobody has received, which no process holds either. The rest of the machine's work does not
// move it, as long as what that work sends is received.
long unixSocketsOf(const std::vector<pid_t>& processes);

// Checks the condition every 10 ms until it holds or the limit has passed; its last answer.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// Raises this process's descriptor limit (hard and soft) to at least `wanted`, as far as
// it may; children started afterwards inherit it. Returns the soft limit now in force.
size_t raiseDescriptorLimit(size_t wanted);

// False under the sanitizers, whose allocator keeps what is freed for a while, to catch its
// use: memory figures say nothing then.
bool memoryIsReturned();

// The attacks run at the daemons' default limits (PONTREL_ATTACKS_AT_DEFAULTS=1, for the
// reliability report) rather than at small ones.
bool attacksAtDefaults();
// svcmgr's options for them: none at the defaults, else small limits.
std::vector<std::string> attackManagerOptions();

// Stands for a gid of the same number as the uid.
constexpr gid_t SAME_AS_UID = static_cast<gid_t>(-1);

// In a child: drops to the uid, the gid (by default of the same number) and no supplementary
// groups. False when that failed.
bool dropToUid(uid_t uid, gid_t gid = SAME_AS_UID);

// Runs fn in a forked child that has dropped to the uid (and the gid); fn's result is the
// child's exit status, which this returns (126 when privileges could not be dropped, -1 when
// the child did not end within 60 s). Nothing but fn's result leaves the child.
int runAsUid(uid_t uid, const std::function<int()>& fn, gid_t gid = SAME_AS_UID);

}  // namespace pontrel
