// Serves this process's services: registers them with the service manager, registers them
// again whenever a service manager comes back after going away, and runs the loop that
// answers their calls until it is stopped or the process gets SIGTERM or SIGINT.
#pragma once

#include <pontrel/Service.h>
#include <pontrel/platform/Visibility.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace pontrel {

// What each uid other than root may make the host hold, and what there is for them all; so
// that no caller can exhaust a service, whatever it sends. A uid gets at most its share of
// what remains (see docs/runtime.md); root is held only to the totals.
struct ServiceLimits {
    size_t connectionsPerUid = 256;
    // Bytes of messages that come in unfinished or wait to go out.
    size_t bytesPerUid = 16 << 20;
    size_t bytes = 256 << 20;
};

class PONTREL_API ServiceHost {
public:
    // Told, once run() has begun, whenever a service is registered again (after the service
    // manager came back, or after its registration ended while the service manager stayed):
    // STATUS_OK, or the status with which the service manager refused it. A refusal is asked again
    // later, and told again only when the answer changes.
    using RegistrationListener =
        std::function<void(const String16& name, const sp<Service>& service, int32_t status)>;

    // Readies the process to serve: SIGPIPE is ignored, the limit on open descriptors raised
    // as far as it goes, large buffers given back to the system when freed (mallopt), and
    // SIGTERM and SIGINT blocked for this thread and every thread it starts afterwards, to
    // end run() instead. So make it before any thread of your own, and make one per process.
    ServiceHost();
    // Ends the registering again, once a registration in progress is done, then lets go of
    // every service, connection, timer and posted task, and joins the threads for calls:
    // what the services hold is released before it returns. Not while run() runs.
    ~ServiceHost();
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    // Connects to the service manager at $SVCMGR_SOCKET (/run/svcmgr.sock when unset). STATUS_OK,
    // or why none answers there: NO_SERVICE_MANAGER when nothing accepts, ACCESS_DENIED when
    // this process may not open the socket, DEADLINE_PASSED when nothing took the connection
    // in time, or another failure of the system as its errno negated.
    [[nodiscard]] int32_t connect();
    // Registers the service under the name now, and from run() on again after every restart
    // of the service manager, whatever the answer was this time. Returns the service
    // manager's answer (STATUS_OK, NOT_PERMITTED, INVALID_VALUE for a bad name...), or PEER_GONE
    // when none is connected; run() then registers the service once one answers.
    [[nodiscard]] int32_t addService(const String16& name, const sp<Service>& service);
    // Runs on the host's registration thread, not the loop's.
    void setRegistrationListener(RegistrationListener listener);
    // For connections and messages from then on; the defaults hold until it is called. Safe
    // from any thread, at any time: while run() runs on another thread, they apply from the
    // loop's next turn.
    void setLimits(const ServiceLimits& limits);
    // How many threads run onTransact: 1 (the default), the thread that runs run(); more,
    // that many threads of their own beside it, each call on one of them, so that a slow call
    // holds up only its own caller. Each caller's calls still come one at a time, but a
    // service served so guards its own state. Before run().
    void setThreads(size_t threads);

    // The loop that run() runs, open to the program's own work. The calls below belong to
    // the loop's thread (a callback of theirs, or onTransact with one thread), or to any one
    // thread before run(); post() is safe from any thread.
    using LoopId = uint64_t;
    enum DescriptorEvents : uint32_t { READABLE = 1, WRITABLE = 2, HUNG_UP = 4 };
    // Runs fire once, on the loop, after the delay.
    [[nodiscard]] int32_t addTimer(std::chrono::milliseconds delay, std::function<void()> fire,
                                   LoopId* id = nullptr);
    // Does nothing for a timer that has fired.
    void cancelTimer(LoopId id);
    // Runs onEvents on the loop whenever the descriptor is READABLE or WRITABLE, as asked,
    // or HUNG_UP (always watched for). The descriptor stays the program's, open until it is
    // unwatched.
    [[nodiscard]] int32_t watchDescriptor(int fd, uint32_t events,
                                          std::function<void(uint32_t events)> onEvents,
                                          LoopId* id = nullptr);
    void unwatchDescriptor(LoopId id);
    // Runs the task on the loop after what it is doing now. Safe from any thread.
    void post(std::function<void()> task);

    // Serves calls on this thread until stop(), SIGTERM or SIGINT: STATUS_OK, or the negated errno
    // that ended the loop. The calls above belong before it, on the same thread.
    [[nodiscard]] int32_t run();
    // Makes run() return; at once if it is called before run(). Safe from any thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pontrel
