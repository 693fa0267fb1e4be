// The composer's photo de-duplication: 10 picked photos of 20 MB each added as drafts by a fresh
// composer (so its digest cache starts empty), beside a bare QCryptographicHash MD5 of the same
// bytes held in memory, in the same iterations. Meanwhile a UI-thread probe timer ticks every
// 2 ms; its longest gap while the photos are hashed is compared with its longest gap over the
// same time when the loop is idle.
// Counters: ms / bare_ms (per batch of 10), x_bare (ours / bare), gap_ms / idle_gap_ms (longest
// probe gaps), x_idle (gap / idle gap).

#include "core_bench_main.h"
#include "features/composer/composer_controller.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

using namespace zeltavo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int photoCount = 10;
constexpr qint64 photoBytes = 20 * 1000 * 1000;

struct Fixture {
    QTemporaryDir dir;
    QStringList paths;
    QList<QByteArray> bytes;

    Fixture() {
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder");
        for (int i = 0; i < photoCount; ++i) {
            QByteArray data(photoBytes, Qt::Uninitialized);
            quint32 x = 0x9e3779b9u * quint32(i + 1);
            for (qint64 k = 0; k < photoBytes; ++k) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                data[k] = char(x);
            }
            const QString path = dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly) || out.write(data) != photoBytes)
                throw std::runtime_error("cannot write a photo");
            paths.append(path);
            bytes.append(std::move(data));
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The longest gap between ticks of a 2 ms timer on this thread while `work` runs the loop.
template <typename Work> double longestGapMs(Work work) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(2);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start();
    work();
    probe.stop();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return double(longest) / 1e6;
}

void idleFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_DedupTenPhotos(benchmark::State& state) {
    Fixture& f = fixture();
    double ours = 0;
    double bare = 0;
    double gap = 0;
    double idleGap = 0;
    for (auto _ : state) {
        ComposerController composer;
        const auto t0 = Clock::now();
        const double g = longestGapMs([&] { test::runTask(composer.addPickedImages(f.paths, photoCount)); });
        const auto t1 = Clock::now();
        if (composer.imageDraftCount() != photoCount)
            throw std::runtime_error("the photos were not all kept");
        for (const QByteArray& b : f.bytes)
            benchmark::DoNotOptimize(QCryptographicHash::hash(b, QCryptographicHash::Md5));
        const auto t2 = Clock::now();
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        const double idle = longestGapMs([&] { idleFor(seconds); });
        ours += seconds;
        bare += std::chrono::duration<double>(t2 - t1).count();
        gap = std::max(gap, g);
        idleGap = std::max(idleGap, idle);
        state.SetIterationTime(seconds);
    }
    const double n = double(state.iterations());
    state.counters["ms"] = ours / n * 1e3;
    state.counters["bare_ms"] = bare / n * 1e3;
    state.counters["x_bare"] = bare > 0 ? ours / bare : 0;
    state.counters["gap_ms"] = gap;
    state.counters["idle_gap_ms"] = idleGap;
    state.counters["x_idle"] = idleGap > 0 ? gap / idleGap : 0;
}

} // namespace

BENCHMARK(BM_DedupTenPhotos)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    return zeltavo::bench::runCoreBenchmarks(argc, argv);
}
