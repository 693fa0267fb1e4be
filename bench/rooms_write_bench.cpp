// The cost of one new message in one room on both threads, at 500 and at 5,000 rooms: the message
// stored and the room's card moved on the database worker, then the rooms list's model and its
// unread badges brought up to date on the UI thread, timed from the first write to the moment
// the list shows the room on top with its new badge. In one run and alternating, the same two
// writes go in as the app makes them (naming their room, so that only that room's part of the
// rooms list and of the unread counts is read again) and as plain writes that name no room (every
// watch of the tables re-runs whole: what each write cost before). Reports medians per write and
// the ratio of 5,000 rooms to 500.
//     build/bench/rooms_write_bench

#include "core/config.h"
#include "core/l10n/locale_controller.h"
#include "core_bench_main.h"
#include "data/db/app_database.h"
#include "data/db/sqlite_connection.h"
#include "features/rooms/rooms_list_model.h"
#include "frame_timing.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace zeltavo;
using namespace zeltavo::bench;
using zeltavo::test::runTask;

namespace {

constexpr int writes = 60; // per way and size, alternating

const Session me(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                 QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("mina"),
                 QStringLiteral("token"));
const QString ann = QStringLiteral("22222222-2222-4222-8222-222222222222");

QString roomIdAt(int i) {
    return QStringLiteral("11111111-1111-4111-8111-%1").arg(i, 12, 10, QLatin1Char('0'));
}

// The app's state over `count` read rooms, each with a few messages, and the rooms list's model.
struct RoomsList {
    explicit RoomsList(int count) {
        ProvidersOptions options;
        options.initialSession = me;
        options.prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
        options.secureStore = std::make_shared<MemorySecureStore>();
        options.directories = std::make_shared<RootedDirectories>(dir.path());
        providers = std::make_unique<Providers>(std::move(options));
        const std::shared_ptr<AppDatabase> db = providers->db();
        runTask(db->runRaw<void>(0, [count](SqliteConnection& c) {
            c.transaction([&] {
                for (int i = 0; i < count; ++i) {
                    const QString id = roomIdAt(i);
                    c.run(
                        R"(INSERT INTO "rooms" ("id", "name", "encryption_mode", "last_seq", "my_last_read_seq",)"
                        R"( "last_activity_at", "last_message_preview") VALUES (?, ?, 'plain', 3, 3, ?, 'hi'))",
                        id, QStringLiteral("Room %1").arg(i), qint64(1700000000 + i));
                    for (qint64 seq = 1; seq <= 3; ++seq)
                        c.run(R"(INSERT INTO "messages" ("room_id", "seq", "server_id", "sender_id",)"
                              R"( "client_msg_id", "content_json", "deleted", "inserted_at"))"
                              R"( VALUES (?, ?, ?, ?, ?, ?, 0, ?))",
                              id, seq, QStringLiteral("s%1-%2").arg(i).arg(seq), ann,
                              QStringLiteral("c%1-%2").arg(i).arg(seq),
                              QStringLiteral(R"({"v":1,"payload":{"type":"text","text":"hi"}})"),
                              qint64(1700000000 + i));
                }
            });
        }));
        RoomsListModel::Inputs inputs;
        inputs.rooms = providers->rooms();
        inputs.unreads = providers->visibleUnreads();
        Providers* p = providers.get();
        inputs.catalog = [p]() -> const AppLocalizations* { return &p->locale().catalog(); };
        inputs.ownUserId = [] { return std::optional<QString>(me.userId()); };
        inputs.members = [p](const QString& roomId) { return p->members(roomId); };
        list = std::make_unique<RoomsListModel>(std::move(inputs));
        waitFor([&] { return list->count() == count && providers->visibleUnreads()->hasValue(); });
    }
    ~RoomsList() {
        list.reset();
        runTask(providers->shutdown());
    }

