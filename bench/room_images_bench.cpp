// A room of 300 image messages whose pictures are all in the local media cache, against a bare
// ListView of Images of the same local files, in one run and alternating: a fixed scroll step per
// frame from the newest to the oldest row, each step timed from the move to the frame that shows
// it. Reports medians, 95th percentiles and their ratios.
// Run under a (virtual) display:
//     xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/room_images_bench

#include "app.h"
#include "core/config.h"
#include "data/db/app_database.h"
#include "data/media_store.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "frame_timing.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace zeltavo;
using namespace zeltavo::bench;
using zeltavo::test::runTask;

namespace {

constexpr int imageCount = 300;
constexpr qreal scrollStep = 24;
constexpr int rounds = 3;

const Session me(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                 QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("mina"),
                 QStringLiteral("token"));
const QString ann = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString roomId = QStringLiteral("11111111-1111-4111-8111-111111111111");

// 300 pictures from Ann, each already in this computer's media cache.
struct ImageRoom {
    ImageRoom() {
        ProvidersOptions options;
        options.initialSession = me;
        options.prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
        options.prefs->setBool(QStringLiteral("push_prompted"), true);
        options.secureStore = std::make_shared<MemorySecureStore>();
        options.directories = std::make_shared<RootedDirectories>(dir.path());
        providers = std::make_unique<Providers>(std::move(options));
        Room room;
        room.id = roomId;
        room.name = QStringLiteral("Photos");
        room.encryptionMode = QStringLiteral("plain");
        room.myLastReadSeq = imageCount;
        runTask(providers->db()->upsertRoom(room.toCompanion()));
        for (const QString& user : {me.userId(), ann}) {
            Member member;
            member.roomId = roomId;
            member.userId = user;
            member.nickname = user == ann ? QStringLiteral("Ann") : QStringLiteral("Mina");
            member.lastReadSeq = imageCount;
            runTask(providers->db()->upsertMember(member.toCompanion()));
        }
        const qint64 start = QDateTime::currentSecsSinceEpoch() - qint64(imageCount) * 180;
        QList<MessagesCompanion> batch;
        for (int seq = 1; seq <= imageCount; ++seq) {
            QImage image(640, 480, QImage::Format_RGB32);
            image.fill(QColor::fromHsv((seq * 37) % 360, 160, 200));
            QPainter(&image).fillRect(0, 0, 320, 240, QColor::fromHsv((seq * 53) % 360, 120, 160));
            const QString file = dir.filePath(QStringLiteral("p%1.png").arg(seq));
            image.save(file, "PNG");
            files.append(QUrl::fromLocalFile(file).toString());
            const QString path = QStringLiteral("/uploads/%1/%2.png")
                                     .arg(roomId, QUuid::createUuid().toString(QUuid::WithoutBraces));
            runTask(MediaStore::instance().put(path, file));
            Message m;
            m.roomId = roomId;
            m.seq = seq;
            m.serverId = QStringLiteral("s%1").arg(seq);
            m.clientMsgId = QStringLiteral("c%1").arg(seq);
            m.senderId = ann;
            m.insertedAt = start + qint64(seq) * 180;
            m.contentJson =
                QStringLiteral(R"({"v":1,"payload":{"type":"image","url":"%1","w":640,"h":480}})").arg(path);
            batch.append(m.toCompanion());
        }
        runTask(providers->db()->upsertMessages(batch));
        root = std::make_unique<RootController>(*providers, navigator, RootController::Hooks{});
    }
    ~ImageRoom() { runTask(providers->shutdown()); }

    QTemporaryDir dir;
    std::unique_ptr<Providers> providers;
    Navigator navigator;
    std::unique_ptr<RootController> root;
    QStringList files;
};

// Steps from the newest row (at the bottom) up to the oldest one, one frame per step.
std::vector<double> scrollToOldest(QQuickView& view, QQuickItem* list) {
    std::vector<double> frames;
    while (!list->property("atYBeginning").toBool() && frames.size() < 20000) {
        list->setProperty("contentY", list->property("contentY").toReal() - scrollStep);
        QMetaObject::invokeMethod(list, "returnToBounds");
        frames.push_back(nextFrameMs(view));
    }
    return frames;
}

std::vector<double> scrollView(QQuickView& view, const std::function<void()>& load, const char* listName) {
    load();
    QQuickItem* list = nullptr;
    waitFor([&] {
        list = findNamed(view, listName);
        return list && list->property("count").toInt() == imageCount && list->isVisible();
    });
    // The pictures of the first screen are decoded before the scroll starts, in both.
    for (int i = 0; i < 10; ++i)
        nextFrameMs(view);
    return list ? scrollToOldest(view, list) : std::vector<double>();
}

const QByteArray bareList = R"(import QtQuick
ListView {
    objectName: "bareList"
    width: 400; height: 720
    verticalLayoutDirection: ListView.BottomToTop
    property var files: []
    model: files
    delegate: Item {
        required property string modelData
        width: ListView.view.width
        height: 188
        Image {
            x: 58; y: 4; width: 240; height: 180
            source: modelData
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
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

void BM_RoomImagesAgainstBareList(benchmark::State& state) {
    Config::overrideHostForTesting(QStringLiteral("localhost:1"));
    std::vector<double> real, bare;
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
    Pusher barePage(bareView, QUrl(QStringLiteral("qrc:/bench/BareImages.qml")), bareList);
    if (!roomPage.component.isReady() || !barePage.component.isReady()) {
        state.SkipWithError(qPrintable(roomPage.component.errorString() + barePage.component.errorString()));
        return;
    }
    for (auto _ : state) {
        // The first round warms what the running app has warm when it pushes the room.
        for (int round = 0; round <= rounds; ++round) {
            ImageRoom room;
            const std::vector<double> realFrames = scrollView(
                realView,
                [&] {
                    roomPage.push({{QStringLiteral("controller"), QVariant::fromValue(room.root.get())},
                                   {QStringLiteral("roomId"), roomId}});
                },
                "roomMessageList");
            roomPage.pop();
            const std::vector<double> bareFrames = scrollView(
                bareView,
                [&] {
                    barePage.push({{QStringLiteral("files"), room.files}});
                },
                "bareList");
            barePage.pop();
            if (round > 0) {
                real.insert(real.end(), realFrames.begin(), realFrames.end());
                bare.insert(bare.end(), bareFrames.begin(), bareFrames.end());
            }
        }
        state.SetIterationTime(1);
    }
    Config::overrideHostForTesting(std::nullopt);
    // Only the scroll is compared here: the first-frame counters stay out of the report.
    reportAgainstBare(state, "images", {0}, {0}, real, bare);
    state.counters.erase("images_first_frame_ms");
    state.counters.erase("bare_first_frame_ms");
}

} // namespace

BENCHMARK(BM_RoomImagesAgainstBareList)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return zeltavo::bench::runScreenBenchmarks(argc, argv);
}
