// Threads that serve calls beside the loop: each takes the next transaction handed to it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pontrel {

class WorkerPool {
public:
    explicit WorkerPool(size_t threads);
    // Ends every thread once the work handed over before has run.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Safe from any thread.
    void submit(std::function<void()> work);

private:
    void serve();

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace pontrel
