#include "platform/thread_exit.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QThreadPool>

namespace zeltavo {

int endingThreadCount() {
    // The names Qt gives the system threads of its pool and that the database worker takes.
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

void awaitEndedThreads(std::chrono::milliseconds cap) {
    // Waits for the pool's work, then ends its threads and waits for them to finish.
    QThreadPool::globalInstance()->waitForDone();
    const QDeadlineTimer deadline(cap);
    while (endingThreadCount() > 0 && !deadline.hasExpired())
        QThread::usleep(500);
}

} // namespace zeltavo
