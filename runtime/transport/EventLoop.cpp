/*
 * Runs one thread's epoll wait over descriptors, timers and deadlines, each known by an id taken
 * from one counter. Each pass hands ready events to their handlers, then fires the deadlines that
 * have passed, then runs tasks posted from any thread, then calls batchEnd_. A wake counter in the
 * epoll set ends a wait when a task is posted from another thread or stop is called. Every handler
 * and task runs through guarded, so what it throws is reported and the loop goes on.
 */
#include "EventLoop.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <string>

#include "SystemCalls.h"

namespace pontrel {

class EventLoop::SignalReader final : public EventHandler {
public:
    SignalReader(UniqueFd fd, std::function<void(int)> onSignal)
        : fd_(std::move(fd)), onSignal_(std::move(onSignal)) {}
    ~SignalReader() = default;

    int fd() const { return fd_.get(); }
    void onEvents(uint32_t) override {
        // Delivers every signal that can be read now, stopping when readSignal returns zero or an
        // error.
        for (int signal; (signal = readSignal(fd_.get())) > 0;) onSignal_(signal);
    }

private:
    UniqueFd fd_;
    std::function<void(int)> onSignal_;
};

// Stops the loop without taking the signal: pending, it ends every wait that looks at it.
class EventLoop::StopSignals final : public EventHandler {
public:
    StopSignals(EventLoop& loop, UniqueFd fd) : loop_(loop), fd_(std::move(fd)) {}
    ~StopSignals() = default;

    int fd() const { return fd_.get(); }
    bool pending() const { return peerReadable(fd_.get()); }
    void onEvents(uint32_t) override {
        // Level-triggered and never read, it would wake the loop for ever.
        loop_.remove(id);
        loop_.stop();
    }
    Id id = 0;

private:
    static bool peerReadable(int fd) {
        // A zero timeout: this only looks at whether a signal is pending, and never reads it.
        pollfd entry{fd, POLLIN, 0};
        return pollDescriptors({&entry, 1}, 0) > 0;
    }
    EventLoop& loop_;
    UniqueFd fd_;
};

// Registered with no descriptor, so only its deadline reaches it; onEvents never runs.
class EventLoop::Timer final : public EventHandler {
public:
    explicit Timer(std::function<void()> fire) : fire_(std::move(fire)) {}
    ~Timer() = default;
    void onEvents(uint32_t) override {}
    void onDeadline() override { fire_(); }

private:
    std::function<void()> fire_;
};

template <typename Call>
void EventLoop::guarded(EventHandler* handler, Call call) {
    // Neither an allocation that fails nor what a program's callback throws ends the loop,
    // and with it the process.
    try {
        call();
    } catch (const std::bad_alloc& failure) {
        // A bad_alloc goes first to the handler, which may deal with it itself; posted tasks have
        // no handler, so theirs is always reported.
        if (!handler || !handler->onOutOfMemory()) reportFailure(failure.what());
    } catch (const std::exception& failure) {
        reportFailure(failure.what());
    } catch (...) {
        reportFailure("something that is no std::exception");
    }
}

void EventLoop::reportFailure(const char* what) {
    if (failureReporter_) return failureReporter_(what);
    // Without a reporter, a line goes to standard error and a failed write is ignored.
    std::string line =
        std::string(program_invocation_short_name) + ": the loop caught " + what + "; it goes on\n";
    (void)writeAll(2, line);
}

// status_ keeps the first failure of setup; add and addTimer return it, so a loop that failed to
// set up registers nothing and run returns it at once.
EventLoop::EventLoop() {
    status_ = createEpoll(&epoll_);
    if (status_ == 0) status_ = createWakeCounter(&wake_);
    if (status_ == 0) {
        // The wake counter takes an id of its own, so its events are told apart from every
        // registration.
        wakeId_ = nextId_++;
        status_ = controlEpoll(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), EPOLLIN, wakeId_);
    }
}

EventLoop::~EventLoop() = default;

int EventLoop::add(int fd, uint32_t events, EventHandler* handler, Id* id) {
    if (status_ != 0) return status_;
    // The id is used up even when the add fails, so ids are never reused.
    Id next = nextId_++;
    if (int status = controlEpoll(epoll_.get(), EPOLL_CTL_ADD, fd, events, next); status != 0) {
        return status;
    }
    registrations_.emplace(next, Registration{fd, events, handler});
    *id = next;
    return 0;
}

