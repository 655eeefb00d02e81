#include "WorkerPool.h"

namespace pontrel {

WorkerPool::WorkerPool(size_t threads) {
    for (size_t i = 0; i < threads; i++) threads_.emplace_back([this] { serve(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        work_.push_back(std::move(work));
    }
    ready_.notify_one();
}

void WorkerPool::serve() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> guard(lock_);
            ready_.wait(guard, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty()) return;
            work = std::move(work_.front());
            work_.pop_front();
        }
        work();
    }
}

}  // namespace pontrel
