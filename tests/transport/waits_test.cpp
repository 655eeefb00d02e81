// Waits that end when they should: neither a signal nor a deadline passed already cuts one
// short or makes it last for ever.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "EventLoop.h"
#include "Socket.h"
#include "SystemCalls.h"
#include "WireLimits.h"

using namespace pontrel;

namespace {

using namespace std::chrono_literals;

void interrupted(int) {}

// A signal whose handler does not restart what it interrupts: the wait goes on all the same,
// and ends with what it waited for.
TEST(Waits, ASignalInterruptsNoWait) {
    struct sigaction handler {};
    handler.sa_handler = interrupted;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &previous), 0);
    UniqueFd receiving;
    UniqueFd sending;
    ASSERT_EQ(makeSocketPair(&receiving, &sending), 0);
    pthread_t waiter = ::pthread_self();
    std::thread interrupter([&] {
        for (int i = 0; i < 10; i++) {
            std::this_thread::sleep_for(10ms);
            ::pthread_kill(waiter, SIGUSR1);
        }
        const uint8_t byte[] = {7};
        EXPECT_EQ(sendPacket(sending.get(), {byte, {}, {}}, false), 1);
    });
    std::vector<uint8_t> buffer(MAX_PACKET_SIZE);
    ReceivedPacket packet;
    Deadline deadline = std::chrono::steady_clock::now() + 10s;
    EXPECT_EQ(receivePacketBy(receiving.get(), buffer, deadline, &packet), 1);
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
}

// A timer whose moment has passed before the loop waits fires at once.
TEST(Waits, ATimerDueAlreadyFiresAtOnce) {
    EventLoop loop;
    std::atomic<bool> fired{false};
    EventLoop::Id id;
    ASSERT_EQ(loop.addTimer(
                  EventLoop::Clock::now() - 1s,
                  [&] {
                      fired = true;
                      loop.stop();
                  },
                  &id),
              0);
    std::thread running([&] { EXPECT_EQ(loop.run(), 0); });
    for (int i = 0; i < 500 && !fired; i++) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fired);
    if (!fired) loop.stop();
    running.join();
}

}  // namespace
