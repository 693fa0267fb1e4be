// The local database under a realistic load: 500 rooms and 200,000 messages. Each typed
// operation is measured beside its bare sqlite3 equivalent on its own connection to the same file.

#include "core_bench_main.h"
#include "data/db/app_database.h"
#include "platform/memory_secure_store.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace zeltavo;
using Clock = std::chrono::steady_clock;

namespace {

// Fills one temporary SQLite file through AppDatabase, then times operations through that typed
// layer and through hand-written statements on a second connection to the same file. Typed calls
// return tasks that run() drives on the main thread while a worker thread does the database work;
// the bare statements execute directly on the main thread. The benchmarks share one lazily built
// Fixture, so those that write use a room of their own and delete it afterwards, which leaves the
// filled rows as they were for the next benchmark. Where setup or cleanup must stay out of the
// figure, the benchmark reports its own measured time.
constexpr int roomCount = 500;
constexpr int messagesPerRoom = 400; // 200,000 in all
constexpr int pageSize = 1000;
// Both the sender of a third of the messages and the user passed to the unread queries; the two
// must match, or a user's own messages would count as unread.
const QString me = QStringLiteral("me");

// Pads to four digits, so 7 gives room-0007 and the text order of the ids follows the numbers up
// to 9999.
QString roomId(int i) {
    return QStringLiteral("room-%1").arg(i, 4, 10, QLatin1Char('0'));
}

// The payload type is "text" and there is no reaction, so the unread query's JSON filters let
// these messages through.
QString contentOf(qint64 seq) {
    return QStringLiteral(R"({"v":1,"alg":"plain","payload":{"type":"text","text":"message number %1 with a )"
                          R"(few words of ordinary length"}})")
        .arg(seq);
}

// The ids are built from room and seq alone: distinct within the data set, but the same again when
// a benchmark rebuilds the same page.
MessagesCompanion messageOf(const QString& room, qint64 seq) {
    MessagesCompanion c;
    c.roomId = room;
    c.seq = seq;
    c.serverId = QStringLiteral("srv-%1-%2").arg(room).arg(seq);
    // Every third seq is the user's own: of 1 to 400, 133 are sent by me and 267 by the other
    // user.
    c.senderId = seq % 3 ? QStringLiteral("u-other") : me;
    c.clientMsgId = QStringLiteral("cm-%1-%2").arg(room).arg(seq);
    c.contentJson = contentOf(seq);
    c.insertedAt = 1700000000 + seq;
    return c;
}

// Runs a task on this thread's event loop: the benchmark's main thread plays the UI thread.
template <typename T> T run(QCoro::Task<T> task) {
    return test::runTask(std::move(task), std::chrono::hours(1));
}

struct Bare {
    explicit Bare(const QString& path) {
        // NOMUTEX drops SQLite's per-connection lock, so this connection must not be used by two
        // threads at once; here the main thread alone uses it.
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    }
    ~Bare() {
        // Statements go before the connection: sqlite3_close_v2 keeps a connection alive for as
        // long as it has unfinalized statements.
        for (sqlite3_stmt* s : statements)
            sqlite3_finalize(s);
        sqlite3_close_v2(db);
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        // PERSISTENT tells SQLite that the statement will be kept and reused. A failed prepare
        // throws before the statement is recorded, so the list holds only usable ones.
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        // The statement belongs to this object, and callers must not finalize it. Google Benchmark
        // may enter a benchmark function several times, and each entry adds a statement that lives
        // until the fixture ends.
        statements.push_back(s);
        return s;
    }
    sqlite3* db = nullptr;
    std::vector<sqlite3_stmt*> statements;
};

// Touches every column of the current row, as a reader of the values would.
std::size_t readRow(sqlite3_stmt* s) {
    // The result mixes text lengths with integer values and means nothing in itself; it gives the
    // caller something to keep, so that the reads are not optimised away.
    std::size_t bytes = 0;
    for (int i = 0, n = sqlite3_column_count(s); i < n; ++i) {
        // The type is asked first because reading an integer as text would make SQLite convert it,
        // a cost that would distort the figure. NULL falls to the other branch and reads as 0.
        if (sqlite3_column_type(s, i) == SQLITE_TEXT) {
            benchmark::DoNotOptimize(sqlite3_column_text(s, i));
            bytes += std::size_t(sqlite3_column_bytes(s, i));
        } else {
            bytes += std::size_t(sqlite3_column_int64(s, i));
        }
    }
    return bytes;
}

