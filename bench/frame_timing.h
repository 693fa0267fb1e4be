#pragma once

// Frame timing for the screens' benchmarks: a view's next frame, waits and percentiles.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace zeltavo::bench {

// Waits for the next frame the window draws (asking for one); answers the time it took.
inline double nextFrameMs(QQuickView& view) {
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    const QMetaObject::Connection done =
        QObject::connect(&view, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(5000);
    view.requestUpdate();
    loop.exec();
    QObject::disconnect(done);
    return double(timer.nsecsElapsed()) / 1e6;
}

inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// The view's root or its descendant of that objectName.
inline QQuickItem* findNamed(QQuickView& view, const char* name) {
    QQuickItem* root = view.rootObject();
    if (!root || root->objectName() == QLatin1String(name))
        return root;
    return root->findChild<QQuickItem*>(QString::fromLatin1(name));
}

// Runs the event loop until `done` (false after 20 s).
inline bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace zeltavo::bench
