// Catch-up of 1,000 messages of an "mls10" room by a fresh repository: the pages fetched from
// the test server (on a thread of its own), every message decrypted, the rows stored and the
// room card moved. Measured beside the bare limits on the same messages, in the same iterations
// (so under the same machine load):
//   the bare loop, page by page (200 messages, the server's page): decrypt, MlsService::
//     decryptContent of the page's messages one after another, as catch-up must do them; insert,
//     the database's page insert (upsertMessages) of the page's rows, built beforehand, then
//     MlsService::persistReads, which makes the page's decryptions count as used.
// A message decrypts once only (its key is used up), so every iteration starts from a copy of
// the receiver's files taken before its first decryption, opened afresh (database and MLS client
// warmed up, outside the timing).
// Both keep the decryptions once per page, after the page's rows: the durable work is the same.
// Counters: ms (catch-up), decrypt_ms, insert_ms, x_bare = ms / (decrypt_ms + insert_ms), and
// mls_syncs_per_msg: the MLS store's record writes during the catch-up (each one data sync) per
// message.
// Goal: catch-up under 1 s and x_bare within 1.3.

#include "chat_bench_support.h"

#include <QJsonArray>
#include <benchmark/benchmark.h>

#include <chrono>

using namespace zeltavo;
using namespace zeltavo::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int messageCount = 1000;
constexpr qsizetype pageSize = 200; // the server's page of messages

// Record writes so far of the MLS store under `root`: every record file names the number of the
// write that made it (a u64 after the u32 magic), so the highest per record is its count.
qint64 storeWrites(const QString& root) {
    QHash<QString, qint64> highest;
    QDirIterator it(root, {QStringLiteral("*.zvg"), QStringLiteral("*.zvm")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray head = file.read(12);
        if (head.size() < 12)
            continue;
        quint64 sequence = 0;
        for (int i = 11; i >= 4; --i)
            sequence = (sequence << 8) | quint8(head[i]);
        const QString record = path.left(path.size() - 6) + path.right(4); // both slots of one record
        highest[record] = std::max(highest.value(record), qint64(sequence));
    }
    qint64 total = 0;
    for (const qint64 n : std::as_const(highest))
        total += n;
    return total;
}

template <typename Fn> double secondsOf(Fn&& fn) {
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Chat text of ordinary length.
QString textOf(int i) {
    return QStringLiteral("message %1: see you at the station at noon, the train is running late again")
        .arg(i);
}

// Alice's room with Bob in its group; 1,000 messages of Alice on the server; Bob's files as
// they were before he read any of them.
struct Fixture {
    Fixture() {
        alice = std::make_unique<BenchClient>(QStringLiteral("Alice"));
        bob = std::make_unique<BenchClient>(QStringLiteral("Bob"));
        roomId = createRoom(*alice, QStringLiteral("mls10"));
        joinRoom(*alice, *bob, roomId, inviteCode(*alice, roomId, 1), QStringLiteral("mls10"));
        // Bob's device knows the room as a sync leaves it: its row and the commit that added him.
        run(bob->build()->syncRooms());
        for (int i = 1; i <= messageCount; ++i) {
            const OrderedJsonObject wire =
                run(alice->mls->encryptPayload(roomId, QJsonObject{{"type", "text"}, {"text", textOf(i)}}));
            const QJsonObject content = QJsonDocument::fromJson(wire.toJson()).object();
            const QString from = alice->session.userId();
            server.call([&](TestServer* s) { return s->sendEvent(roomId, from, content); });
        }
        stored = server.call([this](TestServer* s) { return s->storedMessages(roomId); });
        stored.removeFirst(); // the commit
        const qint64 before = run(bob->db->messageCount());
        bob->close();
        copyTree(bob->rootPath(), pristine.path());

        // The rows the bare insert writes: those a catch-up stores.
        QTemporaryDir dir;
        openReceiver(dir.path());
        if (!run(bob->repo->_joinAndCatchUp(roomId)))
            fail(QStringLiteral("the catch-up failed"));
        for (const Message& m : run(bob->db->roomMessages(roomId)))
            if (m.seq > 1)
                rows.append(m.toCompanion());
        if (rows.size() != messageCount || run(bob->db->messageCount()) != before + messageCount)
            fail(QStringLiteral("the catch-up did not store every message"));
        for (const MessagesCompanion& row : rows)
            if (row.contentJson->value_or(QString()).contains(QLatin1String("undecryptable")))
                fail(QStringLiteral("a message did not decrypt"));
        bob->close();
    }

    // Bob's state from the pristine copy, under `path`, with a fresh repository; the database and
    // the MLS client opened before any timing starts.
    void openReceiver(const QString& path) {
        copyTree(pristine.path(), path);
        bob->open(path);
        run(bob->db->allRooms());
        run(bob->mls->_ensureClient());
        bob->build();
    }

    ServerThread server;
    std::unique_ptr<BenchClient> alice;
    std::unique_ptr<BenchClient> bob;
    QString roomId;
    QList<QJsonObject> stored;
    QList<MessagesCompanion> rows;
    QTemporaryDir pristine;
};

// Made on first use and gone before the application object: it holds a server thread and
// open files.
std::unique_ptr<Fixture> theFixture;

Fixture& fixture() {
    if (!theFixture)
        theFixture = std::make_unique<Fixture>();
    return *theFixture;
}

void BM_CatchUp1000(benchmark::State& state) {
    Fixture& f = fixture();
    double catchUp = 0, decrypt = 0, insert = 0;
    qint64 writes = 0;
    for (auto _ : state) {
        double elapsed = 0;
        {
            QTemporaryDir dir;
            f.openReceiver(dir.path());
            const qint64 before = storeWrites(dir.path());
            elapsed = secondsOf([&] {
                if (!run(f.bob->repo->_joinAndCatchUp(f.roomId)))
                    state.SkipWithError("the catch-up failed");
            });
            catchUp += elapsed;
            f.bob->close();
            writes += storeWrites(dir.path()) - before;
        }
        state.SetIterationTime(elapsed);
        {
            // The same durable work, page by page as catch-up fetches them: the page's messages
            // decrypted, its rows inserted, then its reads made durable.
            QTemporaryDir dir;
            f.openReceiver(dir.path());
            for (qsizetype first = 0; first < f.stored.size(); first += pageSize) {
                const qsizetype count = std::min(pageSize, f.stored.size() - first);
                decrypt += secondsOf([&] {
                    for (const QJsonObject& m : f.stored.mid(first, count)) {
                        const OrderedJsonObject plain = run(f.bob->mls->decryptContent(
                            f.roomId, m.value("seq").toInteger(), m.value("content").toObject()));
                        benchmark::DoNotOptimize(plain.size());
                    }
                });
                insert += secondsOf([&] {
                    run(f.bob->db->upsertMessages(f.rows.mid(first, count)));
                    run(f.bob->mls->persistReads(f.roomId));
                });
            }
            f.bob->close();
        }
    }
    const double n = double(state.iterations());
    state.counters["ms"] = catchUp / n * 1e3;
    state.counters["decrypt_ms"] = decrypt / n * 1e3;
    state.counters["insert_ms"] = insert / n * 1e3;
    state.counters["x_bare"] = decrypt + insert > 0 ? catchUp / (decrypt + insert) : 0;
    state.counters["mls_syncs_per_msg"] = double(writes) / n / messageCount;
}

} // namespace

BENCHMARK(BM_CatchUp1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theFixture.reset();
    return 0;
}
