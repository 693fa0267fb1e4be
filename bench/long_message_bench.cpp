// A room whose newest message is 120,000 characters against a bare Label of the same text in a
// bubble's width, in one run and alternating: from the push to the first frame that shows it,
// and the resident memory that frame added. Then a 12 MP photo's bubble: the size its picture is
// decoded at, against the bubble's.
// Run under a (virtual) display:
//     xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/long_message_bench

#include "core/config.h"
#include "data/db/app_database.h"
#include "data/media_store.h"
#include "frame_timing.h"
#include "room_bench_fixture.h"
#include "run_task.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QUuid>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <vector>

using namespace zeltavo;
using namespace zeltavo::bench;
using zeltavo::test::runTask;

namespace {

// Two benchmarks share one measuring helper, which loads something into a live view and reports
// the time and resident-memory growth up to the first frame after a condition holds. The first
// alternates between pushing a seeded room page and pushing a plain label, and publishes medians
// for both. The second pushes a room holding one cached photo and compares the picture's laid-out
// size with its decoded size. Each room is filled in its constructor, outside the timed section,
// and must outlive its page, so the page is popped before the room goes out of scope. Results are
// published as counters.
constexpr int longLength = 120000;
constexpr int rounds = 4;

// The phrase is 60 characters long, so 2,000 copies land exactly on 120,000. The truncate keeps
// the length exact if either number changes.
QString longText() {
    static const QString words =
        QStringLiteral("the quick brown fox jumps over the lazy dog again and again ");
    QString text;
    text.reserve(longLength);
    while (text.size() < longLength)
        text += words;
    text.truncate(longLength);
    return text;
}

// The item of that objectName under `item` in the item tree (list rows included), or null.
QQuickItem* itemNamed(QQuickItem* item, const char* name) {
    if (!item)
        return nullptr;
    if (item->objectName() == QLatin1String(name))
        return item;
    // Depth first, parent before children, so with several items of the same name the first in
    // child order wins.
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = itemNamed(child, name))
            return found;
    return nullptr;
}

// Resident memory of this process, in MB.
double residentMb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field of statm is the resident size in pages: 25,600 pages of 4,096 bytes give
    // 100 MB. A missing field reads as 0, just as an unopenable file does.
    return double(fields.value(1).toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The payload goes into the envelope as it is, so it must already be valid JSON. Times rise with
// seq and stay in the past: seq 1 is 59 seconds ago, seq 2 is 58.
Message annSays(qint64 seq, const QString& payload) {
    Message m;
    m.roomId = benchRoomId;
    m.seq = seq;
    m.serverId = QStringLiteral("s%1").arg(seq);
    m.clientMsgId = QStringLiteral("c%1").arg(seq);
    m.senderId = benchAnn;
    m.insertedAt = QDateTime::currentSecsSinceEpoch() - 60 + seq;
    m.contentJson = QStringLiteral(R"({"v":1,"payload":%1})").arg(payload);
    return m;
}

// A short greeting, then Ann's 120,000 characters as the newest message.
struct LongRoom : TwoMemberRoom {
    LongRoom() : TwoMemberRoom(QStringLiteral("Essays"), 2) {
        // The long text goes through QJsonDocument, which does any escaping; the short greeting is
        // written as literal JSON.
        QJsonObject payload{{QStringLiteral("type"), QStringLiteral("text")},
                            {QStringLiteral("text"), longText()}};
        runTask(providers->db()->upsertMessages(
            {annSays(1, QStringLiteral(R"({"type":"text","text":"Here it comes"})")).toCompanion(),
             annSays(2, QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)))
                 .toCompanion()}));
        openRoot();
    }
};

// The label is 0.72 * 400 - 20 = 268 wide. It is anchored at the bottom, so a text taller than the
// 720 item overflows upwards and its end stays in view.
const QByteArray bareLabel = R"(import QtQuick
import QtQuick.Controls
Item {
    objectName: "bare"
    property string text
    width: 400; height: 720
    Label {
        objectName: "bareLabel"
        x: 58; width: 0.72 * 400 - 20
        anchors.bottom: parent.bottom
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.pixelSize: 15
        text: parent.text
    }
})";

struct Shot {
    double ms = 0;
    double addedMb = 0;
};

// From the load to the first frame after `shown` holds, and the memory that added.
Shot timeFirstFrame(QQuickView& view, const std::function<void()>& load, const std::function<bool()>& shown) {
    // One frame passes before the baseline is taken, so that work already pending in the view is
    // not charged to this load.
    nextFrameMs(view);
    // What earlier rounds freed goes back first, so that this one's growth shows.
    malloc_trim(0);
    const double before = residentMb();
    QElapsedTimer timer;
    timer.start();
    load();
    waitFor(shown);
    nextFrameMs(view);
    // Braced initialisers run left to right, so the clock is read before the memory file is opened
    // and that read is not timed. The growth can be negative if the process shrank meanwhile.
    return {double(timer.nsecsElapsed()) / 1e6, residentMb() - before};
}

