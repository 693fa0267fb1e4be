// Opening a room as the running program does, against a bare page over the same file, in one run
// and alternating. The program: its root view (Main.qml) over the rooms list, the navigator's push
// of the room screen with the real controllers, and the room's first open (rooms are never
// opened twice, so nothing is warm but the compiled screens). The bare page: the newest 300
// messages of the same room read from the same database, their texts in a plain ListView pushed
// on a StackView. Each is timed from the push to the swap of the first frame whose scene has its
// 300 rows (the same rule for both, whatever each waits on), with a probe on the UI thread
// (bench/ui_probe.h) for its longest gap. Besides the medians and their ratio it reports each
// side's range and the ratio of each open to the bare open of the same room (least, median,
// most), and each side's median stages up to the frame timed: the push, the wait for the window's
// update request, the polish and the drawing with its swap; for the program also when, within
// that wait, the room's messages reached the UI thread (the rest of the wait is the list model
// built from them, not idle time). The argument is the stored messages per room; the open should
// not grow with it.
//
// Both sides start alike in every round: the room's rows are read once first, untimed, so both
// find them in the database's cache; each open follows settled frames of its own window; the
// sides take turns at going first. While waiting, the UI thread sleeps between events as the
// program's does. Most of the bare page's time is its frame's swap (the software rasteriser and
// the hand-over to the display), and a waiting loop that spun slowed that swap by a varying
// amount: the bare page read 12-23 ms from run to run, and 9.5-11 ms since.
// Run under a (virtual) display:
//     xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/room_open_bench

#include "core/config.h"
#include "data/db/app_database.h"
#include "data/db/sqlite_connection.h"
#include "data/db/sqlite_statement.h"
#include "features/shell/app.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "frame_timing.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"
#include "ui_probe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

using namespace zeltavo;
using namespace zeltavo::bench;
using zeltavo::test::runTask;

namespace {

// After one warm-up round. On a loaded machine single opens swing by 2x on both sides, so the
// figures are medians and ranges over many pairs.
constexpr int rounds = 24;
constexpr int roomCount = rounds + 1;
constexpr int shownCount = 300;

const Session me(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                 QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("mina"),
                 QStringLiteral("token"));
const QString ann = QStringLiteral("22222222-2222-4222-8222-222222222222");

// The machine's CPU time so far (all CPUs, in clock ticks): busy, taken by the host for other
// guests (steal), and in all. Empty where the system doesn't tell.
struct CpuTimes {
    double busy = 0;
    double steal = 0;
    double total = 0;
};

std::optional<CpuTimes> cpuTimes() {
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "cpu  user nice system idle iowait irq softirq steal ..."
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    if (fields.size() < 9 || fields.at(0) != "cpu")
        return std::nullopt;
    CpuTimes out;
    for (int i = 1; i < fields.size() && i <= 8; ++i) {
        const double ticks = fields.at(i).toDouble();
        out.total += ticks;
        if (i == 8)
            out.steal = ticks;
        else if (i != 4 && i != 5)
            out.busy += ticks;
    }
    return out;
}

QString roomIdAt(int i) {
    return QStringLiteral("11111111-1111-4111-8111-%1").arg(i, 12, 10, QLatin1Char('0'));
}

// The app's state over a file of `roomCount` read rooms of Mina and Ann, `stored` texts each.
struct Rooms {
    explicit Rooms(int stored) {
        ProvidersOptions options;
        options.initialSession = me;
        options.prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
        options.prefs->setBool(QStringLiteral("push_prompted"), true);
        options.secureStore = std::make_shared<MemorySecureStore>();
        options.directories = std::make_shared<RootedDirectories>(dir.path());
        providers = std::make_unique<Providers>(std::move(options));
        const qint64 start = QDateTime::currentSecsSinceEpoch() - qint64(stored) * 180;
        for (int r = 0; r < roomCount; ++r) {
            Room room;
            room.id = roomIdAt(r);
            room.name = QStringLiteral("Room %1").arg(r);
            room.encryptionMode = QStringLiteral("plain");
            room.myLastReadSeq = stored;
            room.lastActivityAt = start + qint64(stored) * 180;
            runTask(providers->db()->upsertRoom(room.toCompanion()));
            for (const QString& user : {me.userId(), ann}) {
                Member member;
                member.roomId = room.id;
                member.userId = user;
                member.nickname = user == ann ? QStringLiteral("Ann") : QStringLiteral("Mina");
                member.lastReadSeq = stored;
                runTask(providers->db()->upsertMember(member.toCompanion()));
            }
            QList<MessagesCompanion> batch;
            for (int seq = 1; seq <= stored; ++seq) {
                Message m;
                m.roomId = room.id;
                m.seq = seq;
                m.serverId = QStringLiteral("s%1-%2").arg(r).arg(seq);
                m.clientMsgId = QStringLiteral("c%1-%2").arg(r).arg(seq);
                m.senderId = seq % 3 ? ann : me.userId();
                m.insertedAt = start + qint64(seq) * 180;
                m.contentJson = QStringLiteral(R"({"v":1,"payload":{"type":"text","text":"Message %1 of the)"
                                               R"( long conversation, long enough to wrap once"}})")
                                    .arg(seq);
                batch.append(m.toCompanion());
                if (batch.size() == 2000) {
                    runTask(providers->db()->upsertMessages(batch));
                    batch.clear();
                }
            }
            if (!batch.isEmpty())
                runTask(providers->db()->upsertMessages(batch));
        }
    }
    ~Rooms() {
        view.reset();
        root.reset();
        runTask(providers->shutdown());
    }

    // The program's root view over the rooms list, as the app starts it; settled.
    void start() {
        root = std::make_unique<RootController>(*providers, navigator, RootController::Hooks{});
        view = std::make_unique<QQuickView>();
        App::prepareEngine(*view->engine());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(400, 720);
        navigator.setWindow(view.get());
        view->setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(root.get())}});
        view->setSource(App::homePage());
        root->initialise();
        view->show();
        settle(*view);
    }

    // Until the database has answered everything asked so far and a frame is drawn.
    static void settle(QQuickView& v) {
        for (int i = 0; i < 3; ++i) {
            probe(std::chrono::milliseconds(100));
            nextFrameMs(v);
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<Providers> providers;
    Navigator navigator;
    std::unique_ptr<RootController> root;
    std::unique_ptr<QQuickView> view;
};

const QByteArray barePage = R"(import QtQuick
import QtQuick.Controls
StackView {
    id: stack
    property Component page: ListView {
        objectName: "bareList"
        verticalLayoutDirection: ListView.BottomToTop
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
                text: modelData
                font.pixelSize: 15; wrapMode: Text.Wrap
            }
        }
    }
    function open(texts) { stack.push(page, { "model": texts }) }
    function close() { stack.pop(null) }
    initialItem: Item {}
})";

