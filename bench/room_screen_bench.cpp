// The room screen over a room of 10,000 stored messages against a bare ListView of 300 two-line
// rows from memory, in one run and alternating: from the push to the first frame that shows the
// newest 300, then a fixed scroll step per frame from the newest to the oldest loaded row, each
// step timed from the move to the frame that shows it. The first frame is compared with the bare
// list's plus the query of the newest 300 alone. Reports medians, 95th percentiles and ratios.
// Run under a (virtual) display:
//     xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/room_screen_bench

#include "app.h"
#include "core/config.h"
#include "core/theme/z_theme.h"
#include "data/db/app_database.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "frame_timing.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace zeltavo;
using namespace zeltavo::bench;
using zeltavo::test::runTask;

namespace {

constexpr int storedCount = 10000;
constexpr int shownCount = 300;
constexpr qreal scrollStep = 24;
constexpr int rounds = 4;

const Session me(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                 QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("mina"),
                 QStringLiteral("token"));
const QString ann = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString roomId = QStringLiteral("11111111-1111-4111-8111-111111111111");

// A database of one open room with 10,000 texts from two people, a few minutes apart.
struct RealRoom {
    RealRoom() {
        ProvidersOptions options;
        options.initialSession = me;
        options.prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
        options.prefs->setBool(QStringLiteral("push_prompted"), true);
        options.secureStore = std::make_shared<MemorySecureStore>();
        options.directories = std::make_shared<RootedDirectories>(dir.path());
        providers = std::make_unique<Providers>(std::move(options));
        Room room;
        room.id = roomId;
        room.name = QStringLiteral("Book club");
        room.encryptionMode = QStringLiteral("plain");
        room.myLastReadSeq = storedCount;
        runTask(providers->db()->upsertRoom(room.toCompanion()));
        for (const QString& user : {me.userId(), ann}) {
            Member member;
            member.roomId = roomId;
            member.userId = user;
            member.nickname = user == ann ? QStringLiteral("Ann") : QStringLiteral("Mina");
            member.lastReadSeq = storedCount;
            runTask(providers->db()->upsertMember(member.toCompanion()));
        }
        const qint64 start = QDateTime::currentSecsSinceEpoch() - qint64(storedCount) * 180;
        QList<MessagesCompanion> batch;
        for (int seq = 1; seq <= storedCount; ++seq) {
            Message m;
            m.roomId = roomId;
            m.seq = seq;
            m.serverId = QStringLiteral("s%1").arg(seq);
            m.clientMsgId = QStringLiteral("c%1").arg(seq);
            m.senderId = seq % 3 ? ann : me.userId();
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
        root = std::make_unique<RootController>(*providers, navigator, RootController::Hooks{});
    }
    ~RealRoom() { runTask(providers->shutdown()); }

    QTemporaryDir dir;
    std::unique_ptr<Providers> providers;
    Navigator navigator;
    std::unique_ptr<RootController> root;
};

struct Run {
    double firstFrameMs = 0;
    std::vector<double> frames;
};

// Steps from the newest row (at the bottom) up to the oldest loaded one, one frame per step.
std::vector<double> scrollToOldest(QQuickView& view, QQuickItem* list) {
    std::vector<double> frames;
    while (!list->property("atYBeginning").toBool() && frames.size() < 20000) {
        list->setProperty("contentY", list->property("contentY").toReal() - scrollStep);
        QMetaObject::invokeMethod(list, "returnToBounds");
        frames.push_back(nextFrameMs(view));
    }
    return frames;
}

Run runView(QQuickView& view, const std::function<void()>& load, const char* listName) {
    Run run;
    QElapsedTimer timer;
    timer.start();
    load();
    QQuickItem* list = nullptr;
    waitFor([&] {
        list = findNamed(view, listName);
        return list && list->property("count").toInt() == shownCount && list->isVisible();
    });
    nextFrameMs(view);
    run.firstFrameMs = double(timer.nsecsElapsed()) / 1e6;
    if (list)
        run.frames = scrollToOldest(view, list);
    return run;
}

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

// A page made from a component compiled before (a push in the running app), shown in `view`.
struct Pusher {
    Pusher(QQuickView& v, const QUrl& url, const QByteArray& data = {}) : view(v), component(v.engine()) {
        if (data.isEmpty())
            component.loadUrl(url);
        else
            component.setData(data, url);
    }
    void push(const QVariantMap& properties) {
        page = component.createWithInitialProperties(properties);
        view.setContent(QUrl(), &component, page);
    }
    void pop() {
        view.setContent(QUrl(), nullptr, nullptr);
        delete page.data(); // unless the view took it down already
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QQuickView& view;
    QQmlComponent component;
    QPointer<QObject> page;
};

void BM_RoomScreenAgainstBareList(benchmark::State& state) {
    Config::overrideHostForTesting(QStringLiteral("localhost:1"));
    std::vector<double> real, bare, realFirst, bareFirst, query;
    QQuickView realView;
    App::prepareEngine(*realView.engine());
    QQuickView bareView;
    for (QQuickView* view : {&realView, &bareView}) {
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(400, 720);
        view->show();
    }
    Pusher roomPage(realView, QUrl(App::homePage().toString().replace(QStringLiteral("Main.qml"),
                                                                      QStringLiteral("RoomScreen.qml"))));
    Pusher barePage(bareView, QUrl(QStringLiteral("qrc:/bench/Bare.qml")), bareList);
    if (!roomPage.component.isReady() || !barePage.component.isReady()) {
        state.SkipWithError(qPrintable(roomPage.component.errorString() + barePage.component.errorString()));
        return;
    }
    for (auto _ : state) {
        // The first round warms what the running app has warm when it pushes the room.
        for (int round = 0; round <= rounds; ++round) {
            {
                RealRoom room;
                QElapsedTimer queryTimer;
                queryTimer.start();
                runTask(room.providers->db()->latestMessages(roomId));
                const double queryMs = double(queryTimer.nsecsElapsed()) / 1e6;
                const Run run = runView(
                    realView,
                    [&] {
                        roomPage.push({{QStringLiteral("controller"), QVariant::fromValue(room.root.get())},
                                       {QStringLiteral("roomId"), roomId}});
                    },
                    "roomMessageList");
                roomPage.pop();
                if (round > 0) {
                    query.push_back(queryMs);
                    realFirst.push_back(run.firstFrameMs);
                    real.insert(real.end(), run.frames.begin(), run.frames.end());
                }
            }
            {
                const Run run = runView(
                    bareView, [&] { barePage.push({}); }, "bareList");
                barePage.pop();
                if (round > 0) {
                    bareFirst.push_back(run.firstFrameMs);
                    bare.insert(bare.end(), run.frames.begin(), run.frames.end());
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

BENCHMARK(BM_RoomScreenAgainstBareList)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return zeltavo::bench::runScreenBenchmarks(argc, argv);
}
