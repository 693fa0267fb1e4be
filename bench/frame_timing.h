#pragma once

// Frame timing for the screens' benchmarks: a view's next frame, waits and percentiles.

#include "core/theme/z_theme.h"
#include "core_bench_main.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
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

// Runs `start`, then the event loop (and `poll` between its turns) until the window swaps the
// first frame whose scene satisfies `shown`; answers the time from `start` to that swap (-1 after
// 20 s). `shown` is asked as each frame is synchronised, once its items are polished and while
// the UI thread waits, so whatever else a caller waits on, it is timed to the frame that first
// draws what it asks for.
inline double msToFrameShowing(QQuickWindow& window, const std::function<void()>& start,
                               const std::function<bool()>& shown, const std::function<void()>& poll = {}) {
    // Shared with the handlers: a later frame's swap may still be running when this returns.
    struct State {
        QElapsedTimer timer;
        std::atomic<bool> armed{false};
        std::atomic<qint64> swappedAt{-1};
    };
    const auto state = std::make_shared<State>();
    QObject context;
    // Both on the thread that renders: a frame's swap follows its own synchronisation, during
    // which the UI thread waits.
    QObject::connect(
        &window, &QQuickWindow::beforeSynchronizing, &context,
        [state, &shown] {
            if (!state->armed && shown())
                state->armed = true;
        },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &context,
        [state] {
            if (state->armed && state->swappedAt < 0)
                state->swappedAt = state->timer.nsecsElapsed();
        },
        Qt::DirectConnection);
    // The UI thread sleeps between events as the program's does, and looks every 2 ms: a
    // spinning thread would take a core from the render and database threads.
    QEventLoop loop;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    look.setInterval(2);
    QElapsedTimer limit;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (state->swappedAt >= 0 || limit.elapsed() >= 20000) {
            loop.quit();
            return;
        }
        if (poll)
            poll();
    });
    state->timer.start();
    start();
    limit.start();
    if (poll)
        poll();
    look.start();
    loop.exec();
    QObject::disconnect(&window, nullptr, &context, nullptr);
    return state->swappedAt < 0 ? -1 : double(state->swappedAt) / 1e6;
}

// Whether the list shows `rows` rows: all of them in its model and its first delegates made.
inline bool listShows(QQuickItem* list, int rows) {
    if (!list || !list->isVisible() || list->property("count").toInt() != rows)
        return false;
    const auto* content = list->property("contentItem").value<QQuickItem*>();
    return content && !content->childItems().isEmpty();
}

inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// One sample's percentile over another's: how many times the second the first takes.
inline double percentileRatio(const std::vector<double>& over, const std::vector<double>& under, double p) {
    return percentile(over, p) / std::max(1e-9, percentile(under, p));
}

// The view's root or its descendant of that objectName.
inline QQuickItem* findNamed(QQuickView& view, const char* name) {
    QQuickItem* root = view.rootObject();
    if (!root || root->objectName() == QLatin1String(name))
        return root;
    return root->findChild<QQuickItem*>(QString::fromLatin1(name));
}

// Runs the event loop, idle but for what comes, for `length`.
inline void runFor(std::chrono::milliseconds length) {
    QEventLoop loop;
    QTimer::singleShot(length, &loop, &QEventLoop::quit);
    loop.exec();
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

// Scrolls `list` by `step` once per frame for `count` frames, wrapping to its top (the header
// above row 0, if any) at the end; the frames' times.
inline std::vector<double> scrollWrapping(QQuickView& view, QQuickItem* list, qreal step, int count) {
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

// A view's first frame and its scroll steps.
struct ViewRun {
    double firstFrameMs = 0;
    std::vector<double> frames;

    void addTo(std::vector<double>& firstFrames, std::vector<double>& allFrames) const {
        firstFrames.push_back(firstFrameMs);
        allFrames.insert(allFrames.end(), frames.begin(), frames.end());
    }
};

// Times `load` until the list named `listName` shows `rows` rows and the frame that draws them,
// then scrolls the list with `scroll`.
inline ViewRun timeList(QQuickView& view, const std::function<void()>& load, const char* listName, int rows,
                        const std::function<std::vector<double>(QQuickView&, QQuickItem*)>& scroll) {
    ViewRun run;
    QElapsedTimer timer;
    timer.start();
    load();
    QQuickItem* list = nullptr;
    waitFor([&] {
        list = findNamed(view, listName);
        return list && list->property("count").toInt() == rows && list->isVisible();
    });
    nextFrameMs(view);
    run.firstFrameMs = double(timer.nsecsElapsed()) / 1e6;
    if (list)
        run.frames = scroll(view, list);
    return run;
}

// The counters of a screen measured against a bare list: first frames and scroll steps (median,
// 95th percentile) of both, and the steps' ratios. `name` prefixes the screen's own counters.
inline void reportAgainstBare(benchmark::State& state, const std::string& name,
                              const std::vector<double>& first, const std::vector<double>& bareFirst,
                              const std::vector<double>& frames, const std::vector<double>& bareFrames) {
    const auto ms = [](double v) { return benchmark::Counter(v); };
    state.counters[name + "_first_frame_ms"] = ms(percentile(first, 0.5));
    state.counters["bare_first_frame_ms"] = ms(percentile(bareFirst, 0.5));
    state.counters[name + "_median_ms"] = ms(percentile(frames, 0.5));
    state.counters[name + "_p95_ms"] = ms(percentile(frames, 0.95));
    state.counters["bare_median_ms"] = ms(percentile(bareFrames, 0.5));
    state.counters["bare_p95_ms"] = ms(percentile(bareFrames, 0.95));
    state.counters["ratio_median"] = ms(percentileRatio(frames, bareFrames, 0.5));
    state.counters["ratio_p95"] = ms(percentileRatio(frames, bareFrames, 0.95));
    state.counters["frames"] = ms(double(frames.size()));
}

// The main of a screen benchmark: the app's style and fonts, then the registered benchmarks.
inline int runScreenBenchmarks(int argc, char** argv) {
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    registerAppFonts();
    return runRegisteredBenchmarks(argc, argv);
}

} // namespace zeltavo::bench