// Where an open's time went, up to the frame it is timed to (ms from the push): the push itself;
// the wait for the window's update request, which the platform delivers 5 ms after it was asked
// for at the earliest, so that a quick push waits; the polish, where a list whose model filled
// after the push makes its rows; then synchronising, drawing and the swap.
struct Open {
    double firstFrameMs = 0;
    double longestGapMs = 0;
    bool staged = false; // false: the frame's marks were not all seen
    double pushMs = 0;
    double waitMs = 0;
    // From the push's end to the room's messages going in on the UI thread; -1: not followed.
    double messagesInMs = -1;
    double polishMs = 0;
    double drawMs = 0;
};

// The window's update requests as they are delivered.
class UpdateRequests : public QObject {
public:
    explicit UpdateRequests(const QElapsedTimer& clock) : _clock(clock) {}
    std::atomic<qint64> last{-1};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest)
            last = _clock.nsecsElapsed();
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer& _clock;
};

// Times `push` to the frame that first shows `shownCount` rows of the list named `listName`. If
// given, `arrivals` names (once the push is done) the stream whose first rows after it are marked.
Open timeOpen(QQuickView& view, const char* listName, const std::function<void()>& push,
              const std::function<RowListModelBase*()>& arrivals = {}) {
    Open out;
    UiProbe probe;
    std::atomic<QQuickItem*> list{nullptr};
    const auto shown = [&] { return listShows(list, shownCount); };
    // The marks of the frame timed, taken as it is synchronised (the UI thread then waits): the
    // last update request and the end of the polish before it. The threaded render loop signals
    // afterAnimating once the polish is done.
    QElapsedTimer clock;
    std::atomic<qint64> pushed{-1}, polished{-1}, frameUpdate{-1}, framePolished{-1}, arrived{-1};
    UpdateRequests updates(clock);
    QObject context;
    QObject::connect(
        &view, &QQuickWindow::afterAnimating, &context, [&] { polished = clock.nsecsElapsed(); },
        Qt::DirectConnection);
    QObject::connect(
        &view, &QQuickWindow::beforeSynchronizing, &context,
        [&] {
            if (framePolished < 0 && pushed >= 0 && shown()) {
                frameUpdate = std::max(updates.last.load(), pushed.load());
                framePolished = polished.load();
            }
        },
        Qt::DirectConnection);
    view.installEventFilter(&updates);
    probe.start();
    out.firstFrameMs = msToFrameShowing(
        view,
        [&] {
            clock.start();
            push();
            pushed = clock.nsecsElapsed();
            // The stream is the page's own, opened by the push: its rows come only once the UI
            // thread is back in its event loop. Marked as they start to go in, before anything
            // that follows the stream (the list's model) has seen them.
            if (RowListModelBase* stream = arrivals ? arrivals() : nullptr)
                QObject::connect(stream, &QAbstractItemModel::rowsAboutToBeInserted, &context, [&] {
                    if (arrived < 0)
                        arrived = clock.nsecsElapsed();
                });
        },
        shown,
        // Looked up on the UI thread once it is there: a search of the whole tree at every frame
        // would take the time measured.
        [&] {
            if (!list)
                list = findNamed(view, listName);
        });
    out.longestGapMs = probe.stop().longest;
    view.removeEventFilter(&updates);
    QObject::disconnect(&view, nullptr, &context, nullptr);
    if (framePolished >= frameUpdate && frameUpdate >= pushed && out.firstFrameMs >= 0) {
        const auto ms = [](qint64 ns) { return double(ns) / 1e6; };
        out.staged = true;
        out.pushMs = ms(pushed);
        out.waitMs = ms(frameUpdate - pushed);
        out.polishMs = ms(framePolished - frameUpdate);
        out.drawMs = out.firstFrameMs - ms(framePolished);
        if (arrived >= pushed)
            out.messagesInMs = ms(arrived - pushed);
    }
    return out;
}

