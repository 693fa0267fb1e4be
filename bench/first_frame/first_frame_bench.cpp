// Start to the rooms list's first frame, and resident memory at rest, of the real program against
// a bare window (first_frame_bare: Qt Quick and SQLite alone, a plain ListView) over the same
// database file: 500 rooms with 200,000 messages, and 5,000 with 1,000,000. Every sample starts a
// process of its own; the two sides alternate, and which goes first alternates too. Time runs from
// the launch to the frame that shows the rows; memory is VmRSS after both have sat quiet for the
// same seconds. Reports the medians of both sides and their ratios (program / bare).
// With FIRST_FRAME_BASELINE naming another build's program, that program takes turns too, in the
// same rotation over the same files, and its figures are reported beside (baseline_*).
//
// The program reads its session from the real keychain and draws to a real display: run under
//     scripts/with-keyring --display build/bench/first_frame/first_frame_bench

#include "program_sampling.h"

#include <vector>

using namespace zeltavo;

namespace {

constexpr int samples = 8; // of each side

struct Sample {
    double firstFrameMs = 0;
    double rssMb = 0;
};

using Start = std::function<std::optional<Sample>()>;

// One process to its report; nothing when it failed.
std::optional<Sample> sample(const QString& program, const QStringList& arguments, const QString& dataDir) {
    // No server: the program's connection attempts fail at once, as they do offline.
    QProcessEnvironment offline;
    offline.insert(QStringLiteral("ZELTAVO_API_HOST"), QStringLiteral("localhost:1"));
    const std::optional<bench::ProgramReport> run =
        bench::runProgram(program, arguments, dataDir, QStringLiteral(ZELTAVO_MLS_DIR), offline);
    if (!run)
        return std::nullopt;
    const qint64 frameAt = run->report.value(QStringLiteral("first_frame_at_epoch_ms")).toInteger();
    if (frameAt == 0)
        return std::nullopt;
    return Sample{double(frameAt - run->launchedAtEpochMs),
                  double(run->report.value(QStringLiteral("rss_kb")).toInteger()) / 1024.0};
}

void BM_StartToFirstFrame(benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs a Secret Service and a display: run under scripts/with-keyring --display");
        return;
    }
    const bench::ProgramFolder folder(int(state.range(0)), int(state.range(1)));
    const Start real = [&] {
        return sample(QStringLiteral(ZELTAVO_PROGRAM), {QStringLiteral("--exit-after-first-frame")},
                      folder.root.path());
    };
    const Start bare = [&] {
        return sample(QStringLiteral(ZELTAVO_BARE_PROGRAM), {folder.databasePath, bench::programMe},
                      folder.root.path());
    };
    const QString baselineProgram = qEnvironmentVariable("FIRST_FRAME_BASELINE");
    const Start baseline = [&] {
        return sample(baselineProgram, {QStringLiteral("--exit-after-first-frame")}, folder.root.path());
    };
    std::vector<Sample> reals, bares, baselines;
    for (auto _ : state) {
        const bool ran =
            baselineProgram.isEmpty()
                ? bench::rotate<Sample>(samples, {{&real, &reals}, {&bare, &bares}})
                : bench::rotate<Sample>(samples, {{&real, &reals}, {&baseline, &baselines}, {&bare, &bares}});
        if (!ran) {
            state.SkipWithError("a start did not reach the rooms list's first frame");
            return;
        }
        std::vector<double> realMs;
        for (const Sample& s : reals)
            realMs.push_back(s.firstFrameMs);
        state.SetIterationTime(bench::median(realMs) / 1000);
    }
    const auto of = [](const std::vector<Sample>& from, double Sample::*field) {
        std::vector<double> values;
        for (const Sample& s : from)
            values.push_back(s.*field);
        return values;
    };
    const std::vector<double> realMs = of(reals, &Sample::firstFrameMs),
                              bareMs = of(bares, &Sample::firstFrameMs);
    const std::vector<double> realMb = of(reals, &Sample::rssMb), bareMb = of(bares, &Sample::rssMb);
    state.counters["real_first_frame_ms"] = bench::median(realMs);
    state.counters["bare_first_frame_ms"] = bench::median(bareMs);
    state.counters["first_frame_ratio"] = bench::median(realMs) / bench::median(bareMs);
    state.counters["real_first_frame_min_ms"] = *std::min_element(realMs.begin(), realMs.end());
    state.counters["bare_first_frame_min_ms"] = *std::min_element(bareMs.begin(), bareMs.end());
    state.counters["real_rss_mb"] = bench::median(realMb);
    state.counters["bare_rss_mb"] = bench::median(bareMb);
    state.counters["rss_ratio"] = bench::median(realMb) / bench::median(bareMb);
    if (!baselines.empty()) {
        const std::vector<double> baselineMs = of(baselines, &Sample::firstFrameMs);
        state.counters["baseline_first_frame_ms"] = bench::median(baselineMs);
        state.counters["baseline_first_frame_min_ms"] =
            *std::min_element(baselineMs.begin(), baselineMs.end());
        state.counters["baseline_first_frame_ratio"] = bench::median(baselineMs) / bench::median(bareMs);
        state.counters["baseline_rss_mb"] = bench::median(of(baselines, &Sample::rssMb));
    }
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
    return bench::programBenchMain(argc, argv);
}
