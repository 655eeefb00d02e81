#include <gtest/gtest.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "EventLoop.h"
#include "Socket.h"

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
