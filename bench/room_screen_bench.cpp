// The room screen over a room of 10,000 and of 100,000 stored messages against a bare ListView of 300
// two-line rows from memory, in one run and alternating: from the push to the first frame that shows the
// newest 300, then a fixed scroll step per frame from the newest to the oldest loaded row, each
// step timed from the move to the frame that shows it. The first frame is compared with the bare
// list's plus the query of the newest 300 alone. Reports medians, 95th percentiles and ratios.
// Run under a (virtual) display:
//     xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/room_screen_bench

#include "core/config.h"
#include "data/db/app_database.h"
#include "data/db/sqlite_connection.h"
#include "frame_timing.h"
#include "room_bench_fixture.h"
#include "run_task.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <benchmark/benchmark.h>

#include <vector>

#include <unistd.h>

using namespace zeltavo;
using namespace zeltavo::bench;
using zeltavo::test::runTask;

namespace {

constexpr int shownCount = 300;
constexpr qreal scrollStep = 24;
constexpr int rounds = 4;

// A database of one open room with `storedCount` texts from two people, a few minutes apart.
struct RealRoom : TwoMemberRoom {
    explicit RealRoom(int storedCount) : TwoMemberRoom(QStringLiteral("Book club"), storedCount) {
        const qint64 start = QDateTime::currentSecsSinceEpoch() - qint64(storedCount) * 180;
        QList<MessagesCompanion> batch;
        for (int seq = 1; seq <= storedCount; ++seq) {
            Message m;
            m.roomId = benchRoomId;
            m.seq = seq;
            m.serverId = QStringLiteral("s%1").arg(seq);
            m.clientMsgId = QStringLiteral("c%1").arg(seq);
            m.senderId = seq % 3 ? benchAnn : benchMe.userId();
            m.insertedAt = start + qint64(seq) * 180;
            m.contentJson = QStringLiteral(R"({"v":1,"payload":{"type":"text","text":"Message %1 of the long)"
                                           R"( conversation, long enough to wrap once"}})")
                                .arg(seq);
            batch.append(m.toCompanion());
            if (batch.size() == 1000) {
                runTask(providers->db()->upsertMessages(batch));
                batch.clear();
            }
        }
        // As in the running app, the rows were stored long before the room opens: the file is
        // checkpointed and written out first. Timed right after a fill, the open would wait on
        // that fill's own write-back and checkpoint, which grow with the rows stored.
        runTask(providers->db()->runRaw<void>(
            0, [](SqliteConnection& c) { c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); }));
        ::sync();
        openRoot();
    }
};

const QByteArray bareList = R"(import QtQuick
ListView {
    objectName: "bareList"
    width: 400; height: 720
    verticalLayoutDirection: ListView.BottomToTop
    model: 300
    delegate: Item {
        width: ListView.view.width
        height: body.height + 12
        Rectangle {
            x: 58; y: 4; width: body.width + 24; height: body.height + 8; radius: 18
            color: "#f0f0f0"
        }
        Text {
            id: body
            x: 70; y: 8; width: 270
            text: "Message " + index + " of the long conversation, long enough to wrap once"
            font.pixelSize: 15; wrapMode: Text.Wrap
        }
    }
})";

void BM_RoomScreenAgainstBareList(benchmark::State& state) {
    Config::overrideHostForTesting(QStringLiteral("localhost:1"));
    std::vector<double> real, bare, realFirst, bareFirst, query;
    RoomAgainstBare views(QUrl(QStringLiteral("qrc:/bench/Bare.qml")), bareList);
    if (!views.ready()) {
        state.SkipWithError(qPrintable(views.errors()));
        return;
    }
    const auto scroll = [](QQuickView& view, QQuickItem* list) {
        return scrollToOldest(view, list, scrollStep);
    };
    for (auto _ : state) {
        // The first round warms what the running app has warm when it pushes the room.
        for (int round = 0; round <= rounds; ++round) {
            // Both sides are timed beside the same filled file, the bare one first: timed after
            // the room's teardown instead, the bare page paid for the freeing of a bigger fill
            // and seemed to grow with the rows stored.
            RealRoom room(int(state.range(0)));
            // The program's start (rooms list, members, sync attempts) runs its course first, as
            // a person opens a room only once the rooms list stands.
            runFor(std::chrono::milliseconds(300));
            {
                const ViewRun run = timeList(
                    views.bareView, [&] { views.barePage.push({}); }, "bareList", shownCount, scroll);
                views.barePage.pop();
                if (round > 0) {
                    run.addTo(bareFirst, bare);
                }
            }
            {
                QElapsedTimer queryTimer;
                queryTimer.start();
                runTask(room.providers->db()->latestMessages(benchRoomId));
                const double queryMs = double(queryTimer.nsecsElapsed()) / 1e6;
                const ViewRun run = timeList(
                    views.realView, [&] { views.pushRoom(room); }, "roomMessageList", shownCount, scroll);
                views.roomPage.pop();
                if (round > 0) {
                    query.push_back(queryMs);
                    run.addTo(realFirst, real);
                }
            }
        }
        state.SetIterationTime(1);
    }
    Config::overrideHostForTesting(std::nullopt);
    reportAgainstBare(state, "room", realFirst, bareFirst, real, bare);
    const auto ms = [](double v) { return benchmark::Counter(v); };
    const double bareFirstMedian = percentile(bareFirst, 0.5);
    const double queryMedian = percentile(query, 0.5);
    state.counters["query_ms"] = ms(queryMedian);
    state.counters["ratio_first_frame"] =
        ms(percentile(realFirst, 0.5) / std::max(1e-9, bareFirstMedian + queryMedian));
}

} // namespace

BENCHMARK(BM_RoomScreenAgainstBareList)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return zeltavo::bench::runScreenBenchmarks(argc, argv);
}
