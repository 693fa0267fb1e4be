// Ending the pool's and the database's threads before the process exits: they are seen while
// they live, and none is left once the wait returns, so no thread-local clean-up runs beside the
// static destructors.
#include "platform/thread_exit.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>

using namespace zeltavo;

TEST(ThreadExit, PoolAndDatabaseThreadsAreSeenThenGoneOnceWaitedFor) {
    // Three pool threads at once: each holds until all three have started.
    QSemaphore started;
    for (int i = 0; i < 3; ++i)
        QThreadPool::globalInstance()->start([&started] {
            started.release();
            started.acquire(3);
            started.release(3);
        });
    started.acquire(3);
    started.release(3);
    // A finished database worker, whose wait has returned but whose system thread may still end.
    QThread worker;
    worker.setObjectName(QStringLiteral("database"));
    worker.start();
    worker.quit();
    worker.wait();
    EXPECT_GE(endingThreadCount(), 3) << "the idle pool threads are counted";

    awaitEndedThreads(std::chrono::seconds(5));
    EXPECT_EQ(endingThreadCount(), 0);

    // The pool still takes work afterwards.
    std::atomic<bool> ran = false;
    QThreadPool::globalInstance()->start([&ran] { ran = true; });
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(ran);
}
