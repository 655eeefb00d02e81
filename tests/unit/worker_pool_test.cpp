#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Charge.h"
#include "ProcessInfo.h"
#include "WorkerPool.h"

using namespace pontrel;

namespace {

// One thread, held until released, so that what is submitted meanwhile waits in the queues.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> guard(lock_);
        opened_.wait(guard, [this] { return open_; });
    }
    void open() {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(WorkerPool, UidsAreServedInTurnAndWorkOfAGoneCallerIsDroppedWithItsCharge) {
    std::vector<std::string> reported;
    std::mutex lock;
    std::vector<int> order;
    auto accounts = std::make_shared<UidAccounts>(UidQuotas{}, PoolCapacity{1000, 1 << 30, 0, 0});
    Gate gate;
    {
        WorkerPool pool(1, [&](const char* what) {
            std::lock_guard<std::mutex> guard(lock);
            reported.emplace_back(what);
        });
        pool.submit(0, nullptr, [&] { gate.wait(); });
        ASSERT_TRUE(eventually([&] { return pool.waiting() == 0; }));
        auto record = [&](int which) {
            return [&, which] {
                std::lock_guard<std::mutex> guard(lock);
                order.push_back(which);
            };
        };
        // One uid's many calls, then another's: the other's is not served last.
        int owner = 0;
        for (int i = 1; i <= 3; i++) pool.submit(1000, &owner, record(i));
        pool.submit(2000, nullptr, record(9));
        pool.submit(2000, nullptr, [] { throw std::bad_alloc(); });
        // What a call of a gone caller held goes when it is dropped, not when a thread gets
        // to it.
        int gone = 0;
        auto held = std::make_shared<Charge>(
            std::move(*Charge::take(accounts, 3000, Resource::BYTES, 100)));
        pool.submit(3000, &gone, [held] {});
        held.reset();
        EXPECT_EQ(pool.waiting(), 6u);
        pool.cancel(&gone);
        EXPECT_EQ(pool.waiting(), 5u);
        EXPECT_EQ(accounts->held(3000, Resource::BYTES), 0u);
        gate.open();
        ASSERT_TRUE(eventually([&] { return pool.waiting() == 0; }));
    }
    EXPECT_EQ(order, (std::vector<int>{1, 9, 2, 3}));
    EXPECT_EQ(reported, (std::vector<std::string>{"std::bad_alloc"}));
}

// However many calls one uid has waiting, it runs on all threads but one, so that another
// uid's call is taken at once; alone on one thread, a uid still runs.
TEST(WorkerPool, NoUidRunsOnEveryThreadAtOnce) {
    for (size_t threads : {1u, 3u}) {
        Gate gate;
        std::atomic<size_t> started{0};
        std::atomic<bool> otherRan{false};
        {
            WorkerPool pool(threads);
            for (size_t i = 0; i < threads + 2; i++) {
                pool.submit(1000, nullptr, [&] {
                    started++;
                    gate.wait();
                });
            }
            pool.submit(2000, nullptr, [&] { otherRan = true; });
            const size_t busy = threads > 1 ? threads - 1 : 1;
            EXPECT_TRUE(eventually([&] { return started == busy; })) << threads;
            if (threads > 1) {
                EXPECT_TRUE(eventually([&] { return otherRan.load(); })) << threads;
                EXPECT_EQ(started, busy) << threads;
            }
            gate.open();
            EXPECT_TRUE(eventually([&] { return started == threads + 2 && otherRan; })) << threads;
        }
    }
}

}  // namespace
