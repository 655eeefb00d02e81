#include "WorkerPool.h"

#include <algorithm>
#include <exception>
#include <new>

namespace pontrel {

WorkerPool::WorkerPool(size_t threads, FailureReporter reporter)
    : reporter_(std::move(reporter)), perUid_(threads > 1 ? threads - 1 : 1) {
    for (size_t i = 0; i < threads; i++) threads_.emplace_back([this] { serve(); });
}

WorkerPool::~WorkerPool() {
    std::map<uid_t, std::deque<Work>> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        dropped.swap(queues_);
        turns_.clear();
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::submit(uid_t uid, const void* owner, std::function<void()> work) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::deque<Work>& queue = queues_[uid];
        if (queue.empty()) turns_.push_back(uid);
        queue.push_back(Work{owner, std::move(work)});
    }
    ready_.notify_one();
}

void WorkerPool::cancel(const void* owner) {
    // Destroyed after the lock is let go: what the work holds may take locks of its own.
    std::vector<Work> dropped;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = queues_.begin(); it != queues_.end();) {
        std::deque<Work>& queue = it->second;
        auto gone = std::stable_partition(
            queue.begin(), queue.end(), [owner](const Work& work) { return work.owner != owner; });
        for (auto moved = gone; moved != queue.end(); ++moved) dropped.push_back(std::move(*moved));
        queue.erase(gone, queue.end());
        if (queue.empty()) {
            turns_.erase(std::remove(turns_.begin(), turns_.end(), it->first), turns_.end());
            it = queues_.erase(it);
        } else {
            ++it;
        }
    }
}

size_t WorkerPool::waiting() const {
    std::lock_guard<std::mutex> guard(lock_);
    size_t count = 0;
    for (const auto& [uid, queue] : queues_) count += queue.size();
    return count;
}

void WorkerPool::serve() {
    for (;;) {
        Work work;
        uid_t uid;
        {
            std::unique_lock<std::mutex> guard(lock_);
            ready_.wait(guard, [this] { return stopping_ || nextTurn() != turns_.end(); });
            if (stopping_) return;
            auto turn = nextTurn();
            uid = *turn;
            turns_.erase(turn);
            running_[uid]++;
            auto it = queues_.find(uid);
            work = std::move(it->second.front());
            it->second.pop_front();
            // Back in line behind the others, if it has more.
            if (it->second.empty()) {
                queues_.erase(it);
            } else {
                turns_.push_back(uid);
            }
        }
        // Neither an allocation that fails nor anything else a call lets out ends the thread,
        // and with it the process.
        try {
            work.run();
        } catch (const std::exception& failure) {
            if (reporter_) reporter_(failure.what());
        } catch (...) {
            if (reporter_) reporter_("something that is no std::exception");
        }
        // Destroyed before the uid's thread is counted free, with what it holds.
        work = Work{};
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (--running_[uid] == 0) running_.erase(uid);
        }
        // A thread may wait for this uid's turn.
        ready_.notify_all();
    }
}

std::deque<uid_t>::iterator WorkerPool::nextTurn() {
    return std::find_if(turns_.begin(), turns_.end(), [this](uid_t uid) {
        auto running = running_.find(uid);
        return running == running_.end() || running->second < perUid_;
    });
}

}  // namespace pontrel
