#include "data/db/db_worker.h"

namespace zeltavo {

DbWorker::DbWorker(Opener opener) : _opener(std::move(opener)) {
    setObjectName(QStringLiteral("database"));
}

DbWorker::~DbWorker() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_one();
    wait();
}

void DbWorker::post(Job job) {
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(std::move(job));
    }
    _wake.notify_one();
}

SqliteConnection& DbWorker::connection() {
    if (_openError)
        std::rethrow_exception(_openError);
    return *_connection;
}

void DbWorker::run() {
    try {
        _connection = _opener();
    } catch (...) {
        // Nothing may escape the worker thread: every job rethrows it instead.
        _openError = std::current_exception();
    }
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [&] { return _stopping || !_jobs.empty(); });
            if (_jobs.empty())
                break;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        job(); // jobs catch their own errors
    }
    _connection.reset();
}

} // namespace zeltavo
