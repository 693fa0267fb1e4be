// A 10 MB file sent through the repository's presigned path (presign, then the PUT to storage)
// against a bare QNetworkAccessManager PUT of the same bytes to the same storage endpoint of the
// same server. Goal: the repository's path within 1.2x of the bare PUT.
#include "chat_bench_support.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace zeltavo::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 fileSize = 10 * 1024 * 1024;
const QString mimeType = QStringLiteral("application/pdf");

struct Fixture {
    ServerThread server;
    BenchClient client{QStringLiteral("uploader")};
    QString roomId;
    QTemporaryDir files;
    QString path;
    QByteArray bytes;
    QNetworkAccessManager nam;

    Fixture() {
        server.call([](TestServer* s) { s->setPresignedUploads({true, true, false}); });
        roomId = createRoom(client, QStringLiteral("plain"));
        client.build();
        client.repo->_r2Enabled = true; // as the room sync sets it when listings report storage
        bytes.resize(fileSize);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        path = files.filePath(QStringLiteral("report.pdf"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            fail(QStringLiteral("could not write the file"));
    }

    void forget(const QString& url) {
        server.call([url](TestServer* s) { s->deleteMedia(url); });
    }
};

// Made on first use and gone before the application object (its threads and loops need it).
std::unique_ptr<Fixture> shared;

Fixture& fixture() {
    if (!shared)
        shared = std::make_unique<Fixture>();
    return *shared;
}

QCoro::Task<> barePut(QNetworkAccessManager& nam, PresignedUpload target, QByteArray bytes) {
    QNetworkRequest request(QUrl(target.putUrl));
    for (auto it = target.headers.cbegin(); it != target.headers.cend(); ++it)
        request.setRawHeader(it.key().toLatin1(), it.value().toLatin1());
    QNetworkReply* reply = nam.put(request, bytes);
    auto finishing = qCoro(reply).waitForFinished(std::chrono::minutes(2));
    co_await std::move(finishing);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    if (status != 200)
        fail(QStringLiteral("bare PUT answered %1").arg(status));
}

// One upload through the repository: presign, then the PUT to storage; its time.
double repositoryUpload(Fixture& f) {
    const int putsBefore = f.server.call([](TestServer* s) { return s->presignedPutCount(); });
    const auto t0 = Clock::now();
    const QString url = run(f.client.repo->_uploadMedia(f.roomId, f.path, mimeType));
    const auto t1 = Clock::now();
    // The multipart fallback would measure another path.
    if (f.server.call([](TestServer* s) { return s->presignedPutCount(); }) != putsBefore + 1)
        fail(QStringLiteral("the upload did not go through the presigned storage"));
    f.forget(url);
    return std::chrono::duration<double>(t1 - t0).count();
}

// The bare PUT gets its slot first, outside its time: it is the storage leg alone.
double bareUpload(Fixture& f) {
    const std::optional<PresignedUpload> slot = run(f.client.api.presignUpload(f.roomId, mimeType, fileSize));
    if (!slot)
        fail(QStringLiteral("no presigned slot"));
    const auto t0 = Clock::now();
    run(barePut(f.nam, *slot, f.bytes));
    const auto t1 = Clock::now();
    f.forget(slot->url);
    return std::chrono::duration<double>(t1 - t0).count();
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_PresignedUpload10MB(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<double> ours;
    std::vector<double> bare;
    bool oursFirst = true;
    for (auto _ : state) {
        // Alternating which goes first keeps a warm or busy server from favouring one side.
        if (oursFirst) {
            ours.push_back(repositoryUpload(f));
            bare.push_back(bareUpload(f));
        } else {
            bare.push_back(bareUpload(f));
            ours.push_back(repositoryUpload(f));
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(ours.back());
    }
    // Both sides see the same occasional stalls of the loaded loopback server: the medians
    // compare the paths, the means show the stalls too.
    const double n = double(ours.size());
    const double oursMean = std::accumulate(ours.begin(), ours.end(), 0.0) / n;
    const double bareMean = std::accumulate(bare.begin(), bare.end(), 0.0) / n;
    const double oursMedian = medianOf(ours);
    const double bareMedian = medianOf(bare);
    state.counters["ms"] = oursMean * 1e3;
    state.counters["bare_ms"] = bareMean * 1e3;
    state.counters["x_bare"] = bareMean > 0 ? oursMean / bareMean : 0;
    state.counters["median_ms"] = oursMedian * 1e3;
    state.counters["median_bare_ms"] = bareMedian * 1e3;
    state.counters["x_bare_median"] = bareMedian > 0 ? oursMedian / bareMedian : 0;
}

} // namespace
} // namespace zeltavo::bench

BENCHMARK(zeltavo::bench::BM_PresignedUpload10MB)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    zeltavo::bench::shared.reset();
    benchmark::Shutdown();
    return 0;
}
