// One epoll loop. Descriptors are watched for their handlers, each registration may have one
// deadline, other threads hand work to the loop's thread, and signals arrive as events.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "UniqueFd.h"

namespace pontrel {

class EventHandler {
public:
    // The descriptor's epoll events.
    virtual void onEvents(uint32_t events) = 0;
    // The deadline set for this registration has passed; it is cleared.
    virtual void onDeadline() {}
    // An allocation failed while it handled an event: what it was doing is given up (a
    // connection drops itself, say). True when it has dealt with it; otherwise the loop
    // reports it and goes on.
    virtual bool onOutOfMemory() { return false; }

protected:
    ~EventHandler() = default;
};

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Id = uint64_t;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The calls below up to runOnLoop belong to the loop's thread, or to any one thread while
    // none runs the loop. A handler must stay alive until it is removed.
    [[nodiscard]] int add(int fd, uint32_t events, EventHandler* handler, Id* id);
    // Does nothing when the events are those already set.
    [[nodiscard]] int setEvents(Id id, uint32_t events);
    // No event or deadline reaches the handler afterwards, also none of the batch in progress.
    void remove(Id id);
    // The same for a descriptor that is closed before the loop waits again, which takes it
    // out of the kernel's interest list by itself.
    void forget(Id id);
    void setDeadline(Id id, Clock::time_point when);
    void clearDeadline(Id id);
    bool hasDeadline(Id id) const;
    bool isTimer(Id id) const { return timers_.count(id) > 0; }
    // Runs fire once, in the loop, at the moment (or as soon after as the loop gets to it);
    // removing the id first cancels it.
    [[nodiscard]] int addTimer(Clock::time_point when, std::function<void()> fire, Id* id);
    // Signals that stop being delivered and arrive here instead, for onSignal in the loop.
    [[nodiscard]] int watchSignals(const std::vector<int>& signals,
                                   std::function<void(int signal)> onSignal);
    // Signals that stop the loop, and stay pending once one has come: *pending is a
    // descriptor that is readable from then on, for waits elsewhere to end by. run() returns
    // at once while one is pending.
    [[nodiscard]] int stopOnSignals(const std::vector<int>& signals, int* pending);

    // Runs after every batch of events and the posted tasks that follow it; one for the loop.
    void setBatchEnd(std::function<void()> batchEnd) { batchEnd_ = std::move(batchEnd); }
    // Told of what a handler, a timer or a posted task threw, which the loop catches and goes
    // on: one line on standard error unless set.
    void setFailureReporter(std::function<void(const char* what)> reporter) {
        failureReporter_ = std::move(reporter);
    }

    // Safe from any thread. Runs the task at once when no other thread runs the loop, and
    // returns its status; otherwise the loop's thread runs it after its current batch of
    // events, and this returns 0.
    [[nodiscard]] int runOnLoop(std::function<int()> task);
    // Safe from any thread: the loop's thread runs the task after its current batch.
    void post(std::function<void()> task);
    // Drops every timer and every posted task that has not run, while no thread runs the loop.
    void dropWork();
    // True on the thread that runs the loop, while it runs it.
    bool onLoopThread() const { return std::this_thread::get_id() == loopThread_.load(); }
    // True where the calls that belong to the loop's thread may be made: on it, or on any
    // thread while no thread runs the loop.
    bool mayCallFromThisThread() const {
        std::thread::id running = loopThread_.load();
        return running == std::thread::id() || running == std::this_thread::get_id();
    }

    // Serves events until stop(). Returns 0, or the error that ended the wait.
    [[nodiscard]] int run();
    // Makes run() return. Safe from any thread and from signal handlers.
    void stop();

private:
    // The earliest moment the clock can tell stands for no deadline, so that a registration
    // takes no more than it needs: a deadline set for then is one a tick later, as long past.
    static constexpr Clock::time_point NO_DEADLINE = Clock::time_point::min();
    struct Registration {
        int fd = -1;
        uint32_t events = 0;
        EventHandler* handler = nullptr;
        Clock::time_point deadline = NO_DEADLINE;
        bool hasDeadline() const { return deadline != NO_DEADLINE; }
    };
    class SignalReader;
    class StopSignals;
    class Timer;

    int nextTimeout();
    void expireDeadlines();
    // Runs the call; what it throws is the handler's to deal with, or reported.
    template <typename Call>
    void guarded(EventHandler* handler, Call call);
    void reportFailure(const char* what);
    void runPosted();
    bool onOtherThread() const;

    UniqueFd epoll_;
    int status_ = 0;
    Id nextId_ = 1;
    std::unordered_map<Id, Registration> registrations_;
    std::set<std::pair<Clock::time_point, Id>> deadlines_;
    std::vector<std::unique_ptr<SignalReader>> signalReaders_;
    std::unique_ptr<StopSignals> stopSignals_;
    std::unordered_map<Id, std::unique_ptr<Timer>> timers_;
    std::function<void()> batchEnd_;
    std::function<void(const char*)> failureReporter_;

    // Wakes the loop for posted tasks and stop().
    UniqueFd wake_;
    Id wakeId_ = 0;
    std::mutex postedLock_;
    std::vector<std::function<void()>> posted_;
    // Set with posted_ under its lock; read without it, so that an idle batch takes no lock.
    std::atomic<bool> anyPosted_{false};
    // Held while run() starts or ends and while runOnLoop runs a task at once, so that no
    // task runs beside a loop that has just started.
    std::mutex runLock_;
    bool running_ = false;
    std::atomic<std::thread::id> loopThread_;
    std::atomic<bool> stopping_{false};
};

}  // namespace pontrel
