// Finding services, as a client. Each call connects to the service manager afresh, at
// $SVCMGR_SOCKET (/run/svcmgr.sock when unset), so that one that restarted is found; the
// references it gives are called with IBinder::sendTransaction. A ServiceWatch keeps one
// connection of its own.
#pragma once

#include <pontrel/platform/Errors.h>
#include <pontrel/platform/IBinder.h>
#include <pontrel/platform/String16.h>
#include <pontrel/platform/Visibility.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pontrel {

// Every call to another process ends by a deadline: sendTransaction on a reference,
// lookupService, serviceNames, and the connection to the service manager. A call whose
// deadline passes while it is sent or waits for its reply returns DEADLINE_PASSED and breaks
// the connection it used, so that a late reply is never taken for the answer to a later call;
// one whose deadline passes while it waits its turn behind another call on the same reference
// returns DEADLINE_PASSED and leaves the connection as it was. The deadline is PONTREL_TIMEOUT
// seconds from the environment (decimals allowed, 0 for none), 25 s when it is unset.

// While it lives, the calls this thread makes end within the timeout instead (zero: no
// deadline). Scopes nest; the innermost holds.
class PONTREL_API CallTimeout {
public:
    explicit CallTimeout(std::chrono::milliseconds timeout);
    ~CallTimeout();
    CallTimeout(const CallTimeout&) = delete;
    CallTimeout& operator=(const CallTimeout&) = delete;

private:
    std::optional<std::chrono::milliseconds> saved_;
};

// The process's timeout: PONTREL_TIMEOUT, read once, or 25 s.
PONTREL_API std::chrono::milliseconds defaultCallTimeout();

// A new reference to the service registered under the name: STATUS_OK, NO_SUCH_NAME when
// none is (or the service manager failed half-way), TRY_LATER when the service's host has as
// many references waiting to reach it as it may, or the caller has; NO_SERVICE_MANAGER when
// nothing accepts at the socket, ACCESS_DENIED when this process may not open it,
// DEADLINE_PASSED when the service manager does not answer in time, VERSION_MISMATCH when it
// speaks another version of the protocol.
[[nodiscard]] PONTREL_API int32_t lookupService(const String16& name, sp<IBinder>* service);
// Runs onDeath on the loop of ServiceHost::run once the host of the reference has gone, or its
// connection broke: STATUS_OK, or INVALID_VALUE for a reference to a service of this process
// or an empty onDeath. On the loop's thread, or any while the loop does not run, also
// INVALID_VALUE for a reference watched already, or the negated errno of a watch that could
// not start; from another thread while the loop runs, the watch starts there and such a
// failure is not told (no onDeath comes). The loop must run for onDeath to come.
[[nodiscard]] PONTREL_API int32_t watchDeath(const sp<IBinder>& reference,
                                             std::function<void()> onDeath);
// No onDeath comes for the reference after this, once the loop has taken it in.
PONTREL_API void unwatchDeath(const sp<IBinder>& reference);
// The registered names in ascending order of their UTF-16 units: STATUS_OK, or why not: as
// for lookupService's connection, PEER_GONE or BAD_MESSAGE for a service manager that failed
// half-way, TOO_LARGE past a million names; with the names of the pages before a page that
// failed.
[[nodiscard]] PONTREL_API int32_t serviceNames(std::vector<String16>* names);

// Waits until a service is registered under the name, for as long as this thread's call
// deadline allows (PONTREL_TIMEOUT, or a CallTimeout; none when it is 0), the whole wait
// counted as one call: STATUS_OK with a new reference to it, at once when it is registered
// already; DEADLINE_PASSED when the deadline passed first; otherwise why not, as for
// lookupService, or PEER_GONE when the service manager went meanwhile.
[[nodiscard]] PONTREL_API int32_t waitForService(const String16& name, sp<IBinder>* service);

// A change to the service manager's registry.
struct ServiceChange {
    enum Kind {
        // The name was registered, or bound again (by its owner's user, or by root).
        REGISTERED,
        // Its service went, or its host hung up.
        REMOVED,
    };
    Kind kind = REGISTERED;
    String16 name;
    // The name's owner, and the process that registered it, as the kernel reported them.
    uid_t uid = 0;
    pid_t pid = 0;
    std::chrono::system_clock::time_point when;
};

// The changes to the registry from the moment start() succeeds, read in the order they
// happened, over a connection to the service manager of its own. One thread at a time.
class PONTREL_API ServiceWatch {
public:
    ServiceWatch();
    ~ServiceWatch();
    ServiceWatch(const ServiceWatch&) = delete;
    ServiceWatch& operator=(const ServiceWatch&) = delete;

    // Connects; next() tells every change after this. STATUS_OK, or why not, as for
    // lookupService. Starting again begins anew.
    [[nodiscard]] int32_t start();
    // The changes after the last ones told, waiting up to `wait` (a minute at most) for the
    // first: STATUS_OK, with none when none came by then. *missed counts those that went by
    // untold: the service manager keeps only the last 1024, so a watch read more slowly than
    // the registry changes misses some. PEER_GONE when the service manager went (start
    // again), or another status, as for lookupService; the call's deadline is counted from
    // the end of the wait. INVALID_VALUE before start() succeeded.
    [[nodiscard]] int32_t next(std::chrono::milliseconds wait, std::vector<ServiceChange>* changes,
                               uint64_t* missed);

private:
    sp<IBinder> manager_;
    uint64_t position_ = 0;
};

}  // namespace pontrel
