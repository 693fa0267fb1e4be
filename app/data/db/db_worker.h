#pragma once

#include "data/db/sqlite_connection.h"

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace zeltavo {

// The one thread that owns the database connection. Jobs run in the order they were posted;
// the connection is opened (and the schema brought up to date) by the first thing the thread
// does, and closed by the last. Once the queue has stayed empty for `restAfter` after some work,
// the connection gives back its page cache and the process the heap it freed.
class DbWorker : public QThread {
public:
    using Opener = std::function<std::unique_ptr<SqliteConnection>()>;
    using Job = std::function<void()>;

    static constexpr std::chrono::milliseconds restAfter{1000};

    explicit DbWorker(Opener opener);
    ~DbWorker() override; // finishes the queued jobs, then closes the connection

    // Queues a job; safe from any thread.
    void post(Job job);

    // The connection, for jobs only (worker thread). Throws the opening's error, every time,
    // when the file could not be opened or upgraded.
    SqliteConnection& connection();

protected:
    void run() override;

private:
    void rest();

    Opener _opener;
    std::unique_ptr<SqliteConnection> _connection;
    std::exception_ptr _openError;

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _jobs;
    bool _stopping = false;
};

} // namespace zeltavo
