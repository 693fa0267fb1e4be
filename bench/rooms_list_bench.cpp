// The rooms list with 500 rooms against a bare ListView of 500 two-line rows, in one run and
// alternating: from the data to the first frame, then a fixed scroll step per frame, each step
// timed from the move to the frame that shows it. Reports the median and 95th percentile of
// both, and their ratios. Run under a (virtual) display:
//     xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/rooms_list_bench

#include "core/config.h"
#include "core/theme/z_theme.h"
#include "data/db/app_database.h"
#include "features/shell/app.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "frame_timing.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace zeltavo;
using namespace zeltavo::bench;
using zeltavo::test::runTask;

namespace {

// Each round fills a new temporary database, times the real screen over it, tears it down, and
// then times the plain QML list in a window of its own. Both sides go through timeList, which gets
// a window, a step that loads the content, the name of the list, the row count and the same scroll
// function. The samples are appended to vectors that outlive the rounds, so the report at the end
// works on the pooled figures of both sides.
constexpr int roomCount = 500;
constexpr qreal scrollStep = 24;
// At 24 per step, 240 steps add up to 5760, about 79 of the bare list's 73-high rows out of a full
// height of 36500.
constexpr int framesPerRound = 240;
constexpr int rounds = 4;

// The real screen over a database of 500 rooms.
struct RealScreen {
    RealScreen() {
        ProvidersOptions options;
        options.prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
        // Asked already: no prompt covers the list.
        options.prefs->setBool(QStringLiteral("push_prompted"), true);
        options.secureStore = std::make_shared<MemorySecureStore>();
        options.directories = std::make_shared<RootedDirectories>(dir.path());
        providers = std::make_unique<Providers>(std::move(options));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Activity falls by an hour per room, so room-000 is the newest and room-499 lies 499
        // hours back.
        for (int i = 0; i < roomCount; ++i) {
            Room room;
            room.id = QStringLiteral("room-%1").arg(i, 3, 10, QLatin1Char('0'));
            room.name = QStringLiteral("Room number %1").arg(i);
            room.lastActivityAt = now - qint64(i) * 3600;
            room.lastMessagePreview = QStringLiteral("A preview of the last message in room %1").arg(i);
            room.encryptionMode = QStringLiteral("plain");
            runTask(providers->db()->upsertRoom(room.toCompanion()));
        }
        // The controller is built only after the fill, so it starts with all the rooms already
        // stored.
        root = std::make_unique<RootController>(*providers, navigator, RootController::Hooks{});
    }
    // The destructor body runs before any member is destroyed, so the shutdown finishes while the
    // controller, the navigator and the directory still exist.
    ~RealScreen() { runTask(providers->shutdown()); }

    // Members are destroyed in reverse order: the controller goes before the navigator and
    // providers it was given, and the directory holding their files goes last.
    QTemporaryDir dir;
    std::unique_ptr<Providers> providers;
    Navigator navigator;
    std::unique_ptr<RootController> root;
};

// The model's 500 is written out here and has to be kept equal to roomCount. The column's width
// leaves 78 on the left and 16 on the right, 306 of the 400.
const QByteArray bareList = R"(import QtQuick
ListView {
    objectName: "bareList"
    width: 400; height: 720
    model: 500
    delegate: Item {
        width: ListView.view.width
        height: 73
        Rectangle { x: 16; y: 12; width: 48; height: 48; radius: 16; color: "#e0e0e0" }
        Column {
            x: 78; y: 14; width: parent.width - 94
            Text { width: parent.width; text: "Room number " + index; font.pixelSize: 15; elide: Text.ElideRight }
            Text { width: parent.width; text: "A preview of the last message in room " + index
                   font.pixelSize: 13; color: "gray"; elide: Text.ElideRight }
        }
    }
})";

void BM_RoomsListAgainstBareList(benchmark::State& state) {
    Config::overrideHostForTesting(QStringLiteral("localhost:1"));
    std::vector<double> real, bare, realFirst, bareFirst;
    const auto scroll = [](QQuickView& view, QQuickItem* list) {
        return scrollWrapping(view, list, scrollStep, framesPerRound);
    };
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            {
                // Declared before the view, so the view and its QML are gone before the controller
                // they use.
                RealScreen screen;
                QQuickView view;
                App::prepareEngine(*view.engine());
                view.setResizeMode(QQuickView::SizeRootObjectToView);
                view.resize(400, 720);
                view.show();
                timeList(
                    view,
                    [&] {
                        // Initial properties have to be set before setSource, which creates the
                        // root object from them.
                        view.setInitialProperties(
                            {{QStringLiteral("controller"), QVariant::fromValue(screen.root.get())}});
                        // Only the file name in the home page's address is swapped; without
                        // "Main.qml" in it, replace would change nothing and the home page itself
                        // would load.
                        view.setSource(QUrl(App::homePage().toString().replace(
                            QStringLiteral("Main.qml"), QStringLiteral("RoomsScreen.qml"))));
                    },
                    "roomsList", roomCount, scroll)
                    .addTo(realFirst, real);
            }
            {
                QQuickView view;
                view.setResizeMode(QQuickView::SizeRootObjectToView);
                view.resize(400, 720);
                view.show();
                QQmlComponent* component = nullptr;
                timeList(
                    view,
                    [&] {
                        // The view is the component's parent and deletes it at the end of the
                        // block. Compiling the QML is part of the load step in every round.
                        component = new QQmlComponent(view.engine(), &view);
                        component->setData(bareList, QUrl(QStringLiteral("qrc:/bench/Bare.qml")));
                        view.setContent(QUrl(), component, component->create());
                    },
                    "bareList", roomCount, scroll)
                    .addTo(bareFirst, bare);
            }
        }
        // Manual timing needs a value per iteration; this constant second is no measurement.
        state.SetIterationTime(1);
    }
    Config::overrideHostForTesting(std::nullopt);
    reportAgainstBare(state, "rooms", realFirst, bareFirst, real, bare);
}

} // namespace

BENCHMARK(BM_RoomsListAgainstBareList)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return zeltavo::bench::runScreenBenchmarks(argc, argv);
}
