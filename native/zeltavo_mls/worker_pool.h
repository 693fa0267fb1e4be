#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zeltavo::native {

// The library's own threads. Jobs run in any order on any worker; operations on one client are
// serialised by the client store's lock, not here.
class WorkerPool {
public:
    using Job = std::function<void()>;

    // Leaked singleton: it must not be torn down by static destruction while workers run.
    static WorkerPool& instance();

    // False once the pool was shut down; the job is then dropped.
    bool submit(Job job);
    // Finishes the running jobs, drops the queued ones and joins the workers. Idempotent.
    void shutdown();

private:
    WorkerPool() = default;
    void run();

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _queue;
    std::vector<std::thread> _threads;
    bool _stopped = false;
};

} // namespace zeltavo::native
