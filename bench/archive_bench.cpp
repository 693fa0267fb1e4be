// The chat archive at the size of a long-used device: 500 rooms, 200,000 messages. Each road is
// measured beside the bare work on the same bytes, in the same iterations (so under the same
// machine load):
//   BM_ExportAndSeal: exportSealed (the app's road: the rows' UTF-8 straight into the sealer),
//     beside gzip (level 6) + AES-256-GCM of the archive's UTF-8 bytes in one buffer each.
//   BM_OpenAndImport: openBackupUtf8 + importJsonlUtf8 (the app's road) into a database that has
//     the rooms and no messages, beside AES-256-GCM + gunzip of the blob in one buffer each plus
//     the database's batch insert (upsertMessages, one batch per room) of the same rows, built
//     beforehand.
//   BM_ExportThenSeal / BM_OpenThenImportText: the same through the whole-text forms
//     (exportJsonl + sealBackup, openBackup + importJsonl), beside the same bare work.
// Counters: ms / bare_ms (time per iteration), x_bare (ours / bare; aim: within 1.5), peak_MB / bare_peak_MB
// (highest resident memory above what was resident before the step, from VmHWM after a reset
// of the peak), archive_MB (the archive's UTF-8 size) and maxrss_MB (getrusage, whole process).

#include "core_bench_main.h"
#include "data/archive/chat_archive.h"
#include "data/db/app_database.h"
#include "history_bench_support.h"
#include "platform/memory_secure_store.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

using namespace zeltavo;
using namespace zeltavo::bench;

