#pragma once

// Frame timing for the screens' benchmarks: a frame waited for, a list scrolled one step per
// frame, percentiles.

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

// Scrolls `list` by `step` per frame, `count` times, wrapping to its top at the end; the time of
// each step.
inline std::vector<double> scrollFrames(QQuickView& view, QQuickItem* list, qreal step, int count) {
    std::vector<double> frames;
    frames.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const qreal top = list->property("originY").toReal();
        const qreal end = top + list->property("contentHeight").toReal() - list->height();
        qreal y = list->property("contentY").toReal() + step;
        if (y > end)
            y = top;
        list->setProperty("contentY", y);
        frames.push_back(nextFrameMs(view));
    }
    return frames;
}

inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Runs the event loop until `done` holds, for up to 20 s.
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
