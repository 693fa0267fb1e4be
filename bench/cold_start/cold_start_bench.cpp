// Cold start of the real program: process start, keychain read, MLS initialisation, the container
// and the root view on the UI thread; the database open and the first rooms query on the database
// thread meanwhile (the query's figure runs until its rows reach the UI thread); then the rooms
// model filled. 500 rooms and 200,000 messages stored. Each run launches the program with the flag
// that makes it quit once the rooms list has its first data and print the time of each stage.
//
// The session is read from the real keychain: run under scripts/with-keyring.

#include "core/session_store.h"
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

#include <map>
#include <memory>

using namespace zeltavo;

namespace {

constexpr int roomCount = 500;
constexpr int messagesPerRoom = 400; // 200,000 in all
const QString me = bench::programMe;

template <typename T> T run(QCoro::Task<T> task) {
    return test::runTask(std::move(task), std::chrono::hours(1));
}

// The data folder of the program, filled once: the database and the session in the keychain.
struct Fixture {
    Fixture() {
        const RootedDirectories dirs(root.path());
        auto db = AppDatabase::open(dirs, std::make_shared<KeychainSecureStore>());
        bench::fillRooms(*db, roomCount, messagesPerRoom);
        db.reset();
        const Session session(me, QStringLiteral("00000000-0000-4000-8000-000000000002"),
                              QStringLiteral("bench"), QStringLiteral("bench-token"));
        run(SessionStore(std::make_shared<KeychainSecureStore>()).save(session));
    }
    QTemporaryDir root;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ColdStartToRoomsReady(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        state.SkipWithError("needs a Secret Service: run under scripts/with-keyring");
        return;
    }
    Fixture& f = fixture();
    std::map<std::string, double> stages;
    qint64 rooms = 0;
    for (auto _ : state) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZELTAVO_DATA_DIR"), f.root.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ZELTAVO_MLS_DIR"), QStringLiteral(ZELTAVO_MLS_DIR));
        program.setProcessEnvironment(env);
        QElapsedTimer wall;
        const qint64 launchedAt = QDateTime::currentMSecsSinceEpoch();
        wall.start();
        program.start(QStringLiteral(ZELTAVO_PROGRAM), {QStringLiteral("--exit-when-rooms-ready")});
        if (!program.waitForFinished(60000) || program.exitCode() != 0) {
            state.SkipWithError("the program did not reach the rooms list");
            return;
        }
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        const QJsonObject report =
            QJsonDocument::fromJson(program.readAllStandardOutput().trimmed()).object();
        if (report.isEmpty()) {
            state.SkipWithError("no stage report");
            return;
        }
        stages["process_start_ms"] +=
            double(report.value(QStringLiteral("run_at_epoch_ms")).toInteger() - launchedAt);
        for (const char* key : {"keychain_ms", "mls_init_ms", "container_ms", "root_view_ms",
                                "database_open_ms", "rooms_query_ms", "models_filled_ms"})
            stages[key] += report.value(QLatin1String(key)).toDouble();
        rooms = report.value(QStringLiteral("rooms")).toInteger();
    }
    for (const auto& [name, total] : stages)
        state.counters[name] = benchmark::Counter(total / double(state.iterations()));
    state.counters["rooms"] = double(rooms);
}
BENCHMARK(BM_ColdStartToRoomsReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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
