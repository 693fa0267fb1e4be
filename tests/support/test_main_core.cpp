#include "thread_exit.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// Unit and integration tests need an event loop but no display.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Objects released with deleteLater (a database channel whose worker may still be opening
    // the file) must be gone before static destructors run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    zeltavo::test::awaitEndedThreads();
    return result;
}
