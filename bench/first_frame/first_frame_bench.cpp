// Start to the rooms list's first frame, and resident memory at rest, of the real program against
// a bare window (first_frame_bare: Qt Quick and SQLite alone, a plain ListView) over the same
// database file: 500 rooms with 200,000 messages, and 5,000 with 1,000,000. Every sample starts a
// process of its own; the two sides alternate, and which goes first alternates too. Time runs from
// the launch to the frame that shows the rows; memory is VmRSS after both have sat quiet for the
// same seconds. Reports the medians of both sides and their ratios (program / bare).
//
// The program reads its session from the real keychain and draws to a real display: run under
//     scripts/with-keyring --display build/bench/first_frame/first_frame_bench

#include "core/session_store.h"
#include "data/db/app_database.h"
#include "platform/directories.h"
#include "platform/keychain_secure_store.h"
#include "program_data.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

using namespace zeltavo;

namespace {

constexpr int samples = 8; // of each side
const QString me = bench::programMe;

template <typename T> T run(QCoro::Task<T> task) {
    return test::runTask(std::move(task), std::chrono::hours(1));
}

// A data folder with `rooms` rooms of `perRoom` messages each, some unread in every room.
struct Fixture {
    Fixture(int rooms, int perRoom) {
        const RootedDirectories dirs(root.path());
        databasePath = AppDatabase::defaultPath(dirs);
        auto db = AppDatabase::open(dirs, std::make_shared<KeychainSecureStore>());
        bench::fillRooms(*db, rooms, perRoom);
        db.reset();
    }
    QTemporaryDir root;
    QString databasePath;
};

struct Sample {
    double firstFrameMs = 0;
    double rssMb = 0;
};

// One process to its report; nothing when it failed.
std::optional<Sample> sample(const QString& program, const QStringList& arguments, const QString& dataDir) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZELTAVO_DATA_DIR"), dataDir);
    env.insert(QStringLiteral("ZELTAVO_MLS_DIR"), QStringLiteral(ZELTAVO_MLS_DIR));
    // No server: the program's connection attempts fail at once, as they do offline.
    env.insert(QStringLiteral("ZELTAVO_API_HOST"), QStringLiteral("localhost:1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    const qint64 launchedAt = QDateTime::currentMSecsSinceEpoch();
    child.start(program, arguments);
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return std::nullopt;
    const QJsonObject report = QJsonDocument::fromJson(child.readAllStandardOutput().trimmed()).object();
    const qint64 frameAt = report.value(QStringLiteral("first_frame_at_epoch_ms")).toInteger();
    if (frameAt == 0)
        return std::nullopt;
    return Sample{double(frameAt - launchedAt),
                  double(report.value(QStringLiteral("rss_kb")).toInteger()) / 1024.0};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_StartToFirstFrame(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs a Secret Service and a display: run under scripts/with-keyring --display");
        return;
    }
    const int rooms = int(state.range(0));
    const int perRoom = int(state.range(1));
    const Fixture fixture(rooms, perRoom);
    const Session session(me, QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("bench"),
                          QStringLiteral("bench-token"));
    run(SessionStore(std::make_shared<KeychainSecureStore>()).save(session));

    const auto real = [&] {
        return sample(QStringLiteral(ZELTAVO_PROGRAM), {QStringLiteral("--exit-after-first-frame")},
                      fixture.root.path());
    };
    const auto bare = [&] {
        return sample(QStringLiteral(ZELTAVO_BARE_PROGRAM), {fixture.databasePath, me}, fixture.root.path());
    };
    std::vector<double> realMs, bareMs, realMb, bareMb;
    for (auto _ : state) {
        // One start of each to warm the file cache and the keychain before any sample counts.
        if (!real() || !bare()) {
            state.SkipWithError("a start did not reach the rooms list's first frame");
            return;
        }
        for (int i = 0; i < samples; ++i) {
            const bool realFirst = i % 2 == 0;
            std::optional<Sample> a = realFirst ? real() : bare();
            std::optional<Sample> b = realFirst ? bare() : real();
            if (!a || !b) {
                state.SkipWithError("a start did not reach the rooms list's first frame");
                return;
            }
            const Sample& r = realFirst ? *a : *b;
            const Sample& s = realFirst ? *b : *a;
            realMs.push_back(r.firstFrameMs);
            bareMs.push_back(s.firstFrameMs);
            realMb.push_back(r.rssMb);
            bareMb.push_back(s.rssMb);
        }
        state.SetIterationTime(median(realMs) / 1000);
    }
    state.counters["real_first_frame_ms"] = median(realMs);
    state.counters["bare_first_frame_ms"] = median(bareMs);
    state.counters["first_frame_ratio"] = median(realMs) / median(bareMs);
    state.counters["real_first_frame_min_ms"] = *std::min_element(realMs.begin(), realMs.end());
    state.counters["bare_first_frame_min_ms"] = *std::min_element(bareMs.begin(), bareMs.end());
    state.counters["real_rss_mb"] = median(realMb);
    state.counters["bare_rss_mb"] = median(bareMb);
    state.counters["rss_ratio"] = median(realMb) / median(bareMb);
}
BENCHMARK(BM_StartToFirstFrame)
    ->Args({500, 400})
    ->Args({5000, 200})
    ->ArgNames({"rooms", "per_room"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zeltavo"));
    QCoreApplication::setApplicationName(QStringLiteral("Zeltavo"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