void BM_LongMessageAgainstBareLabel(benchmark::State& state) {
    Config::overrideHostForTesting(QStringLiteral("localhost:1"));
    std::vector<double> realMs, bareMs, realMb, bareMb;
    // Both views live through all rounds; just the pages in them come and go.
    RoomAgainstBare views(QUrl(QStringLiteral("qrc:/bench/BareLabel.qml")), bareLabel);
    if (!views.ready()) {
        state.SkipWithError(qPrintable(views.errors()));
        return;
    }
    const QString text = longText();
    for (auto _ : state) {
        // The first round warms what the running app has warm when it pushes the room.
        for (int round = 0; round <= rounds; ++round) {
            {
                LongRoom room;
                const Shot shot = timeFirstFrame(
                    views.realView, [&] { views.pushRoom(room); },
                    [&] {
                        QQuickItem* list = findNamed(views.realView, "roomMessageList");
                        // The count shows that the model has both messages, but not that any row
                        // exists yet; finding a body text item shows that a row has been built.
                        return list && list->property("count").toInt() == 2 && list->isVisible() &&
                               itemNamed(list, "bodyText");
                    });
                views.roomPage.pop();
                // Round 0 is thrown away, so five rounds leave four samples on each side.
                if (round > 0) {
                    realMs.push_back(shot.ms);
                    realMb.push_back(shot.addedMb);
                }
            }
            const Shot shot = timeFirstFrame(
                views.bareView,
                [&] {
                    views.barePage.push({{QStringLiteral("text"), text}});
                },
                [&] { return findNamed(views.bareView, "bareLabel") != nullptr; });
            views.barePage.pop();
            if (round > 0) {
                bareMs.push_back(shot.ms);
                bareMb.push_back(shot.addedMb);
            }
        }
        // Manual timing needs a value for each iteration. This one is nominal: the measured times
        // are in the counters.
        state.SetIterationTime(1);
    }
    Config::overrideHostForTesting(std::nullopt);
    const auto value = [](double v) { return benchmark::Counter(v); };
    state.counters["room_first_frame_ms"] = value(percentile(realMs, 0.5));
    state.counters["bare_first_frame_ms"] = value(percentile(bareMs, 0.5));
    state.counters["ratio_first_frame"] = value(percentileRatio(realMs, bareMs, 0.5));
    state.counters["room_added_mb"] = value(percentile(realMb, 0.5));
    state.counters["bare_added_mb"] = value(percentile(bareMb, 0.5));
    state.counters["ratio_memory"] = value(percentileRatio(realMb, bareMb, 0.5));
}

// A 12 MP photo (4032 x 3024) in the media cache, shown in its bubble.
struct PhotoRoom : TwoMemberRoom {
    // The full-size image takes 4032 * 3024 * 4 bytes, about 46.5 MB, but it is local to the
    // constructor and so is released before the memory baseline is taken.
    PhotoRoom() : TwoMemberRoom(QStringLiteral("Photos"), 1) {
        QImage image(4032, 3024, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        // The temporary painter ends with this statement, so painting is finished before the image
        // is saved.
        QPainter(&image).fillRect(0, 0, 2016, 1512, QColor(220, 180, 60));
        const QString file = dir.filePath(QStringLiteral("photo.jpg"));
        image.save(file, "JPG", 85);
        const QString path = QStringLiteral("/uploads/%1/%2.jpg")
                                 .arg(benchRoomId, QUuid::createUuid().toString(QUuid::WithoutBraces));
        // The file is stored under the same path that the message names as its url, which is what
        // ties the bubble to the cached photo.
        runTask(MediaStore::instance().put(path, file));
        runTask(providers->db()->upsertMessages(
            {annSays(1, QStringLiteral(R"({"type":"image","url":"%1","w":4032,"h":3024})").arg(path))
                 .toCompanion()}));
        openRoot();
    }
};

void BM_PhotoBubbleDecodedSize(benchmark::State& state) {
    Config::overrideHostForTesting(QStringLiteral("localhost:1"));
    RoomAgainstBare views(QUrl(QStringLiteral("qrc:/bench/BareLabel.qml")), bareLabel);
    if (!views.ready()) {
        state.SkipWithError(qPrintable(views.errors()));
        return;
    }
    // A default QSizeF is -1 by -1, so negative size counters mean that the picture item was not
    // found.
    QSizeF bubble, decoded;
    double addedMb = 0;
    for (auto _ : state) {
        PhotoRoom room;
        const Shot shot = timeFirstFrame(
            views.realView, [&] { views.pushRoom(room); },
            [&] {
                QQuickItem* picture = itemNamed(views.realView.contentItem(), "roomImagePicture");
                return picture && picture->property("status").toInt() == 1; // Image.Ready
            });
        QQuickItem* picture = itemNamed(views.realView.contentItem(), "roomImagePicture");
        if (picture) {
            bubble = picture->size();
            // An Image's implicit size is that of the loaded pixels, while size() is what the
            // layout gave it. Both are copied before the pop, which may destroy the item.
            decoded = QSizeF(picture->implicitWidth(), picture->implicitHeight());
        }
        addedMb = shot.addedMb;
        views.roomPage.pop();
        state.SetIterationTime(shot.ms / 1000);
    }
    Config::overrideHostForTesting(std::nullopt);
    const auto value = [](double v) { return benchmark::Counter(v); };
    state.counters["bubble_w"] = value(bubble.width());
    state.counters["bubble_h"] = value(bubble.height());
    state.counters["decoded_w"] = value(decoded.width());
    state.counters["decoded_h"] = value(decoded.height());
    // Counted at 4 bytes a pixel: a full-size decode would show about 46.5 MB, one at half the
    // width and height about 11.6.
    state.counters["decoded_mb"] = value(decoded.width() * decoded.height() * 4 / (1024.0 * 1024.0));
    state.counters["added_mb"] = value(addedMb);
}

} // namespace

// One iteration is fixed because the benchmark repeats its rounds itself; otherwise the library
// would choose a count from the reported time.
BENCHMARK(BM_LongMessageAgainstBareLabel)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoBubbleDecodedSize)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return zeltavo::bench::runScreenBenchmarks(argc, argv);
}
