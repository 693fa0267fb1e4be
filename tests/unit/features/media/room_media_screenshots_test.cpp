/*
 * Renders room pictures, file tiles, the image viewer and approval cards in fixed states and
 * compares each frame with a reference image, once light and once dark. A test builds controllers
 * whose hooks answer from canned data, puts them into a QML context as plain QObject pointers, and
 * hands the QML text, the frame size and an optional ready check to matchesReference. The fixtures
 * own the controllers, so the pointers in the context stay valid for the whole test. Hooks and
 * answers are set before a url or message, because a load can start as soon as the url is known.
 */
#include "core/l10n/catalog_object.h"
#include "data/media_store.h"
#include "features/approvals/approval_card_controller.h"
#include "features/media/room_file_tile_controller.h"
#include "features/media/room_image_state.h"
#include "platform/error.h"
#include "screenshot.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFuture>
#include <QImage>
#include <QPainter>
#include <QPromise>
#include <QQuickItem>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace zeltavo;
using zeltavo::test::matchesReference;
using zeltavo::test::ScreenshotScene;

namespace {

const QString roomId = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString agent = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString me = QStringLiteral("00000000-0000-4000-8000-000000000001");

// A storable media path in the room whose file id repeats `c`.
QString mediaPath(char c, const char* ext) {
    // For 'a' the id becomes aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa. The fixed 4 and 8 sit where a
    // version 4 UUID has its version and variant, so `c` must be a hex digit for the path to count
    // as storable.
    const auto run = [c](int n) { return QString(n, QLatin1Char(c)); };
    const QString file = run(8) + u'-' + run(4) + QStringLiteral("-4") + run(3) + QStringLiteral("-8") +
                         run(3) + u'-' + run(12);
    return QStringLiteral("/uploads/%1/%2.%3").arg(roomId, file, QLatin1String(ext));
}

// Media answers fixed per path: a file, expired, broken, or never (still loading).
struct FixedMedia {
    enum Kind { File, Expired, Broken, Never };
    // Keyed by the whole path, extension included. A path nobody registered reads as File with an
    // empty local file, because operator[] inserts a default pair.
    std::map<QString, std::pair<Kind, QString>> answers;

