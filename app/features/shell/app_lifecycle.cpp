/*
 * Reduces the application state and one window's visibility to a single effective state, and
 * reports its changes. follow takes the starting state without a signal, then both platform
 * signals lead into update, which compares the new effective state with the last one. stateChanged
 * goes out on each change, followed by paused or resumed where the change counts as one.
 */
#include "features/shell/app_lifecycle.h"

#include <QGuiApplication>

namespace zeltavo {

namespace {

bool away(Qt::ApplicationState state) {
    return state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended;
}

} // namespace

AppLifecycle::AppLifecycle(QObject* parent) : QObject(parent) {}

Qt::ApplicationState AppLifecycle::effective(Qt::ApplicationState app, QWindow::Visibility window) {
    // An application state that is already away is kept: Suspended with a minimised window stays
    // Suspended, while Active with one becomes Hidden.
    if (window == QWindow::Minimized || window == QWindow::Hidden)
        return away(app) ? app : Qt::ApplicationHidden;
    return app;
}

AppLifecycle::Event AppLifecycle::eventFor(Qt::ApplicationState previous, Qt::ApplicationState next) {
    if (away(next) && !away(previous))
        return Event::paused;
    // Hidden to Inactive gives none, and the later step to Active gives resumed. Active to
    // Inactive and back also ends in resumed, with no paused before it.
    if (next == Qt::ApplicationActive && previous != Qt::ApplicationActive)
        return Event::resumed;
    return Event::none;
}

void AppLifecycle::follow(QWindow* window) {
    _app = QGuiApplication::applicationState();
    _window = window->visibility();
    _last = effective(_app, _window);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { update(state, _window); });
    connect(window, &QWindow::visibilityChanged, this,
            [this](QWindow::Visibility visibility) { update(_app, visibility); });
}

void AppLifecycle::update(Qt::ApplicationState app, QWindow::Visibility window) {
    _app = app;
    _window = window;
    const Qt::ApplicationState next = effective(app, window);
    const Event event = eventFor(_last, next);
    const bool moved = next != _last;
    _last = next;
    if (moved)
        emit stateChanged();
    if (event == Event::paused)
        emit paused();
    else if (event == Event::resumed)
        emit resumed();
}

} // namespace zeltavo
