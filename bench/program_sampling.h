#pragma once

// What the start-up benchmarks share: a data folder for the real program with the session in the
// real keychain, one process per sample read back from the report it prints, the sides of a
// comparison taken in turns, and the benchmark's main.

#include "core/session_store.h"
#include "core_bench_main.h"
#include "data/db/app_database.h"
#include "platform/directories.h"
#include "platform/keychain_secure_store.h"
#include "program_data.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zeltavo::bench {

// A data folder holding `rooms` rooms of `perRoom` messages each; the session of `programMe` is
// stored in the real keychain, where the program reads it at start.
struct ProgramFolder {
    ProgramFolder(int rooms, int perRoom) {
        const RootedDirectories dirs(root.path());
        databasePath = AppDatabase::defaultPath(dirs);
        auto db = AppDatabase::open(dirs, std::make_shared<KeychainSecureStore>());
        fillRooms(*db, rooms, perRoom);
        db.reset();
        const Session session(programMe, QStringLiteral("00000000-0000-4000-8000-000000000002"),
                              QStringLiteral("bench"), QStringLiteral("bench-token"));
        test::runTask(SessionStore(std::make_shared<KeychainSecureStore>()).save(session),
                      std::chrono::minutes(1));
    }
    QTemporaryDir root;
    QString databasePath;
};

// One process run to its end, and the one line of JSON it printed.
struct ProgramReport {
    qint64 launchedAtEpochMs = 0;
    double wallMs = 0; // launch to exit
    QJsonObject report;
};

// Starts `program` on the data folder with the extra environment and waits for it; nothing when
// it failed, timed out or printed no report.
inline std::optional<ProgramReport> runProgram(const QString& program, const QStringList& arguments,
                                               const QString& dataDir, const QString& mlsDir,
                                               const QProcessEnvironment& extra = {}) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZELTAVO_DATA_DIR"), dataDir);
    env.insert(QStringLiteral("ZELTAVO_MLS_DIR"), mlsDir);
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    ProgramReport run;
    QElapsedTimer wall;
    run.launchedAtEpochMs = QDateTime::currentMSecsSinceEpoch();
    wall.start();
    child.start(program, arguments);
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        child.kill();
        child.waitForFinished();
        return std::nullopt;
    }
    run.wallMs = double(wall.nsecsElapsed()) / 1e6;
    run.report = QJsonDocument::fromJson(child.readAllStandardOutput().trimmed()).object();
    if (run.report.isEmpty())
        return std::nullopt;
    return run;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// `rounds` samples of each side, after one unrecorded start of each (the file cache and the
// keychain warm); round i begins with side i mod n, so that each side goes first as often. False
// as soon as a start fails.
template <typename Sample>
bool rotate(int rounds,
            const std::vector<std::pair<const std::function<std::optional<Sample>()>*, std::vector<Sample>*>>&
                sides) {
    for (const auto& side : sides)
        if (!(*side.first)())
            return false;
    const size_t n = sides.size();
    for (int i = 0; i < rounds; ++i) {
        for (size_t k = 0; k < n; ++k) {
            const auto& side = sides[(size_t(i) + k) % n];
            std::optional<Sample> s = (*side.first)();
            if (!s)
                return false;
            side.second->push_back(std::move(*s));
        }
    }
    return true;
}

// The benchmarks' main: the Qt application the keychain and the processes need, then Google
// Benchmark.
inline int programBenchMain(int argc, char** argv) {
    QCoreApplication::setOrganizationName(QStringLiteral("Zeltavo"));
    QCoreApplication::setApplicationName(QStringLiteral("Zeltavo"));
    return runCoreBenchmarks(argc, argv);
}

} // namespace zeltavo::bench