// The shared database, filled once.
struct Fixture {
    Fixture() {
        const QString path = dir.filePath(QStringLiteral("zeltavo.sqlite"));
        db = AppDatabase::openFile(path, dir.filePath(QStringLiteral("tmp")),
                                   std::make_shared<MemorySecureStore>());
        QList<MessagesCompanion> page;
        for (int r = 0; r < roomCount; ++r) {
            RoomsCompanion room;
            room.id = roomId(r);
            room.name = QStringLiteral("Room %1").arg(r);
            room.lastSeq = messagesPerRoom;
            // Scatters the activity times so that room order differs from activity order: room 1
            // gets offset 7919, room 13 gets 2947. 7919 shares no factor with 100000, so the 500
            // offsets are all different.
            room.lastActivityAt = 1700000000 + (r * 7919) % 100000;
            room.lastMessagePreview = QStringLiteral("last words");
            run(db->upsertRoom(room));
            // Leaves the last 0 to 19 messages of a room unread. Room 19 is read up to 381, so 382
            // to 400 remain; six of those are the user's own, which gives 13 unread. Rooms 0, 20,
            // 40 and so on have none.
            run(db->setMyLastReadSeq(roomId(r), messagesPerRoom - (r % 20)));
            for (int seq = 1; seq <= messagesPerRoom; ++seq) {
                page << messageOf(roomId(r), seq);
                // Only full pages are written, and a page may span rooms. 500 * 400 rows make
                // exactly 200 pages; with a total that is not a multiple of pageSize, the
                // remainder would never be stored.
                if (page.size() == pageSize) {
                    run(db->upsertMessages(page));
                    page.clear();
                }
            }
        }
        // Opened last, because its open flags do not create a file and its statements need the
        // tables that the typed layer has set up.
        bare = std::make_unique<Bare>(path);
    }
    // Declared first so that it is destroyed last: both connections are gone before the folder is
    // removed.
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<Bare> bare;
};

// Built on first use, by which time main has made the application whose event loop the fill needs.
// Benchmarks call it before their timing loop, so the fill is in no figure.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Not a name that roomId can produce, so deleting this room never touches the filled ones.
const QString ingestRoom = QStringLiteral("room-ingest");

void removeIngested(Fixture& f) {
    run(f.db->deleteRoomData(ingestRoom));
}

void BM_IngestPage_Typed(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        QList<MessagesCompanion> page;
        for (qint64 seq = 1; seq <= pageSize; ++seq)
            page << messageOf(ingestRoom, seq);
        // Timing starts after the page is built and stops before the rows are deleted. The
        // deletion matters: the next iteration writes the same ids, and must find them absent to
        // measure inserts.
        const auto start = Clock::now();
        run(f.db->upsertMessages(std::move(page)));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        removeIngested(f);
    }
    state.SetItemsProcessed(state.iterations() * pageSize);
}

