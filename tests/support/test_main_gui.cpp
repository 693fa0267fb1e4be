#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

// UI tests run under a (virtual) display. Listing the tests needs none, so that
// test discovery works without one.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    std::unique_ptr<QGuiApplication> app;
    if (!listing)
        app = std::make_unique<QGuiApplication>(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Objects released with deleteLater (a database channel whose worker may still be opening
    // the file) must be gone before static destructors run.
    if (app)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
