#include "thread_exit.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QThreadPool>

namespace zeltavo::test {

namespace {

// How many of the process's threads are pool or database threads, by the names Qt gives its
// pools' threads and the database worker takes.
int endingThreadCount() {
    static const QByteArray pooled = QByteArrayLiteral("Thread (pooled)");
    static const QByteArray database = QByteArrayLiteral("database");
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly))
            continue; // ended while listed
        const QByteArray name = comm.readAll().trimmed();
        if (name == pooled || name == database)
            ++count;
    }
    return count;
}

} // namespace

void awaitEndedThreads(std::chrono::milliseconds settled, std::chrono::milliseconds cap) {
    // Waits for the pool's work, then ends its threads and waits for them to finish.
    QThreadPool::globalInstance()->waitForDone();
    const QDeadlineTimer deadline(cap);
    int count = endingThreadCount();
    QDeadlineTimer unchanged(settled);
    while (count > 0 && !unchanged.hasExpired() && !deadline.hasExpired()) {
        QThread::usleep(500);
        const int now = endingThreadCount();
        if (now != count)
            unchanged.setRemainingTime(settled);
        count = now;
    }
}

} // namespace zeltavo::test
