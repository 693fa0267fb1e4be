#include "data/db/db_worker.h"

#include <sqlite3.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
    bool worked = true; // the opening read the schema into the cache
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            const auto ready = [&] { return _stopping || !_jobs.empty(); };
            if (worked && !_wake.wait_for(lock, restAfter, ready)) {
                worked = false;
                lock.unlock();
                rest();
                lock.lock();
            }
            _wake.wait(lock, ready);
            if (_jobs.empty())
                break;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        job(); // jobs catch their own errors
        worked = true;
    }
    _connection.reset();
}

void DbWorker::rest() {
    // At rest the cached pages only hold memory: a later query reads them again from the file,
    // which the system keeps cached. What the process freed, here and on its other threads, goes
    // back to the system rather than waiting in the allocator.
    if (_connection)
        sqlite3_db_release_memory(_connection->handle());
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace zeltavo