void BM_IngestPage_Bare(benchmark::State& state) {
    Fixture& f = fixture();
    sqlite3_stmt* insert = f.bare->prepare(
        R"(INSERT INTO "messages" ("room_id", "seq", "server_id", "sender_id", "client_msg_id", "content_json", )"
        R"("inserted_at") VALUES (?, ?, ?, ?, ?, ?, ?))");
    for (auto _ : state) {
        // The values are converted to UTF-8 before the clock starts, so the measured part is
        // binding, stepping and the transaction.
        struct Row {
            std::string room, server, sender, client, content;
            qint64 seq, at;
        };
        std::vector<Row> rows;
        for (qint64 seq = 1; seq <= pageSize; ++seq) {
            const MessagesCompanion m = messageOf(ingestRoom, seq);
            rows.push_back({m.roomId->toStdString(), m.serverId->toStdString(), m.senderId->toStdString(),
                            m.clientMsgId->toStdString(), (*m.contentJson)->toStdString(), seq,
                            *m.insertedAt});
        }
        const auto start = Clock::now();
        // One transaction for the whole page; without it each insert would commit by itself.
        // IMMEDIATE takes the write lock here rather than at the first insert.
        sqlite3_exec(f.bare->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const Row& r : rows) {
            // SQLITE_STATIC makes SQLite keep the pointer without copying, so the strings must
            // stay in place until the step. They do, as rows no longer grows once this loop runs.
            sqlite3_bind_text(insert, 1, r.room.data(), int(r.room.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 2, r.seq);
            sqlite3_bind_text(insert, 3, r.server.data(), int(r.server.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, r.sender.data(), int(r.sender.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 5, r.client.data(), int(r.client.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 6, r.content.data(), int(r.content.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 7, r.at);
            if (sqlite3_step(insert) != SQLITE_DONE)
                state.SkipWithError(sqlite3_errmsg(f.bare->db));
            // A statement that has been stepped must be reset before it accepts new bindings.
            sqlite3_reset(insert);
        }
        // The commit is part of the measured time. It must also precede the deletion below, which
        // goes through the other connection and needs the write lock held here.
        sqlite3_exec(f.bare->db, "COMMIT", nullptr, nullptr, nullptr);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        removeIngested(f);
    }
    state.SetItemsProcessed(state.iterations() * pageSize);
}

void BM_Newest300_Typed(benchmark::State& state) {
    Fixture& f = fixture();
    auto watch = f.db->watchMessages(roomId(250));
    std::size_t rows = 0;
    for (auto _ : state)
        rows += run(watch->first()).size();
    benchmark::DoNotOptimize(rows);
}

void BM_Newest300_Bare(benchmark::State& state) {
    Fixture& f = fixture();
    // The room holds 400 messages, so the limit is reached and the rows read are seq 400 down to
    // 101.
    sqlite3_stmt* select = f.bare->prepare(
        R"(SELECT "room_id", "seq", "server_id", "sender_id", "client_msg_id", "reply_to_seq", "content_json", )"
        R"("deleted", "inserted_at" FROM "messages" WHERE "room_id" = ? ORDER BY "seq" DESC LIMIT 300)");
    const std::string room = roomId(250).toStdString();
    std::size_t bytes = 0;
    for (auto _ : state) {
        sqlite3_bind_text(select, 1, room.data(), int(room.size()), SQLITE_STATIC);
        while (sqlite3_step(select) == SQLITE_ROW)
            bytes += readRow(select);
        // Without the reset, the bind at the start of the next iteration would be refused.
        sqlite3_reset(select);
    }
    benchmark::DoNotOptimize(bytes);
}

// The typed read alone, timed on the worker: what the layer adds to the bare stepping,
// without the trip between the threads.
void BM_Newest300_TypedOnWorker(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // The lambda runs on the worker and returns its own elapsed time, so the waiting done by
        // run() below is left out. The clock covers obtaining the statement as well as reading the
        // rows.
        auto timed = f.db->runRaw<double>(0, [](SqliteConnection& db) {
            const auto start = Clock::now();
            auto s = db.prepare(R"(SELECT "room_id", "seq", "server_id", "sender_id", "client_msg_id", )"
                                R"("reply_to_seq", "content_json", "deleted", "inserted_at" FROM "messages" )"
                                R"(WHERE "room_id" = ? ORDER BY "seq" DESC LIMIT 300)");
            s->bind(1, roomId(250));
            QList<Message> rows;
            rows.reserve(300);
            TextReuse reuse;
            while (s->step())
                rows.append(schema::messages().read(*s, 0, &reuse));
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            benchmark::DoNotOptimize(rows.size());
            return elapsed;
        });
        state.SetIterationTime(run(std::move(timed)));
    }
}

// One trip to the worker and back with no statement: the fixed cost of every operation.
void BM_RoundTrip(benchmark::State& state) {
    // Helps to explain the gap between the typed read seen from the main thread and the same read
    // timed on the worker.
    Fixture& f = fixture();
    for (auto _ : state)
        run(f.db->runRaw<int>(0, [](SqliteConnection&) { return 1; }));
}

void BM_RoomsWithUnread_Typed(benchmark::State& state) {
    Fixture& f = fixture();
    auto rooms = f.db->watchRooms();
    auto unread = f.db->watchVisibleUnreadCounts(me);
    std::size_t n = 0;
    for (auto _ : state) {
        // The second query is asked only after the first has answered, so an iteration carries the
        // waiting of both.
        n += run(rooms->first()).size();
        n += run(unread->first()).size();
    }
    benchmark::DoNotOptimize(n);
}

// Declared here and defined in the later unnamed namespace; within one source file both are the
// same namespace, so this is the same function.
void BM_RoomsWithUnread_Bare(benchmark::State& state);

// One re-run of a listened watch: from the completed write to the new value on this thread.
void BM_WatchRerunAfterInsert(benchmark::State& state) {
    Fixture& f = fixture();
    auto watch = f.db->watchMessages(ingestRoom);
    QObject context;
    int emissions = 0;
    Clock::time_point emittedAt;
    // The time is taken in the signal handler itself, so the figure does not include the wait loop
    // noticing the new count.
    QObject::connect(watch.get(), &WatchBase::changed, &context, [&] {
        emittedAt = Clock::now();
        ++emissions;
    });
    QEventLoop loop;
    const auto waitFor = [&](int n) {
        // Sleeps until some event arrives, then checks the count again, since unrelated events
        // also wake the loop. It does not return until the expected emission has come.
        while (emissions < n)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    };
    // The value for the still empty room must arrive before the history is written; otherwise one
    // emission might cover both states and the wait for a second would not end.
    waitFor(1);
    QList<MessagesCompanion> history;
    for (qint64 seq = 1; seq <= 400; ++seq)
        history << messageOf(ingestRoom, seq);
    run(f.db->upsertMessages(history));
    waitFor(2);
    // Starts above the history's 1 to 400, so each iteration inserts a new row, the first being
    // 1001, and never updates an old one.
    qint64 seq = 1000;
    for (auto _ : state) {
        // Counted before the write, because run() turns the same event loop and may already
        // deliver the emission.
        const int before = emissions;
        run(f.db->upsertMessage(messageOf(ingestRoom, ++seq)));
        const auto written = Clock::now();
        waitFor(before + 1);
        state.SetIterationTime(std::chrono::duration<double>(emittedAt - written).count());
    }
    removeIngested(f);
}

// The query that the re-run repeats, asked directly with the same room contents.
void BM_WatchQueryAlone(benchmark::State& state) {
    Fixture& f = fixture();
    QList<MessagesCompanion> history;
    for (qint64 seq = 1; seq <= 400; ++seq)
        history << messageOf(ingestRoom, seq);
    run(f.db->upsertMessages(history));
    // Nothing connects to this watch's signal, so the figure is the query and its trip, without
    // the change notification that the re-run benchmark includes.
    auto watch = f.db->watchMessages(ingestRoom);
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(run(watch->first()).size());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    removeIngested(f);
}

} // namespace

namespace {
void BM_RoomsWithUnread_Bare(benchmark::State& state) {
    Fixture& f = fixture();
    // Sorting on IS NULL first puts rooms without any activity last, since the test gives 0 for a
    // set time and 1 for NULL.
    sqlite3_stmt* rooms = f.bare->prepare(
        R"(SELECT "id", "name", "avatar_url", "last_seq", "my_last_read_seq", "last_message_preview", )"
        R"("last_activity_at", "encryption_mode", "membership_ended", "local_alias", "pinned_seq", )"
        R"("pinned_message_json" FROM "rooms" ORDER BY "last_activity_at" IS NULL, "last_activity_at" DESC, "name" ASC)");
    // CROSS JOIN makes SQLite keep rooms as the outer loop, so messages are looked up per room. IS
    // is used on json_type because a missing path gives NULL: with = the whole NOT would become
    // NULL and drop ordinary messages, while IS gives 0 and keeps them. Rooms with nothing unread
    // yield no row rather than a zero.
    sqlite3_stmt* unread = f.bare->prepare(
        R"(SELECT m."room_id", COUNT(*) FROM "rooms" AS r CROSS JOIN "messages" AS m ON m."room_id" = r."id" WHERE )"
        "m.seq > r.my_last_read_seq AND m.deleted = 0 AND m.sender_id <> ?1"
        " AND COALESCE(json_extract(m.content_json, '$.payload.type'), '') NOT IN ('mls_handshake', "
        "'undecryptable')"
        " AND NOT (json_type(m.content_json, '$.payload.reaction') IS 'object'"
        " AND json_type(m.content_json, '$.payload.reaction.target_seq') IS 'integer'"
        " AND COALESCE(json_extract(m.content_json, '$.payload.reaction.target_seq'), 0) > 0"
        " AND json_extract(m.content_json, '$.payload.reaction.target_seq') <= 9223372036854775807"
        " AND COALESCE(json_extract(m.content_json, '$.payload.reaction.action'), '') IN ('add', 'remove'))"
        R"( GROUP BY m."room_id")");
    const std::string user = me.toStdString();
    std::size_t n = 0;
    for (auto _ : state) {
        while (sqlite3_step(rooms) == SQLITE_ROW)
            n += readRow(rooms);
        sqlite3_reset(rooms);
        sqlite3_bind_text(unread, 1, user.data(), int(user.size()), SQLITE_STATIC);
        while (sqlite3_step(unread) == SQLITE_ROW)
            n += readRow(unread);
        sqlite3_reset(unread);
    }
    benchmark::DoNotOptimize(n);
}
} // namespace

// The minimum time counts only the reported manual time, so the run itself lasts longer by the
// building and deleting of pages.
BENCHMARK(BM_IngestPage_Typed)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_IngestPage_Bare)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Without manual time the CPU column covers the main thread only. The typed work happens on the
// worker, so wall time is the figure to compare with the bare variant.
BENCHMARK(BM_Newest300_Typed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Newest300_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Newest300_TypedOnWorker)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoomsWithUnread_Typed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoomsWithUnread_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WatchQueryAlone)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WatchRerunAfterInsert)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Google Benchmark's main, with the Qt event loop the database answers on.
int main(int argc, char** argv) {
    return zeltavo::bench::runCoreBenchmarks(argc, argv);
}