    // One new message from Ann in the room at `index` (its seq `seq`), written as the app does or
    // naming no room; the time until the list shows it on top with its badge.
    double newMessage(int index, qint64 seq, bool named) {
        const QString id = roomIdAt(index);
        const std::shared_ptr<AppDatabase> db = providers->db();
        const qint64 at = 1800000000 + ++_writes; // later than any before: the room goes on top
        const QString content = QStringLiteral(R"({"v":1,"payload":{"type":"text","text":"news"}})");
        QElapsedTimer timer;
        timer.start();
        if (named) {
            MessagesCompanion m;
            m.roomId = id;
            m.seq = seq;
            m.serverId = QStringLiteral("n%1-%2").arg(index).arg(seq);
            m.senderId = ann;
            m.clientMsgId = QStringLiteral("nc%1-%2").arg(index).arg(seq);
            m.contentJson = content;
            m.deleted = false;
            m.insertedAt = at;
            runTask(db->upsertMessage(m));
            runTask(db->bumpRoomActivity(id, seq, QStringLiteral("news"), at));
        } else {
            runTask(db->runRaw<void>(tableBit(TableId::Messages), [=](SqliteConnection& c) {
                c.run(
                    R"(INSERT INTO "messages" ("room_id", "seq", "server_id", "sender_id", "client_msg_id",)"
                    R"( "content_json", "deleted", "inserted_at") VALUES (?, ?, ?, ?, ?, ?, 0, ?))",
                    id, seq, QStringLiteral("n%1-%2").arg(index).arg(seq), ann,
                    QStringLiteral("nc%1-%2").arg(index).arg(seq), content, at);
            }));
            runTask(db->runRaw<void>(tableBit(TableId::Rooms), [=](SqliteConnection& c) {
                c.run(
                    R"(UPDATE "rooms" SET "last_seq" = ?, "last_message_preview" = 'news', "last_activity_at" = ?)"
                    R"( WHERE "id" = ?)",
                    seq, at, id);
            }));
        }
        waitFor([&] {
            return list->data(list->index(0), RoomsListModel::RoomIdRole).toString() == id &&
                   providers->visibleUnreads()->value().value(id) == 1;
        });
        return double(timer.nsecsElapsed()) / 1e6;
    }

    QTemporaryDir dir;
    std::unique_ptr<Providers> providers;
    std::unique_ptr<RoomsListModel> list;
    qint64 _writes = 0;
};

void BM_OneNewMessageAt500And5000Rooms(benchmark::State& state) {
    Config::overrideHostForTesting(QStringLiteral("localhost:1"));
    std::vector<double> named500, named5000, whole500, whole5000;
    {
        RoomsList small(500);
        RoomsList large(5000);
        for (auto _ : state) {
            for (int i = 0; i < writes; ++i) {
                // Rooms from the bottom of the list (the oldest activity) up, each written once.
                const qint64 seq = 4 + i;
                named500.push_back(small.newMessage(i % 250, seq, true));
                whole500.push_back(small.newMessage(250 + i % 250, seq, false));
                named5000.push_back(large.newMessage(i % 2500, seq, true));
                whole5000.push_back(large.newMessage(2500 + i % 2500, seq, false));
            }
            state.SetIterationTime(1);
        }
    }
    Config::overrideHostForTesting(std::nullopt);
    const auto median = [](const std::vector<double>& v) { return benchmark::Counter(percentile(v, 0.5)); };
    state.counters["named_500_ms"] = median(named500);
    state.counters["named_5000_ms"] = median(named5000);
    state.counters["named_ratio"] = percentileRatio(named5000, named500, 0.5);
    state.counters["whole_500_ms"] = median(whole500);
    state.counters["whole_5000_ms"] = median(whole5000);
    state.counters["whole_ratio"] = percentileRatio(whole5000, whole500, 0.5);
}

} // namespace

BENCHMARK(BM_OneNewMessageAt500And5000Rooms)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return zeltavo::bench::runCoreBenchmarks(argc, argv);
}
