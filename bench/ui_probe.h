#pragma once

// A probe of the UI thread: a precise timer on it ticking every 2 ms, and the gaps between its
// ticks. A stalled event loop shows as a long gap.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace zeltavo::bench {

inline constexpr std::chrono::milliseconds probeInterval{2};

struct Gaps {
    double longest = 0;
    double p99 = 0;
};

// Ticks on this thread's event loop between start() and stop(), which the caller runs.
class UiProbe {
public:
    UiProbe() {
        _tick.setTimerType(Qt::PreciseTimer);
        _tick.setInterval(probeInterval);
        QObject::connect(&_tick, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            if (_last >= 0)
                _gaps.push_back(double(now - _last) / 1e6);
            _last = now;
        });
    }
    void start() {
        _gaps.clear();
        _last = -1;
        _clock.start();
        _tick.start();
    }
    Gaps stop() {
        _tick.stop();
        Gaps out;
        if (_gaps.empty())
            return out;
        std::sort(_gaps.begin(), _gaps.end());
        out.longest = _gaps.back();
        out.p99 = _gaps[size_t(double(_gaps.size() - 1) * 0.99)];
        return out;
    }

private:
    std::vector<double> _gaps;
    QElapsedTimer _clock;
    QTimer _tick;
    qint64 _last = -1;
};

// Runs the event loop for `length` with the probe ticking.
inline Gaps probe(std::chrono::milliseconds length) {
    UiProbe probe;
    QEventLoop loop;
    QTimer::singleShot(length, &loop, &QEventLoop::quit);
    probe.start();
    loop.exec();
    return probe.stop();
}

// Runs the event loop until `done` holds (checked at every tick) with the probe ticking.
inline Gaps probeUntil(const std::function<bool()>& done) {
    UiProbe probe;
    QEventLoop loop;
    QTimer check;
    check.setInterval(probeInterval);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    probe.start();
    check.start();
    loop.exec();
    return probe.stop();
}

} // namespace zeltavo::bench