    // The load hook keeps a pointer to this object, so it must stay at its address and outlive the
    // controllers that hold the hook.
    RoomMediaHooks hooks() {
        RoomMediaHooks h;
        h.load = [this](QString path) -> QCoro::Task<QString> {
            // The pair is copied out before any suspension, so a waiting load does not depend on
            // the map afterwards.
            const auto [kind, file] = answers[path];
            // Thrown inside a coroutine, the exception is kept in the task and reaches the
            // controller where it awaits the load, like a real failure.
            if (kind == Expired)
                throw MediaExpiredException();
            if (kind == Broken)
                throw IoError(QStringLiteral("broken"));
            if (kind == Never) {
                auto promise = std::make_shared<QPromise<QString>>();
                promise->start();
                // Never settled, never destroyed: a dropped promise would wake the load.
                static auto* held = new std::vector<std::shared_ptr<QPromise<QString>>>;
                // The vector itself is allocated and left alone, so even the static destructors at
                // exit do not drop a promise.
                held->push_back(promise);
                QFuture<QString> future = promise->future();
                const QString waited = co_await future;
                co_return waited;
            }
            co_return file;
        };
        // With nothing cached, a file above the automatic download limit stays waiting for a tap.
        h.hasLocal = [](QString) -> QCoro::Task<bool> { co_return false; };
        h.materializeForOpen = [](QString path, QString) -> QCoro::Task<QString> { co_return path; };
        return h;
    }
};

// Holds every spinner of the frame still and upright.
bool spinnersStill(QQuickItem* frame) {
    // The search is recursive, so spinners nested deep inside a tile or picture are found by their
    // object name.
    for (QQuickItem* item : frame->findChildren<QQuickItem*>()) {
        const QString name = item->objectName();
        if (name == QLatin1String("roomImageSpinner") || name == QLatin1String("approvalSpinner")) {
            // Stopped before the angle is reset; a spinner still turning could leave the zero
            // angle again and make the frame differ from run to run.
            item->setProperty("spinning", false);
            item->setRotation(0);
        }
    }
    // Always true: used as a ready check, this function asks for no waiting and works through its
    // side effect on the frame.
    return true;
}

class RoomMediaScreenshots : public ::testing::Test {
protected:
    // Both comparisons are EXPECT, so a mismatch in light mode still lets the dark frame be
    // compared.
    void expectBothModes(const ScreenshotScene& scene) {
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::light));
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::dark));
    }
    // A picture with a few stripes, so that scaling and cropping show.
    QString picture(const QString& name, QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(70, 130, 180));
        QPainter painter(&image);
        // The outer thirds are painted over the blue fill: at 300 wide, 0 to 100 is yellow, 100 to
        // 200 stays blue and 200 to 300 is red. A cropped or stretched picture shifts these
        // borders.
        painter.fillRect(0, 0, size.width() / 3, size.height(), QColor(240, 200, 80));
        painter.fillRect(size.width() * 2 / 3, 0, size.width() / 3, size.height(), QColor(200, 80, 90));
        // Painting has to be finished before the image is written out below.
        painter.end();
        const QString path = dir.filePath(name);
        image.save(path, "PNG");
        return path;
    }
    // Returns a pointer owned by `images`. It stays valid as the vector grows, because only the
    // unique_ptr moves, not the state it points to.
    RoomImageState* image(FixedMedia::Kind kind, char c, const QString& file = {}) {
        const QString path = mediaPath(c, "png");
        // The answer must be registered before setUrl, which asks for the file at once. Reusing a
        // letter within a test replaces the answer for that path.
        media.answers[path] = {kind, file};
        auto state = std::make_unique<RoomImageState>();
        state->setHooks(media.hooks());
        state->setUrl(path);
        images.push_back(std::move(state));
        return images.back().get();
    }
    RoomFileTileController* tile(FixedMedia::Kind kind, char c, const char* name, qint64 size) {
        const QString path = mediaPath(c, "pdf");
        // Tiles show a name and size rather than the file's content, so the local path is left
        // empty even for a File answer.
        media.answers[path] = {kind, QString()};
        auto t = std::make_unique<RoomFileTileController>();
        t->setHooks(media.hooks());
        t->setUrl(path);
        t->setName(QString::fromLatin1(name));
        t->setSize(size);
        // Called by hand because the tile is made in C++, where no QML engine completes it. It
        // comes last, since url and size decide whether the download starts or waits.
        t->componentComplete();
        tiles.push_back(std::move(t));
        return tiles.back().get();
    }
    // Stored as QObject* rather than the derived pointer type, so that every controller enters the
    // context under the same type.
    static QVariant object(QObject* o) { return QVariant::fromValue<QObject*>(o); }
    // Takes the map by value and adds the catalog that the QML snippets name as `english`. The map
    // holds a bare pointer to the fixture's member.
    QVariantMap with(QVariantMap context) {
        context.insert(QStringLiteral("english"), object(&english));
        return context;
    }
    CatalogObject english{zeltavo::test::screenshotCatalog()};

    QTemporaryDir dir;
    // Declared before `images` and `tiles`, and so destroyed after them: their hooks point into
    // this object.
    FixedMedia media;
    std::vector<std::unique_ptr<RoomImageState>> images;
    std::vector<std::unique_ptr<RoomFileTileController>> tiles;
};

TEST_F(RoomMediaScreenshots, PictureStatesLargeAndSmall) {
    // 300 by 200 has the same 3:2 shape as the 180 by 120 frame, so the ready picture can fill it
    // without cropping.
    const QString file = picture(QStringLiteral("photo.png"), QSize(300, 200));
    // One state object per outcome. The expired and failed ones are drawn twice, the second time
    // at 120 by 60, where 60 lies below the 88 from which noticeShowsCaption allows a caption.
    QVariantMap context{{"loading", object(image(FixedMedia::Never, 'a'))},
                        {"ready", object(image(FixedMedia::File, 'b', file))},
                        {"expired", object(image(FixedMedia::Expired, 'c'))},
                        {"failed", object(image(FixedMedia::Broken, 'd'))}};
    expectBothModes({"room_image_states",
                     R"(Grid {
                         columns: 2; spacing: 8
                         ZRoomImage { imageState: loading; imageWidth: 180; imageHeight: 120; width: 180; height: 120; radius: 18; catalog: english }
                         ZRoomImage { imageState: ready; imageWidth: 180; imageHeight: 120; width: 180; height: 120; radius: 18; catalog: english }
                         ZRoomImage { imageState: expired; imageWidth: 180; imageHeight: 120; width: 180; height: 120; radius: 18; catalog: english }
                         ZRoomImage { imageState: failed; imageWidth: 180; imageHeight: 120; width: 180; height: 120; radius: 18; catalog: english }
                         ZRoomImage { imageState: expired; imageWidth: 120; imageHeight: 60; width: 120; height: 60; radius: 18; catalog: english }
                         ZRoomImage { imageState: failed; imageWidth: 120; imageHeight: 60; width: 120; height: 60; radius: 18; catalog: english }
                     })",
                     QSize(384, 336), spinnersStill, with(context)});
}

