#include "features/shell/app_lifecycle.h"

#include <gtest/gtest.h>

using namespace zeltavo;

// Pause on hiding (a minimised window included), resume on becoming active after anything else;
// a focus change alone pauses nothing, and one pause is reported once.
TEST(AppLifecycle, MapsApplicationAndWindowStatesToPauseAndResume) {
    using E = AppLifecycle::Event;
    struct Step {
        Qt::ApplicationState app;
        QWindow::Visibility window;
        E want;
    };
    const Step steps[] = {
        {Qt::ApplicationInactive, QWindow::Windowed, E::none},    // focus lost
        {Qt::ApplicationActive, QWindow::Windowed, E::resumed},   // focus back
        {Qt::ApplicationInactive, QWindow::Minimized, E::paused}, // minimised
        {Qt::ApplicationHidden, QWindow::Minimized, E::none},     // still away
        {Qt::ApplicationInactive, QWindow::Windowed, E::none},    // restored, not yet focused
        {Qt::ApplicationActive, QWindow::Windowed, E::resumed},
        {Qt::ApplicationActive, QWindow::Windowed, E::none},
        {Qt::ApplicationSuspended, QWindow::Windowed, E::paused},
        {Qt::ApplicationActive, QWindow::FullScreen, E::resumed},
        {Qt::ApplicationActive, QWindow::Hidden, E::paused},
    };
    AppLifecycle lifecycle;
    E seen = E::none;
    int events = 0;
    QObject::connect(&lifecycle, &AppLifecycle::paused, [&] {
        seen = E::paused;
        ++events;
    });
    QObject::connect(&lifecycle, &AppLifecycle::resumed, [&] {
        seen = E::resumed;
        ++events;
    });
    int step = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(step++);
        seen = E::none;
        const int before = events;
        lifecycle.update(s.app, s.window);
        EXPECT_EQ(seen, s.want);
        EXPECT_EQ(events - before, s.want == E::none ? 0 : 1);
    }
}
