#pragma once

#include <QObject>
#include <QWindow>

namespace zeltavo {

// The app's pause and resume from the platform's application and window states. A desktop app
// is paused when it is hidden or suspended (its window minimised or hidden included), and
// resumed when it becomes active again after being anything else; losing the focus alone is
// neither.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    enum class Event { none, paused, resumed };

    explicit AppLifecycle(QObject* parent = nullptr);

    // The platform's state as the app sees it: a minimised or hidden window hides the app.
    static Qt::ApplicationState effective(Qt::ApplicationState app, QWindow::Visibility window);
    static Event eventFor(Qt::ApplicationState previous, Qt::ApplicationState next);

    // Follows the application's state and this window's visibility.
    void follow(QWindow* window);
    void update(Qt::ApplicationState app, QWindow::Visibility window);
    // The effective state after the latest update.
    Qt::ApplicationState state() const { return _last; }
    // Not paused: shown, focused or not (losing the focus alone pauses nothing).
    bool isResumed() const { return _last != Qt::ApplicationHidden && _last != Qt::ApplicationSuspended; }

signals:
    void paused();
    void resumed();
    void stateChanged();

private:
    Qt::ApplicationState _app = Qt::ApplicationActive;
    QWindow::Visibility _window = QWindow::Windowed;
    Qt::ApplicationState _last = Qt::ApplicationActive;
};

} // namespace zeltavo
