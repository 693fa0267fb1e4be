#include "thread_exit.h"

#include <QGuiApplication>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// An X server that is not started with -noreset resets when its last client leaves, and drops every
// client that is still connecting at that moment. Under a whole suite the tests come and go all the
// time, so now and then one's connection lands in such a reset and Qt aborts the test before it
// began. One connection of our own, opened before Qt connects and kept until Qt has connected,
// keeps the server from resetting under Qt; only opening it may meet a reset, and that is tried
// again. A display that refuses every try is a real failure: Qt then says so and aborts.
class DisplayHold {
public:
    DisplayHold() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return;
        for (int attempt = 1; attempt <= 10; ++attempt) {
            errno = 0;
            _connection = xcb_connect(nullptr, nullptr);
            const int error = xcb_connection_has_error(_connection);
            const int cause = errno;
            if (error == 0 && answers())
                return;
            xcb_disconnect(_connection);
            _connection = nullptr;
            std::fprintf(stderr, "the display dropped a new connection (xcb error %d, errno %d), try %d\n",
                         error, cause, attempt);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ~DisplayHold() {
        if (_connection)
            xcb_disconnect(_connection);
    }
    DisplayHold(const DisplayHold&) = delete;
    DisplayHold& operator=(const DisplayHold&) = delete;

private:
    // A round trip: the server has taken this client in, past any reset that was under way.
    bool answers() {
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(_connection, xcb_get_input_focus(_connection), nullptr);
        const bool ok = reply != nullptr && xcb_connection_has_error(_connection) == 0;
        std::free(reply);
        return ok;
    }

    xcb_connection_t* _connection = nullptr;
};

} // namespace

// UI tests run under a (virtual) display. Listing the tests needs none, so that
// test discovery works without one.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    std::unique_ptr<QGuiApplication> app;
    if (!listing) {
        const DisplayHold hold;
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Objects released with deleteLater (a database channel whose worker may still be opening
    // the file) must be gone before static destructors run.
    if (app) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        zeltavo::test::awaitEndedThreads();
    }
    return result;
}