TEST_F(RoomMediaScreenshots, FileTileStatesMineAndOthers) {
    // Size picks the first state: 9'000'000 bytes exceeds the 8'388'608 limit and hasLocal says
    // no, so `waiting` stays unfetched although its answer is File. The other tiles are below the
    // limit and load at once.
    QVariantMap context{
        {"waiting", object(tile(FixedMedia::File, 'a', "holiday-video", 9'000'000))},
        {"downloading", object(tile(FixedMedia::Never, 'b', "minutes", 52'000))},
        {"ready",
         object(tile(FixedMedia::File, 'c', "a rather long report name that needs two lines", 1'250'000))},
        {"expired", object(tile(FixedMedia::Expired, 'd', "old-notes", 800))},
        {"failed", object(tile(FixedMedia::Broken, 'e', "contract", 310'000))},
        {"mineReady", object(tile(FixedMedia::File, 'f', "my-slides", 4'200'000))},
    };
    // Each tile takes its implicit size, capped by maxWidth 300, so the long report name has to
    // wrap. Only the last tile sets `mine`.
    expectBothModes({"room_file_tiles",
                     R"(Column {
                         spacing: 8
                         RoomFileTile { file: waiting; catalog: english; maxWidth: 300; width: implicitWidth; height: implicitHeight }
                         RoomFileTile { file: downloading; catalog: english; maxWidth: 300; width: implicitWidth; height: implicitHeight }
                         RoomFileTile { file: ready; catalog: english; maxWidth: 300; width: implicitWidth; height: implicitHeight }
                         RoomFileTile { file: expired; catalog: english; maxWidth: 300; width: implicitWidth; height: implicitHeight }
                         RoomFileTile { file: failed; catalog: english; maxWidth: 300; width: implicitWidth; height: implicitHeight }
                         RoomFileTile { file: mineReady; mine: true; catalog: english; maxWidth: 300; width: implicitWidth; height: implicitHeight }
                     })",
                     QSize(336, 440), spinnersStill, with(context)});
}

TEST_F(RoomMediaScreenshots, TheViewerShowsThePictureFitOnBlackAndItsNotice) {
    // Much wider than the 360 by 560 viewer: shown whole, it scales by 0.4 to 360 by 200 and
    // leaves the rest of the height as background.
    const QString file = picture(QStringLiteral("wide.png"), QSize(900, 500));
    QVariantMap context{{"ready", object(image(FixedMedia::File, 'b', file))},
                        {"expired", object(image(FixedMedia::Expired, 'c'))}};
    // Both scenes share one context but need different names, since each has its own reference.
    // The empty braces pass no ready check.
    expectBothModes(
        {"room_image_viewer",
         R"(RoomImageViewer { width: 360; height: 560; url: ready.url; imageState: ready; catalog: english })",
         QSize(376, 576),
         {},
         with(context)});
    expectBothModes(
        {"room_image_viewer_expired",
         R"(RoomImageViewer { width: 360; height: 560; url: expired.url; imageState: expired; catalog: english })",
         QSize(376, 576),
         {},
         with(context)});
}

// The request is written as literal text because its exact bytes are hashed in card(); building it
// from a JSON object could reorder the keys. With `unknownKey` it ends in "scope":"all", a field
// the card is expected not to understand.
QByteArray canonical(bool unknownKey) {
    QByteArray json =
        R"({"v":1,"action":"room.invite.create","target":"room:abc","requester":"agent","room_id":"r","max_uses":3,"nonce":"n")";
    if (unknownKey)
        json += R"(,"scope":"all")";
    return json + "}";
}

class ApprovalScreenshots : public ::testing::Test {
protected:
    ApprovalCardController* card(const QString& status, bool unknownKey = false, bool signedByMe = false) {
        // The same bytes feed the fingerprint in the record and the `canon` of the message, so the
        // two agree whichever variant is chosen.
        const QByteArray canon = canonical(unknownKey);
        QJsonObject record{
            {QStringLiteral("room_id"), roomId},
            {QStringLiteral("requester_user_id"), agent},
            {QStringLiteral("fingerprint"),
             QString::fromLatin1(QCryptographicHash::hash(canon, QCryptographicHash::Sha256).toBase64())},
            {QStringLiteral("action"), QStringLiteral("room.invite.create")},
            {QStringLiteral("max_uses"), 3},
            {QStringLiteral("target_ref"), QStringLiteral("room:abc")},
            {QStringLiteral("status"), status},
            {QStringLiteral("used"), status == QLatin1String("granted") ? 1 : 0},
            {QStringLiteral("expires_at"), QStringLiteral("2026-03-15T18:00:00Z")},
            {QStringLiteral("challenge"), QStringLiteral("Y2hhbGxlbmdl")},
        };
        // This id equals the one the signer hook returns, which makes the signature the user's
        // own.
        if (signedByMe)
            record.insert(QStringLiteral("signer_user_id"), me);
        ApprovalCardController::Hooks hooks;
        // The record is captured by value because the hook runs after card() has returned. It
        // ignores the requested id, so all cards can share one approval id.
        hooks.fetch = [record](QString, bool) -> QCoro::Task<QJsonObject> { co_return record; };
        hooks.signer = [] {
            return std::optional<std::pair<QString, QString>>({me, QStringLiteral("device")});
        };
        // Locale and time zone are pinned so that the expiry text does not change with the machine
        // running the test.
        hooks.locale = QStringLiteral("en_US");
        hooks.zone = QTimeZone::utc();
        auto c = std::make_unique<ApprovalCardController>();
        c->setHooks(std::move(hooks));
        c->setMessage(roomId, agent,
                      QJsonObject{{QStringLiteral("type"), QStringLiteral("approval_request")},
                                  {QStringLiteral("approval_id"),
                                   QStringLiteral("33333333-3333-4333-8333-333333333333")},
                                  {QStringLiteral("canon"), QString::fromLatin1(canon.toBase64())},
                                  {QStringLiteral("text"), QStringLiteral("May I invite Bo?")}},
                      false);
        cards.push_back(std::move(c));
        return cards.back().get();
    }
    std::vector<std::unique_ptr<ApprovalCardController>> cards;
    CatalogObject english{zeltavo::test::screenshotCatalog()};
};

TEST_F(ApprovalScreenshots, PendingGrantedDeniedAndNeedingAnUpdate) {
    // The arguments after the status are `unknownKey` and `signedByMe`: only the granted card is
    // signed by the user, and `cardNeedsUpdate` is pending in its record but carries the extra
    // field.
    QVariantMap context{
        {"pending", QVariant::fromValue<QObject*>(card(QStringLiteral("pending")))},
        {"granted", QVariant::fromValue<QObject*>(card(QStringLiteral("granted"), false, true))},
        {"denied", QVariant::fromValue<QObject*>(card(QStringLiteral("denied")))},
        {"cardNeedsUpdate", QVariant::fromValue<QObject*>(card(QStringLiteral("pending"), true))},
        {"english", QVariant::fromValue<QObject*>(&english)}};
    // A real wait, unlike spinnersStill: the frame counts as ready once no card is still fetching.
    // It asks the controllers and ignores the item it is given.
    const auto loaded = [this](QQuickItem*) {
        for (const auto& c : cards)
            if (c->loading())
                return false;
        return true;
    };
    const ScreenshotScene scene{"approval_cards",
                                R"(Column {
                                    spacing: 8
                                    ApprovalCard { approval: pending; catalog: english }
                                    ApprovalCard { approval: granted; catalog: english }
                                    ApprovalCard { approval: denied; catalog: english }
                                    ApprovalCard { approval: cardNeedsUpdate; catalog: english }
                                })",
                                QSize(296, 600), loaded, context};
    EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::light));
    EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::dark));
}

} // namespace
