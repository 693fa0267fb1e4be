// Cold start of the real program: process start, keychain read, MLS initialisation, the container
// and the root view on the UI thread; the database open and the first rooms query on the database
// thread meanwhile (the query's figure runs until its rows reach the UI thread); then the rooms
// model filled. 500 rooms and 200,000 messages stored. Each run launches the program with the flag
// that makes it quit once the rooms list has its first data and print the time of each stage.
//
// The session is read from the real keychain: run under scripts/with-keyring.

#include "program_sampling.h"

#include <map>
#include <string>

using namespace zeltavo;

namespace {

constexpr int roomCount = 500;
constexpr int messagesPerRoom = 400; // 200,000 in all

bench::ProgramFolder& folder() {
    static bench::ProgramFolder f(roomCount, messagesPerRoom);
    return f;
}

void BM_ColdStartToRoomsReady(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        state.SkipWithError("needs a Secret Service: run under scripts/with-keyring");
        return;
    }
    const bench::ProgramFolder& f = folder();
    QProcessEnvironment offscreen;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    std::map<std::string, double> stages;
    qint64 rooms = 0;
    for (auto _ : state) {
        const std::optional<bench::ProgramReport> run =
            bench::runProgram(QStringLiteral(ZELTAVO_PROGRAM), {QStringLiteral("--exit-when-rooms-ready")},
                              f.root.path(), QStringLiteral(ZELTAVO_MLS_DIR), offscreen);
        if (!run) {
            state.SkipWithError("the program did not reach the rooms list");
            return;
        }
        state.SetIterationTime(run->wallMs / 1000);
        const QJsonObject& report = run->report;
        stages["process_start_ms"] +=
            double(report.value(QStringLiteral("run_at_epoch_ms")).toInteger() - run->launchedAtEpochMs);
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
    return bench::programBenchMain(argc, argv);
}
