// The media store's hit path: 1,000 cached images (32 KB each), each looked up with load() from
// a coroutine on the event loop, as a screen does it, and read; beside a bare QFile::exists and
// read of the same files, in the same iterations (so under the same machine load).
//   BM_CachedImageHits: load + read, beside exists + read.
//   BM_CachedLookupsAlone: load alone, beside exists alone (the lookup's own cost).
// Counters: ms / bare_ms (time per iteration for all 1,000 files), x_bare (ours / bare).

#include "core_bench_main.h"
#include "data/media_store.h"
#include "platform/directories.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

using namespace zeltavo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int imageCount = 1000;
constexpr int imageBytes = 32 * 1024;

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

struct Fixture {
    QTemporaryDir dir;
    QStringList paths; // media paths
    QStringList files; // their cached files

    Fixture() {
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder");
        MediaStore& store = MediaStore::instance();
        store.setDirectories(std::make_shared<RootedDirectories>(dir.path()));
        const QString source = dir.filePath(QStringLiteral("image.jpg"));
        QFile out(source);
        if (!out.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the image");
        out.write(QByteArray::fromHex("ffd8ffe000104a464946") + QByteArray(imageBytes - 10, '\x5a'));
        out.close();
        const QString room = newId();
        for (int i = 0; i < imageCount; ++i) {
            const QString path = QStringLiteral("/uploads/%1/%2.jpg").arg(room, newId());
            test::runTask(store.put(path, source));
            const QString file = test::runTask(store.load(path));
            paths.append(path);
            files.append(file);
        }
        if (!test::runTask(store.hasLocal(paths.last())))
            throw std::runtime_error("the images are not cached");
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

qint64 readAll(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read a cached image");
    return in.readAll().size();
}

// One screen's worth of image tiles asking for their files.
QCoro::Task<qint64> loadAll(const QStringList& paths, bool read) {
    qint64 total = 0;
    for (const QString& path : paths) {
        auto loading = MediaStore::instance().load(path);
        const QString file = co_await std::move(loading);
        total += read ? readAll(file) : file.size();
    }
    co_return total;
}

qint64 bareAll(const QStringList& files, bool read) {
    qint64 total = 0;
    for (const QString& file : files) {
        if (!QFile::exists(file))
            throw std::runtime_error("a cached image is missing");
        total += read ? readAll(file) : file.size();
    }
    return total;
}

void compare(benchmark::State& state, bool read) {
    Fixture& f = fixture();
    double ours = 0;
    double bare = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(test::runTask(loadAll(f.paths, read)));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(bareAll(f.files, read));
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        bare += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double n = double(state.iterations());
    state.counters["ms"] = ours / n * 1e3;
    state.counters["bare_ms"] = bare / n * 1e3;
    state.counters["x_bare"] = bare > 0 ? ours / bare : 0;
}

void BM_CachedImageHits(benchmark::State& state) {
    compare(state, true);
}

void BM_CachedLookupsAlone(benchmark::State& state) {
    compare(state, false);
}

} // namespace

BENCHMARK(BM_CachedImageHits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_CachedLookupsAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

int main(int argc, char** argv) {
    return zeltavo::bench::runCoreBenchmarks(argc, argv);
}