int EventLoop::setEvents(Id id, uint32_t events) {
    auto it = registrations_.find(id);
    if (it == registrations_.end()) return -ENOENT;
    // Asking for the events already set makes no system call.
    if (it->second.events == events) return 0;
    int status = controlEpoll(epoll_.get(), EPOLL_CTL_MOD, it->second.fd, events, id);
    if (status == 0) it->second.events = events;
    return status;
}

void EventLoop::remove(Id id) {
    auto it = registrations_.find(id);
    if (it == registrations_.end()) return;
    clearDeadline(id);
    // Fails only when the descriptor was closed already, which removed it as well.
    if (it->second.fd >= 0) (void)controlEpoll(epoll_.get(), EPOLL_CTL_DEL, it->second.fd, 0, 0);
    registrations_.erase(it);
    // A timer's registration is its only owner, so removing it destroys the timer as well.
    timers_.erase(id);
}

// Unlike remove, this leaves the descriptor in the epoll set and leaves timers_ as it is; it is
// for a descriptor that closing takes out of the set.
void EventLoop::forget(Id id) {
    auto it = registrations_.find(id);
    if (it == registrations_.end()) return;
    clearDeadline(id);
    registrations_.erase(it);
}

int EventLoop::addTimer(Clock::time_point when, std::function<void()> fire, Id* id) {
    if (status_ != 0) return status_;
    auto timer = std::make_unique<Timer>(std::move(fire));
    Id next = nextId_++;
    // No descriptor (-1), so remove skips EPOLL_CTL_DEL for it.
    registrations_.emplace(next, Registration{-1, 0, timer.get()});
    timers_.emplace(next, std::move(timer));
    setDeadline(next, when);
    *id = next;
    return 0;
}

void EventLoop::setDeadline(Id id, Clock::time_point when) {
    auto it = registrations_.find(id);
    if (it == registrations_.end()) return;
    // The old entry must leave deadlines_ first, or it would fire as well.
    clearDeadline(id);
    // Moved one tick past NO_DEADLINE, so a deadline set at that moment is not taken for none.
    it->second.deadline = std::max(when, NO_DEADLINE + Clock::duration(1));
    deadlines_.insert({it->second.deadline, id});
}

void EventLoop::clearDeadline(Id id) {
    auto it = registrations_.find(id);
    if (it == registrations_.end() || !it->second.hasDeadline()) return;
    deadlines_.erase({it->second.deadline, id});
    it->second.deadline = NO_DEADLINE;
}

bool EventLoop::hasDeadline(Id id) const {
    auto it = registrations_.find(id);
    return it != registrations_.end() && it->second.hasDeadline();
}

int EventLoop::watchSignals(const std::vector<int>& signals,
                            std::function<void(int signal)> onSignal) {
    UniqueFd fd;
    if (int status = createSignalReader(signals, &fd); status != 0) return status;
    auto reader = std::make_unique<SignalReader>(std::move(fd), std::move(onSignal));
    Id id;
    // On failure the reader, and with it the signal descriptor, is destroyed here.
    if (int status = add(reader->fd(), EPOLLIN, reader.get(), &id); status != 0) return status;
    signalReaders_.push_back(std::move(reader));
    return 0;
}

int EventLoop::stopOnSignals(const std::vector<int>& signals, int* pending) {
    // Once is enough: the signals are blocked for good, and pending, end every wait.
    if (stopSignals_) {
        *pending = stopSignals_->fd();
        return 0;
    }
    UniqueFd fd;
    if (int status = createSignalReader(signals, &fd); status != 0) return status;
    auto stop = std::make_unique<StopSignals>(*this, std::move(fd));
    // The id goes into the handler, so that onEvents can remove its own registration.
    if (int status = add(stop->fd(), EPOLLIN, stop.get(), &stop->id); status != 0) return status;
    *pending = stop->fd();
    stopSignals_ = std::move(stop);
    return 0;
}

bool EventLoop::onOtherThread() const {
    return running_ && !onLoopThread();
}

int EventLoop::runOnLoop(std::function<int()> task) {
    // On the loop's thread, or while no loop runs, the task runs at once and its result is
    // returned; held runLock_ keeps run from starting or ending between the check and the call.
    if (onLoopThread()) return task();
    std::lock_guard<std::mutex> lock(runLock_);
    if (!onOtherThread()) return task();
    // Queued, a task's failure is its own to handle: the caller has gone on.
    post([task = std::move(task)] { (void)task(); });
    return 0;
}

