// The chat export at the size of a long-used device: 500 rooms, 200,000 messages.
//   BM_ChatExport: the export's staging (ChatExporter::stage: the archive, every transcript, the
//     ZIP file) beside its bare steps on the same database, in the same iterations: exportJsonl,
//     each room's rows and renderRoomText on the calling thread, then writeZipFile of the same
//     entries. Counters: ms / bare_ms, x_bare (aim: within 1.3), peak_MB / bare_peak_MB (highest
//     resident memory above what was resident before, from VmHWM after a reset of the peak),
//     zip_MB and maxrss_MB (getrusage, whole process).
//   BM_ChatExportUiProbe: the UI thread's probe (a 2 ms timer) while an export runs, then idle
//     for as long as that export took (the longest gap grows with the time watched), alternately;
//     longest and 99th-percentile gaps, x_idle (the longest under export over the longest idle;
//     aim: within 1.5) and x_idle_median (the median of the iterations' ratios). It runs first,
//     with the allocator as the app has it: BM_ChatExport then makes every large buffer a mapping
//     of its own, whose churn would stall the probe as the app never does.
//     build/bench/chat_export_bench

#include "core/l10n/app_locale.h"
#include "core/l10n/app_localizations.h"
#include "core_bench_main.h"
#include "data/archive/chat_archive.h"
#include "features/backups/chat_exporter.h"
#include "history_bench_support.h"
#include "ui_probe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace zeltavo;
using namespace zeltavo::bench;

namespace {

const QDateTime moment(QDate(2025, 3, 7), QTime(9, 30));

struct Fixture {
    Fixture() {
        db = openAt(dir);
        fillHistory(db);
    }
    ChatExporter::Job job() const {
        return ChatExporter::Job{db,     QStringLiteral("Me"), QStringLiteral("user-0"), catalog,
                                 moment, staging.path()};
    }
    QTemporaryDir dir;
    QTemporaryDir staging;
    std::shared_ptr<AppDatabase> db;
    AppLocalizations catalog = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The same entries, made step by step on this thread, written by the same ZIP writer.
void bareExport(Fixture& f, const QString& path) {
    QList<ChatExportEntry> entries;
    entries.append(
        {QStringLiteral("archive.jsonl"),
         {run(ChatArchive::exportJsonl(f.db, QStringLiteral("Me"), QStringLiteral("user-0"))).toUtf8()}});
    const QList<Member> members = run(f.db->allMembers());
    QSet<QString> used;
    for (const Room& room : run(f.db->allRooms())) {
        const QString name = exportRoomFileName(room.name, room.id, used, f.catalog);
        const QList<Message> messages = run(f.db->roomMessages(room.id));
        entries.append(
            {QStringLiteral("rooms/") + name + QStringLiteral(".txt"),
             {ChatArchive::renderRoomText(moment, messages, ChatArchive::exportNicknames(members, room.id),
                                          room.name, f.catalog)
                  .toUtf8()}});
    }
    entries.append({QStringLiteral("readme.txt"), {f.catalog.exportReadme().toUtf8()}});
    writeZipFile(path, entries, moment);
}

void BM_ChatExport(benchmark::State& state) {
    // Large buffers come from and go back to the system directly, so that the resident peak of
    // one step is not hidden in memory kept from an earlier one.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    Fixture& f = fixture();
    double ours = 0, bare = 0, peak = 0, barePeak = 0, zipMb = 0;
    for (auto _ : state) {
        double elapsed = 0;
        QString path;
        peak = std::max(
            peak, peakAbove([&] { elapsed = secondsOf([&] { path = run(ChatExporter::stage(f.job())); }); }));
        ours += elapsed;
        const double oursElapsed = elapsed;
        zipMb = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
        QFile::remove(path);

        const QString barePath = f.staging.filePath(QStringLiteral("bare.zip"));
        barePeak =
            std::max(barePeak, peakAbove([&] { elapsed = secondsOf([&] { bareExport(f, barePath); }); }));
        bare += elapsed;
        QFile::remove(barePath);
        state.SetIterationTime(oursElapsed);
    }
    const double n = double(state.iterations());
    state.counters["ms"] = ours / n * 1e3;
    state.counters["bare_ms"] = bare / n * 1e3;
    state.counters["x_bare"] = bare > 0 ? ours / bare : 0;
    state.counters["peak_MB"] = peak;
    state.counters["bare_peak_MB"] = barePeak;
    state.counters["zip_MB"] = zipMb;
    state.counters["maxrss_MB"] = maxRssMb();
}

QCoro::Task<> stageInto(ChatExporter::Job job, QString* path, bool* done) {
    auto staging = ChatExporter::stage(std::move(job));
    *path = co_await std::move(staging);
    *done = true;
}

void BM_ChatExportUiProbe(benchmark::State& state) {
    Fixture& f = fixture();
    Gaps idle;
    Gaps busy;
    // Other work on the machine makes single gaps jump: each iteration's ratio is kept, and the
    // median of them reported beside the longest gaps of all.
    std::vector<double> ratios;
    for (auto _ : state) {
        QString path;
        bool done = false;
        QElapsedTimer took;
        took.start();
        auto exporting = stageInto(f.job(), &path, &done);
        const Gaps loaded = probeUntil([&] { return done; });
        const auto length = std::chrono::milliseconds(took.elapsed());
        busy.longest = std::max(busy.longest, loaded.longest);
        busy.p99 = std::max(busy.p99, loaded.p99);
        QFile::remove(path);

        const Gaps quiet = probe(length);
        idle.longest = std::max(idle.longest, quiet.longest);
        idle.p99 = std::max(idle.p99, quiet.p99);
        if (quiet.longest > 0)
            ratios.push_back(loaded.longest / quiet.longest);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["idle_longest_ms"] = idle.longest;
    state.counters["idle_p99_ms"] = idle.p99;
    state.counters["export_longest_ms"] = busy.longest;
    state.counters["export_p99_ms"] = busy.p99;
    state.counters["x_idle"] = idle.longest > 0 ? busy.longest / idle.longest : 0;
    state.counters["x_idle_median"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
}

} // namespace

BENCHMARK(BM_ChatExportUiProbe)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ChatExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    return zeltavo::bench::runCoreBenchmarks(argc, argv);
}
