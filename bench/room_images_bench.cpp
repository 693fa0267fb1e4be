// A room of 300 image messages whose pictures are all in the local media cache, against a bare
// ListView of Images of the same local files, in one run and alternating: a fixed scroll step per
// frame from the newest to the oldest row, each step timed from the move to the frame that shows
// it. Reports medians, 95th percentiles and their ratios.
// Run under a (virtual) display:
//     xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/room_images_bench

#include "core/config.h"
#include "data/db/app_database.h"
#include "data/media_store.h"
#include "frame_timing.h"
#include "room_bench_fixture.h"
#include "run_task.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QUuid>
#include <benchmark/benchmark.h>

#include <vector>

using namespace zeltavo;
using namespace zeltavo::bench;
using zeltavo::test::runTask;

namespace {

constexpr int imageCount = 300;
constexpr qreal scrollStep = 24;
constexpr int rounds = 3;

// 300 pictures from Ann, each already in this computer's media cache.
struct ImageRoom : TwoMemberRoom {
    ImageRoom() : TwoMemberRoom(QStringLiteral("Photos"), imageCount) {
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
                                     .arg(benchRoomId, QUuid::createUuid().toString(QUuid::WithoutBraces));
            runTask(MediaStore::instance().put(path, file));
            Message m;
            m.roomId = benchRoomId;
            m.seq = seq;
            m.serverId = QStringLiteral("s%1").arg(seq);
            m.clientMsgId = QStringLiteral("c%1").arg(seq);
            m.senderId = benchAnn;
            m.insertedAt = start + qint64(seq) * 180;
            m.contentJson =
                QStringLiteral(R"({"v":1,"payload":{"type":"image","url":"%1","w":640,"h":480}})").arg(path);
            batch.append(m.toCompanion());
        }
        runTask(providers->db()->upsertMessages(batch));
        openRoot();
    }

    QStringList files;
};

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
    return list ? scrollToOldest(view, list, scrollStep) : std::vector<double>();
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

void BM_RoomImagesAgainstBareList(benchmark::State& state) {
    Config::overrideHostForTesting(QStringLiteral("localhost:1"));
    std::vector<double> real, bare;
    RoomAgainstBare views(QUrl(QStringLiteral("qrc:/bench/BareImages.qml")), bareList);
    if (!views.ready()) {
        state.SkipWithError(qPrintable(views.errors()));
        return;
    }
    for (auto _ : state) {
        // The first round warms what the running app has warm when it pushes the room.
        for (int round = 0; round <= rounds; ++round) {
            ImageRoom room;
            const std::vector<double> realFrames = scrollView(
                views.realView, [&] { views.pushRoom(room); }, "roomMessageList");
            views.roomPage.pop();
            const std::vector<double> bareFrames = scrollView(
                views.bareView,
                [&] {
                    views.barePage.push({{QStringLiteral("files"), room.files}});
                },
                "bareList");
            views.barePage.pop();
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
