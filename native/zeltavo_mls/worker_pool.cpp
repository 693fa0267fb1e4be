/*
 * Runs submitted jobs on a small set of threads that the first submit starts. submit queues a job
 * and wakes one worker, run takes jobs from the front and calls them with the lock released, and
 * shutdown sets the stop flag that ends both. One mutex guards the queue, the thread list and the
 * flag.
 */
#include "worker_pool.h"

#include <algorithm>

namespace zeltavo::native {

WorkerPool& WorkerPool::instance() {
    static auto* pool = new WorkerPool;
    return *pool;
}

bool WorkerPool::submit(Job job) {
    {
        std::lock_guard lock(_mutex);
        if (_stopped)
            return false;
        if (_threads.empty()) {
            // hardware_concurrency may answer 0 when the count is unknown; the clamp then gives 2
            // threads, and 16 cores give 8.
            const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
            for (unsigned i = 0; i < count; ++i)
                _threads.emplace_back([this] { run(); });
        }
        _queue.push_back(std::move(job));
    }
    _wake.notify_one();
    return true;
}

void WorkerPool::shutdown() {
    std::vector<std::thread> threads;
    std::deque<Job> dropped;
    {
        std::lock_guard lock(_mutex);
        _stopped = true;
        // Taken out under the lock but joined after it is released, since a worker needs the mutex
        // to see the flag and return.
        threads.swap(_threads);
        dropped.swap(_queue);
    }
    _wake.notify_all();
    // A job may itself call shutdown: a thread cannot join itself, so that worker is detached
    // instead.
    for (std::thread& t : threads)
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
        else if (t.joinable())
            t.detach();
    // Dropped jobs free their argument buffers in their destructors.
    dropped.clear();
}

void WorkerPool::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopped || !_queue.empty(); });
            // The stop flag is tested before the queue, so a worker leaves even when jobs are
            // still waiting.
            if (_stopped)
                return;
            job = std::move(_queue.front());
            _queue.pop_front();
        }
        job();
    }
}

} // namespace zeltavo::native
