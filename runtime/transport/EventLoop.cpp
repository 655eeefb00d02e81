#include "EventLoop.h"

#include <sys/epoll.h>

#include "SystemCalls.h"

namespace pontrel {

class EventLoop::SignalReader final : public EventHandler {
public:
    SignalReader(UniqueFd fd, std::function<void(int)> onSignal)
        : fd_(std::move(fd)), onSignal_(std::move(onSignal)) {}
    ~SignalReader() = default;

    int fd() const { return fd_.get(); }
    void onEvents(uint32_t) override {
        for (int signal; (signal = readSignal(fd_.get())) > 0;) onSignal_(signal);
    }

private:
    UniqueFd fd_;
    std::function<void(int)> onSignal_;
};

class EventLoop::Timer final : public EventHandler {
public:
    explicit Timer(std::function<void()> fire) : fire_(std::move(fire)) {}
    ~Timer() = default;
    void onEvents(uint32_t) override {}
    void onDeadline() override { fire_(); }

private:
    std::function<void()> fire_;
};

EventLoop::EventLoop() {
    status_ = createEpoll(&epoll_);
    if (status_ == 0) status_ = createWakeCounter(&wake_);
    if (status_ == 0) {
        wakeId_ = nextId_++;
        status_ = controlEpoll(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), EPOLLIN, wakeId_);
    }
}

EventLoop::~EventLoop() = default;

int EventLoop::add(int fd, uint32_t events, EventHandler* handler, Id* id) {
    if (status_ != 0) return status_;
    Id next = nextId_++;
    if (int status = controlEpoll(epoll_.get(), EPOLL_CTL_ADD, fd, events, next); status != 0) {
        return status;
    }
    registrations_.emplace(next, Registration{fd, events, handler, false, {}});
    *id = next;
    return 0;
}

int EventLoop::setEvents(Id id, uint32_t events) {
    auto it = registrations_.find(id);
    if (it == registrations_.end()) return -ENOENT;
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
    timers_.erase(id);
}

int EventLoop::addTimer(Clock::time_point when, std::function<void()> fire, Id* id) {
    if (status_ != 0) return status_;
    auto timer = std::make_unique<Timer>(std::move(fire));
    Id next = nextId_++;
    registrations_.emplace(next, Registration{-1, 0, timer.get(), false, {}});
    timers_.emplace(next, std::move(timer));
    setDeadline(next, when);
    *id = next;
    return 0;
}

void EventLoop::setDeadline(Id id, Clock::time_point when) {
    auto it = registrations_.find(id);
    if (it == registrations_.end()) return;
    clearDeadline(id);
    it->second.hasDeadline = true;
    it->second.deadline = when;
    deadlines_.insert({when, id});
}

void EventLoop::clearDeadline(Id id) {
    auto it = registrations_.find(id);
    if (it == registrations_.end() || !it->second.hasDeadline) return;
    deadlines_.erase({it->second.deadline, id});
    it->second.hasDeadline = false;
}

bool EventLoop::hasDeadline(Id id) const {
    auto it = registrations_.find(id);
    return it != registrations_.end() && it->second.hasDeadline;
}

int EventLoop::watchSignals(const std::vector<int>& signals,
                            std::function<void(int signal)> onSignal) {
    UniqueFd fd;
    if (int status = createSignalReader(signals, &fd); status != 0) return status;
    auto reader = std::make_unique<SignalReader>(std::move(fd), std::move(onSignal));
    Id id;
    if (int status = add(reader->fd(), EPOLLIN, reader.get(), &id); status != 0) return status;
    signalReaders_.push_back(std::move(reader));
    return 0;
}

bool EventLoop::onOtherThread() const {
    return running_ && !onLoopThread();
}

int EventLoop::runOnLoop(std::function<int()> task) {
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
        anyPosted_ = true;
    }
    // The loop's own thread looks at the queue before it waits again.
    if (!onLoopThread()) (void)signalWakeCounter(wake_.get());
}

void EventLoop::runPosted() {
    if (!anyPosted_) return;
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(postedLock_);
        tasks.swap(posted_);
        anyPosted_ = false;
    }
    for (std::function<void()>& task : tasks) task();
}

int EventLoop::nextTimeout() {
    if (anyPosted_) return 0;
    if (deadlines_.empty()) return -1;
    auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(deadlines_.begin()->first - Clock::now());
    return wait.count() < 0 ? 0 : static_cast<int>(wait.count());
}

void EventLoop::expireDeadlines() {
    Clock::time_point now = Clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        Id id = deadlines_.begin()->second;
        deadlines_.erase(deadlines_.begin());
        auto it = registrations_.find(id);
        if (it == registrations_.end()) continue;
        it->second.hasDeadline = false;
        // A timer fires once and goes; it lives while it fires, which may remove it.
        auto timer = timers_.find(id);
        if (timer != timers_.end()) {
            std::unique_ptr<Timer> firing = std::move(timer->second);
            remove(id);
            firing->onDeadline();
            continue;
        }
        it->second.handler->onDeadline();
    }
}

int EventLoop::run() {
    {
        std::lock_guard<std::mutex> lock(runLock_);
        running_ = true;
        loopThread_ = std::this_thread::get_id();
    }
    runPosted();
    int result = status_;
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
            if (it != registrations_.end()) it->second.handler->onEvents(events[i].events);
        }
        expireDeadlines();
        if (batchEnd_) batchEnd_();
        runPosted();
    }
    stopping_ = false;
    std::lock_guard<std::mutex> lock(runLock_);
    running_ = false;
    loopThread_ = std::thread::id();
    return result;
}

void EventLoop::stop() {
    stopping_ = true;
    (void)signalWakeCounter(wake_.get());
}

}  // namespace pontrel
