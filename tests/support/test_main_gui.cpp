#include <QGuiApplication>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Under a whole suite's load the virtual display now and then refuses one new client outright;
// Qt would abort the test before it began. A few tries, said on stderr, before Qt connects.
void waitForDisplay() {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        errno = 0;
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const int error = xcb_connection_has_error(connection);
        const int cause = errno;
        xcb_disconnect(connection);
        if (error == 0)
            return;
        std::fprintf(stderr, "the display refused a connection (xcb error %d, errno %d), try %d\n", error,
                     cause, attempt);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

} // namespace

// UI tests run under a (virtual) display. Listing the tests needs none, so that
// test discovery works without one.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    std::unique_ptr<QGuiApplication> app;
    if (!listing) {
        waitForDisplay();
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Objects released with deleteLater (a database channel whose worker may still be opening
    // the file) must be gone before static destructors run.
    if (app)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
