// Threads that serve calls beside the loop. Calls wait in one queue per uid, and the threads
// take them from the uids in turn, so that one uid's many calls never delay another's; a
// call whose caller has gone is dropped from its queue, and what it held with it. With two
// threads or more, no uid runs on all of them at once: one is always free for another uid.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace pontrel {

class WorkerPool {
public:
    // Told of what a call threw past its own catching (an allocation that failed, say).
    using FailureReporter = std::function<void(const char* what)>;

    explicit WorkerPool(size_t threads, FailureReporter reporter = nullptr);
    // Ends every thread once the calls running now have run; those still waiting are dropped.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Safe from any thread: the work waits in the uid's queue, on behalf of `owner` (the
    // connection it came on), until a thread takes it.
    void submit(uid_t uid, const void* owner, std::function<void()> work);
    // Drops the owner's waiting work, and with it whatever that work holds.
    void cancel(const void* owner);
    // Calls waiting, for tests and whoever reports.
    size_t waiting() const;

private:
    struct Work {
        const void* owner;
        std::function<void()> run;
    };
    void serve();
    // The first uid in turn that may run one more call now, or turns_.end().
    std::deque<uid_t>::iterator nextTurn();

    FailureReporter reporter_;
    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::map<uid_t, std::deque<Work>> queues_;
    // The uids with work, in the order they are served next.
    std::deque<uid_t> turns_;
    // Calls running now, per uid, and how many one uid may run at once.
    std::map<uid_t, size_t> running_;
    size_t perUid_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace pontrel