// Until no list of that name is left in the view (a popped page goes after its transition).
void waitGone(QQuickView& view, const char* listName) {
    probeUntil([&] { return findNamed(view, listName) == nullptr; });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_RoomOpenAgainstBarePage(benchmark::State& state) {
    Config::overrideHostForTesting(QStringLiteral("localhost:1"));
    const int stored = int(state.range(0));
    std::vector<Open> realOpens, bareOpens;
    {
        Rooms rooms(stored);
        rooms.start();
        QQuickView bareView;
        bareView.setResizeMode(QQuickView::SizeRootObjectToView);
        bareView.resize(400, 720);
        QQmlComponent bareComponent(bareView.engine());
        bareComponent.setData(barePage, QUrl(QStringLiteral("qrc:/bench/BarePage.qml")));
        QObject* bareRoot = bareComponent.create();
        if (!bareRoot) {
            state.SkipWithError(qPrintable(bareComponent.errorString()));
            return;
        }
        bareView.setContent(QUrl(), &bareComponent, bareRoot);
        bareView.show();
        Rooms::settle(bareView);
        const std::shared_ptr<AppDatabase> db = rooms.providers->db();
        // The newest 300 as the room's query reads them: their texts.
        const auto newestContents = [db](const QString& roomId) {
            return runTask(db->runRaw<QStringList>(0, [roomId](SqliteConnection& c) {
                auto s = c.prepare(R"(SELECT "content_json" FROM "messages" WHERE "room_id" = ?)"
                                   R"( ORDER BY "seq" DESC LIMIT 300)");
                s->bind(1, roomId);
                QStringList out;
                while (s->step())
                    out.append(s->text(0));
                return out;
            }));
        };
        const auto openReal = [&](const QString& roomId) {
            Rooms::settle(*rooms.view);
            const Open opened = timeOpen(
                *rooms.view, "roomMessageList",
                [&] {
                    rooms.navigator.pushPage(QStringLiteral("RoomScreen"),
                                             {{QStringLiteral("roomId"), roomId}});
                },
                [&]() -> RowListModelBase* { return rooms.providers->messages(roomId).get(); });
            rooms.navigator.popToFirst();
            waitGone(*rooms.view, "roomMessageList");
            return opened;
        };
        const auto openBare = [&](const QString& roomId) {
            Rooms::settle(bareView);
            const Open opened = timeOpen(bareView, "bareList", [&] {
                const QStringList contents = newestContents(roomId);
                QStringList texts;
                texts.reserve(contents.size());
                for (const QString& content : contents)
                    texts.append(QJsonDocument::fromJson(content.toUtf8())
                                     .object()
                                     .value(QLatin1String("payload"))
                                     .toObject()
                                     .value(QLatin1String("text"))
                                     .toString());
                QMetaObject::invokeMethod(bareRoot, "open", Q_ARG(QVariant, QVariant(texts)));
            });
            QMetaObject::invokeMethod(bareRoot, "close");
            waitGone(bareView, "bareList");
            return opened;
        };
        const std::optional<CpuTimes> cpuBefore = cpuTimes();
        for (auto _ : state) {
            for (int round = 0; round <= rounds; ++round) {
                const QString roomId = roomIdAt(round);
                // Both sides find the room's rows in the database's cache, whichever goes first.
                newestContents(roomId);
                // Each side goes first in every other round, so that neither always follows the
                // other's frames and frees.
                Open opened, bareOpened;
                if (round % 2 == 0) {
                    opened = openReal(roomId);
                    bareOpened = openBare(roomId);
                } else {
                    bareOpened = openBare(roomId);
                    opened = openReal(roomId);
                }
                if (round == 0)
                    continue;
                realOpens.push_back(opened);
                bareOpens.push_back(bareOpened);
            }
            state.SetIterationTime(1);
        }
        // The machine meanwhile, to judge a run by: all its CPUs' work (this run's too) and the
        // host's take for other guests both swing single opens.
        if (const std::optional<CpuTimes> cpuAfter = cpuTimes(); cpuBefore && cpuAfter) {
            const double total = std::max(1.0, cpuAfter->total - cpuBefore->total);
            state.counters["machine_busy_share"] = (cpuAfter->busy - cpuBefore->busy) / total;
            state.counters["machine_steal_share"] = (cpuAfter->steal - cpuBefore->steal) / total;
        }
        delete bareRoot;
    }
    Config::overrideHostForTesting(std::nullopt);
    const auto ms = [](double v) { return benchmark::Counter(v); };
    // One figure of every open of a side; a stage only from the opens whose marks were all seen.
    const auto each = [](const std::vector<Open>& opens, double Open::*field, bool staged = false) {
        std::vector<double> values;
        for (const Open& open : opens)
            if (!staged || (open.staged && open.*field >= 0))
                values.push_back(open.*field);
        return values;
    };
    const std::vector<double> real = each(realOpens, &Open::firstFrameMs);
    const std::vector<double> bare = each(bareOpens, &Open::firstFrameMs);
    const std::vector<double> realGap = each(realOpens, &Open::longestGapMs);
    const std::vector<double> bareGap = each(bareOpens, &Open::longestGapMs);
    state.counters["open_first_frame_ms"] = ms(percentile(real, 0.5));
    state.counters["bare_first_frame_ms"] = ms(percentile(bare, 0.5));
    state.counters["ratio_first_frame"] = ms(percentileRatio(real, bare, 0.5));
    // Each open against the bare open right after it: the pair shares the machine's state.
    std::vector<double> pairRatios;
    for (size_t i = 0; i < real.size(); ++i)
        pairRatios.push_back(real[i] / std::max(1e-9, bare[i]));
    state.counters["pair_ratio_min"] = ms(percentile(pairRatios, 0));
    state.counters["pair_ratio_median"] = ms(percentile(pairRatios, 0.5));
    state.counters["pair_ratio_max"] = ms(percentile(pairRatios, 1));
    state.counters["open_first_frame_min_ms"] = ms(percentile(real, 0));
    state.counters["open_first_frame_max_ms"] = ms(percentile(real, 1));
    state.counters["bare_first_frame_min_ms"] = ms(percentile(bare, 0));
    state.counters["bare_first_frame_max_ms"] = ms(percentile(bare, 1));
    state.counters["open_longest_gap_ms"] = ms(percentile(realGap, 1));
    state.counters["open_median_gap_ms"] = ms(percentile(realGap, 0.5));
    state.counters["bare_longest_gap_ms"] = ms(percentile(bareGap, 1));
    // Each side's median stages.
    const auto stage = [&](const std::vector<Open>& opens, double Open::*field) {
        return percentile(each(opens, field, true), 0.5);
    };
    for (const auto& [name, opens] : {std::pair{"open", &realOpens}, std::pair{"bare", &bareOpens}}) {
        const std::string side = name;
        state.counters[side + "_push_ms"] = ms(stage(*opens, &Open::pushMs));
        state.counters[side + "_wait_ms"] = ms(stage(*opens, &Open::waitMs));
        state.counters[side + "_polish_ms"] = ms(stage(*opens, &Open::polishMs));
        state.counters[side + "_draw_ms"] = ms(stage(*opens, &Open::drawMs));
    }
    state.counters["open_messages_in_ms"] = ms(stage(realOpens, &Open::messagesInMs));
}

} // namespace

BENCHMARK(BM_RoomOpenAgainstBarePage)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return zeltavo::bench::runScreenBenchmarks(argc, argv);
}