void EventLoop::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(postedLock_);
        posted_.push_back(std::move(task));
        // anyPosted_ lets runPosted and nextTimeout skip taking the lock when nothing is posted.
        anyPosted_ = true;
    }
    // The loop's own thread looks at the queue before it waits again.
    if (!onLoopThread()) (void)signalWakeCounter(wake_.get());
}

void EventLoop::dropWork() {
    while (!timers_.empty()) remove(timers_.begin()->first);
    // What a dropped task holds may post more as it goes.
    for (;;) {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(postedLock_);
            tasks.swap(posted_);
            anyPosted_ = false;
        }
        // The swapped batch is destroyed at the end of each turn without running; whatever it
        // posts then is taken in the next turn, until a turn finds none.
        if (tasks.empty()) return;
    }
}

void EventLoop::runPosted() {
    if (!anyPosted_) return;
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(postedLock_);
        tasks.swap(posted_);
        anyPosted_ = false;
    }
    // Tasks posted while these run wait for the next batch.
    for (std::function<void()>& task : tasks) guarded(nullptr, [&] { task(); });
}

int EventLoop::nextTimeout() {
    // A task already posted makes the wait return at once instead of blocking.
    if (anyPosted_) return 0;
    if (deadlines_.empty()) return -1;
    // The one conversion the other waits use too: a far deadline is waited for in turns.
    return millisecondsLeft(deadlines_.begin()->first);
}

void EventLoop::expireDeadlines() {
    Clock::time_point now = Clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        Id id = deadlines_.begin()->second;
        // Taken off before the handler runs, so that the handler may set a new deadline.
        deadlines_.erase(deadlines_.begin());
        auto it = registrations_.find(id);
        // An id whose registration was removed is skipped.
        if (it == registrations_.end()) continue;
        it->second.deadline = NO_DEADLINE;
        // A timer fires once and goes; it lives while it fires, which may remove it.
        auto timer = timers_.find(id);
        if (timer != timers_.end()) {
            // Moved out first, so that the timer still exists while it fires after remove has
            // dropped it.
            std::unique_ptr<Timer> firing = std::move(timer->second);
            remove(id);
            guarded(firing.get(), [&] { firing->onDeadline(); });
            continue;
        }
        EventHandler* handler = it->second.handler;
        guarded(handler, [&] { handler->onDeadline(); });
    }
}

int EventLoop::run() {
    {
        std::lock_guard<std::mutex> lock(runLock_);
        running_ = true;
        loopThread_ = std::this_thread::get_id();
    }
    // Tasks posted and servers closed before run are dealt with before the first wait.
    runPosted();
    if (batchEnd_) batchEnd_();
    int result = status_;
    // A stop signal already pending ends run before it waits at all.
    if (stopSignals_ && stopSignals_->pending()) stopping_ = true;
    // At most 64 events per wait; any others come back from the next wait.
    epoll_event events[64];
    while (result == 0 && !stopping_) {
        int n = waitEpoll(epoll_.get(), events, nextTimeout());
        if (n < 0) {
            result = n;
            break;
        }
        for (int i = 0; i < n; i++) {
            Id id = events[i].data.u64;
            if (id == wakeId_) {
                // One that cannot be read stays readable, and is tried again next time.
                (void)drainWakeCounter(wake_.get());
                continue;
            }
            auto it = registrations_.find(id);
            // A registration removed by an earlier handler in the same batch gets none of its
            // events.
            if (it == registrations_.end()) continue;
            EventHandler* handler = it->second.handler;
            guarded(handler, [&] { handler->onEvents(events[i].events); });
        }
        expireDeadlines();
        runPosted();
        // After the posted tasks too: what they close goes now, not after the next event,
        // which may never come.
        if (batchEnd_) batchEnd_();
    }
    // Cleared so that the next run waits again after a stop.
    stopping_ = false;
    std::lock_guard<std::mutex> lock(runLock_);
    running_ = false;
    loopThread_ = std::thread::id();
    return result;
}

void EventLoop::stop() {
    // The wake counter ends a wait already in progress, so the loop sees stopping_ at once.
    stopping_ = true;
    (void)signalWakeCounter(wake_.get());
}

}  // namespace pontrel
