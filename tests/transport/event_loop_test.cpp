#include <gtest/gtest.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EventLoop.h"
#include "Socket.h"
#include "SystemCalls.h"

using namespace pontrel;

namespace {

using namespace std::chrono_literals;

// Counts what reaches it; may remove another registration when it is called.
class Recorder : public EventHandler {
public:
    explicit Recorder(EventLoop& loop) : loop_(loop) {}
    void onEvents(uint32_t) override {
        events++;
        if (victim) loop_.remove(*victim);
        if (stopAfter && events >= stopAfter) loop_.stop();
    }
    void onDeadline() override {
        deadlines++;
        loop_.stop();
    }
    int events = 0;
    int deadlines = 0;
    int stopAfter = 0;
    const EventLoop::Id* victim = nullptr;

private:
    EventLoop& loop_;
};

struct Pair {
    Pair() { EXPECT_EQ(makeSocketPair(&a, &b), 0); }
    void makeReadable() { ASSERT_EQ(::write(b.get(), "x", 1), 1); }
    UniqueFd a;
    UniqueFd b;
};

TEST(EventLoop, AHandlerRemovedInTheBatchHearsNothingMore) {
    EventLoop loop;
    Pair first;
    Pair second;
    Recorder one(loop);
    Recorder two(loop);
    EventLoop::Id idOne;
    EventLoop::Id idTwo;
    ASSERT_EQ(loop.add(first.a.get(), EPOLLIN, &one, &idOne), 0);
    ASSERT_EQ(loop.add(second.a.get(), EPOLLIN, &two, &idTwo), 0);
    // Whichever runs first removes the other: only one of them ever hears of its event.
    one.victim = &idTwo;
    two.victim = &idOne;
    one.stopAfter = two.stopAfter = 1;
    first.makeReadable();
    second.makeReadable();
    loop.setDeadline(idOne, EventLoop::Clock::now() + 5s);
    ASSERT_EQ(loop.run(), 0);
    EXPECT_EQ(one.events + two.events, 1);
    // Out of the kernel's interest list too: the descriptor, still open, may come back.
    Pair& gone = one.events == 1 ? second : first;
    EventLoop::Id again;
    EXPECT_EQ(loop.add(gone.a.get(), EPOLLIN, &one, &again), 0);
}

TEST(EventLoop, DeadlinesFireOnceAndCanBeCleared) {
    EventLoop loop;
    Pair pair;
    Recorder cleared(loop);
    Recorder armed(loop);
    EventLoop::Id clearedId;
    EventLoop::Id armedId;
    ASSERT_EQ(loop.add(pair.a.get(), EPOLLIN, &cleared, &clearedId), 0);
    ASSERT_EQ(loop.add(pair.b.get(), EPOLLIN, &armed, &armedId), 0);
    loop.setDeadline(clearedId, EventLoop::Clock::now() + 10ms);
    loop.clearDeadline(clearedId);
    loop.setDeadline(armedId, EventLoop::Clock::now() + 30ms);
    EXPECT_TRUE(loop.hasDeadline(armedId));
    ASSERT_EQ(loop.run(), 0);
    EXPECT_EQ(armed.deadlines, 1);
    EXPECT_EQ(cleared.deadlines, 0);
    EXPECT_FALSE(loop.hasDeadline(armedId));
    // A timer goes once it has fired: nothing is left of it to arm again.
    EventLoop::Id timer;
    ASSERT_EQ(loop.addTimer(
                  EventLoop::Clock::now(), [&] { loop.stop(); }, &timer),
              0);
    ASSERT_EQ(loop.run(), 0);
    loop.setDeadline(timer, EventLoop::Clock::now());
    EXPECT_FALSE(loop.hasDeadline(timer));
}

TEST(EventLoop, OtherThreadsHandWorkToTheLoopsThread) {
    EventLoop loop;
    std::thread::id ran;
    // With no loop running, the work runs at once, on the caller's thread.
    EXPECT_EQ(loop.runOnLoop([&] {
        ran = std::this_thread::get_id();
        return 7;
    }),
              7);
    EXPECT_EQ(ran, std::this_thread::get_id());

    std::promise<void> started;
    loop.post([&] { started.set_value(); });
    std::thread::id loopThread;
    std::thread runner([&] {
        loopThread = std::this_thread::get_id();
        EXPECT_EQ(loop.run(), 0);
    });
    started.get_future().wait();
    // Now it is queued, and runs on the loop's thread.
    std::promise<void> done;
    EXPECT_EQ(loop.runOnLoop([&] {
        ran = std::this_thread::get_id();
        done.set_value();
        return 7;
    }),
              0);
    done.get_future().wait();
    loop.stop();
    runner.join();
    EXPECT_EQ(ran, loopThread);
}

// What a posted task, a timer or a handler throws is caught and reported, and the loop goes
// on; a handler that deals with a failed allocation itself is not reported.
TEST(EventLoop, WhatCallbacksThrowIsCaughtAndTheLoopGoesOn) {
    EventLoop loop;
    std::vector<std::string> reported;
    loop.setFailureReporter([&](const char* what) { reported.emplace_back(what); });
    struct Thrower : EventHandler {
        void onEvents(uint32_t) override { throw std::bad_alloc(); }
        bool onOutOfMemory() override { return dealt = true; }
        bool dealt = false;
    } thrower;
    Pair pair;
    EventLoop::Id id;
    ASSERT_EQ(loop.add(pair.a.get(), EPOLLOUT, &thrower, &id), 0);
    loop.post([] { throw std::bad_alloc(); });
    loop.post([] { throw std::runtime_error("posted"); });
    EventLoop::Id timer;
    ASSERT_EQ(loop.addTimer(
                  EventLoop::Clock::now(), [] { throw 7; }, &timer),
              0);
    bool later = false;
    ASSERT_EQ(loop.addTimer(
                  EventLoop::Clock::now() + 20ms,
                  [&] {
                      later = true;
                      loop.stop();
                  },
                  &timer),
              0);
    ASSERT_EQ(loop.run(), 0);
    loop.remove(id);
    EXPECT_TRUE(later);
    EXPECT_TRUE(thrower.dealt);
    EXPECT_EQ(reported, (std::vector<std::string>{"std::bad_alloc", "posted",
                                                  "something that is no std::exception"}));
}

// A stop signal ends the loop and stays pending, so that every wait that looks at it ends too,
// also after the loop has stopped, and a run that starts then returns at once.
TEST(EventLoop, AStopSignalStaysPendingForEveryWait) {
    EventLoop loop;
    int pending = -1;
    ASSERT_EQ(loop.stopOnSignals({SIGUSR2}, &pending), 0);
    EventLoop::Id timer;
    ASSERT_EQ(loop.addTimer(
                  EventLoop::Clock::now() + 10ms, [] { (void)::raise(SIGUSR2); }, &timer),
              0);
    ASSERT_EQ(loop.run(), 0);
    Pair pair;
    EXPECT_EQ(waitForDescriptor(pair.a.get(), POLLIN, std::nullopt, pending), -ECANCELED);
    EXPECT_EQ(waitForDescriptor(pair.a.get(), POLLOUT, std::nullopt, pending), 0);
    EXPECT_EQ(loop.run(), 0);
}

TEST(EventLoop, SignalsArriveAsEvents) {
    EventLoop loop;
    int seen = 0;
    ASSERT_EQ(loop.watchSignals({SIGUSR1},
                                [&](int signal) {
                                    seen = signal;
                                    loop.stop();
                                }),
              0);
    ASSERT_EQ(::raise(SIGUSR1), 0);
    ASSERT_EQ(loop.run(), 0);
    EXPECT_EQ(seen, SIGUSR1);
}

}  // namespace