namespace {

// --- Bare work on whole buffers ---

QByteArray gzipBare(QByteArrayView input) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(input.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = uInt(input.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("gzip failed");
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray gunzipBare(QByteArrayView input, qsizetype size) {
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    QByteArray out(size, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = uInt(input.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("gunzip failed");
    inflateEnd(&z);
    return out;
}

const QByteArray label = QByteArrayLiteral("zeltavo-link-backup-v1");

QByteArray gcm(bool encrypt, QByteArrayView input, const QByteArray& key, const QByteArray& nonce,
               QByteArray* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* iv = reinterpret_cast<const unsigned char*>(nonce.constData());
    QByteArray out(input.size(), Qt::Uninitialized);
    int n = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, iv, encrypt ? 1 : 0);
    EVP_CipherUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(label.constData()),
                     int(label.size()));
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                     reinterpret_cast<const unsigned char*>(input.data()), int(input.size()));
    if (!encrypt)
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag->data());
    if (EVP_CipherFinal_ex(ctx, nullptr, &n) != 1)
        throw std::runtime_error("gcm failed");
    if (encrypt) {
        tag->resize(16);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag->data());
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// The source device, its archive and blob, and the same rows ready for a bare insert.
struct Fixture {
    Fixture() {
        db = openAt(dir);
        fillHistory(db, &rows);
        archive = run(ChatArchive::exportJsonl(db, QStringLiteral("Me"), QStringLiteral("user-0"),
                                               {.includeLocalAlias = true}));
        utf8 = archive.toUtf8();
        blob = run(ChatArchive::sealBackup(archive, key));
    }
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    QList<QList<MessagesCompanion>> rows;
    QString archive;
    QByteArray utf8;
    QByteArray key = QByteArray(32, '\x5a');
    QByteArray blob;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void report(benchmark::State& state, double ours, double bare, double peak, double barePeak) {
    const double n = double(state.iterations());
    state.counters["ms"] = ours / n * 1e3;
    state.counters["bare_ms"] = bare / n * 1e3;
    state.counters["x_bare"] = bare > 0 ? ours / bare : 0;
    state.counters["peak_MB"] = peak;
    state.counters["bare_peak_MB"] = barePeak;
    state.counters["archive_MB"] = double(fixture().utf8.size()) / (1024.0 * 1024.0);
    state.counters["maxrss_MB"] = maxRssMb();
}

QByteArray exportAndSeal(Fixture& f) {
    return run(ChatArchive::exportSealed(f.db, QStringLiteral("Me"), QStringLiteral("user-0"), f.key,
                                         {.includeLocalAlias = true}));
}

QByteArray exportThenSeal(Fixture& f) {
    const QString text = run(ChatArchive::exportJsonl(f.db, QStringLiteral("Me"), QStringLiteral("user-0"),
                                                      {.includeLocalAlias = true}));
    return run(ChatArchive::sealBackup(text, f.key));
}

ImportSummary openAndImport(Fixture& f, const std::shared_ptr<AppDatabase>& target) {
    std::optional<QByteArray> utf8 = run(ChatArchive::openBackupUtf8(f.blob, f.key));
    return run(ChatArchive::importJsonlUtf8(target, std::move(*utf8)));
}

ImportSummary openThenImportText(Fixture& f, const std::shared_ptr<AppDatabase>& target) {
    const std::optional<QString> text = run(ChatArchive::openBackup(f.blob, f.key));
    return run(ChatArchive::importJsonl(target, *text));
}

void exportAndSealBeside(benchmark::State& state, QByteArray (*road)(Fixture&)) {
    Fixture& f = fixture();
    double ours = 0, bare = 0, peak = 0, barePeak = 0;
    for (auto _ : state) {
        double elapsed = 0;
        peak = std::max(peak, peakAbove([&] {
                            elapsed = secondsOf([&] {
                                const QByteArray blob = road(f);
                                benchmark::DoNotOptimize(blob.size());
                            });
                        }));
        ours += elapsed;
        const double oursElapsed = elapsed;
        barePeak = std::max(barePeak, peakAbove([&] {
                                elapsed = secondsOf([&] {
                                    QByteArray tag;
                                    const QByteArray sealed =
                                        gcm(true, gzipBare(f.utf8), f.key, QByteArray(12, '\1'), &tag);
                                    benchmark::DoNotOptimize(sealed.size());
                                });
                            }));
        bare += elapsed;
        state.SetIterationTime(oursElapsed);
    }
    report(state, ours, bare, peak, barePeak);
}

void BM_ExportAndSeal(benchmark::State& state) {
    exportAndSealBeside(state, &exportAndSeal);
}

void BM_ExportThenSeal(benchmark::State& state) {
    exportAndSealBeside(state, &exportThenSeal);
}

void openAndImportBeside(benchmark::State& state,
                         ImportSummary (*road)(Fixture&, const std::shared_ptr<AppDatabase>&)) {
    Fixture& f = fixture();
    double ours = 0, bare = 0, peak = 0, barePeak = 0;
    for (auto _ : state) {
        double elapsed = 0;
        double oursElapsed = 0;
        {
            QTemporaryDir dir;
            std::shared_ptr<AppDatabase> target = openAt(dir);
            addRooms(target);
            peak = std::max(peak, peakAbove([&] {
                                elapsed = secondsOf([&] {
                                    const ImportSummary summary = road(f, target);
                                    if (summary.added != qint64(roomCount) * messagesPerRoom)
                                        state.SkipWithError("not every message was imported");
                                });
                            }));
            ours += elapsed;
            oursElapsed = elapsed;
            closeAndWait(target);
        }
        {
            QTemporaryDir dir;
            std::shared_ptr<AppDatabase> target = openAt(dir);
            addRooms(target);
            barePeak = std::max(barePeak, peakAbove([&] {
                                    elapsed = secondsOf([&] {
                                        QByteArray tag = f.blob.right(16);
                                        const QByteArrayView ciphertext =
                                            QByteArrayView(f.blob).sliced(17, f.blob.size() - 33);
                                        const QByteArray compressed =
                                            gcm(false, ciphertext, f.key, f.blob.mid(5, 12), &tag);
                                        const QByteArray plain = gunzipBare(compressed, f.utf8.size());
                                        benchmark::DoNotOptimize(plain.size());
                                        for (const QList<MessagesCompanion>& page : f.rows)
                                            run(target->upsertMessages(page));
                                    });
                                }));
            bare += elapsed;
            closeAndWait(target);
        }
        state.SetIterationTime(oursElapsed);
    }
    report(state, ours, bare, peak, barePeak);
}

void BM_OpenAndImport(benchmark::State& state) {
    openAndImportBeside(state, &openAndImport);
}

void BM_OpenThenImportText(benchmark::State& state) {
    openAndImportBeside(state, &openThenImportText);
}

// The steps alone, for where the time goes.
void BM_ExportAlone(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            run(ChatArchive::exportJsonl(f.db, QStringLiteral("Me"), QStringLiteral("user-0"),
                                         {.includeLocalAlias = true}))
                .size());
}

// Reading every message row through the typed layer, with nothing written: the floor of the export.
void BM_ReadRowsAlone(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        qint64 rows = 0;
        run(f.db->forEachMessage([&rows](const Message&) { ++rows; }));
        benchmark::DoNotOptimize(rows);
    }
}

void BM_SealAlone(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatArchive::sealNow(f.archive, f.key).size());
}

void BM_OpenAlone(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(ChatArchive::openUtf8Now(f.blob, f.key).size());
}

void BM_ImportAlone(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<QTemporaryDir>();
        std::shared_ptr<AppDatabase> target = openAt(*dir);
        addRooms(target);
        state.ResumeTiming();
        benchmark::DoNotOptimize(run(ChatArchive::importJsonlUtf8(target, f.utf8)).added);
        state.PauseTiming();
        closeAndWait(target);
        dir.reset();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_ExportAndSeal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenAndImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportThenSeal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenThenImportText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadRowsAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SealAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    // Large buffers come from and go back to the system directly, so that the resident peak of
    // one step is not hidden in memory kept from an earlier one.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    return zeltavo::bench::runCoreBenchmarks(argc, argv);
}
