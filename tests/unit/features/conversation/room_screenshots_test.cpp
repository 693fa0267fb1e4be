/*
 * Draws the conversation's QML parts from fixed data and compares each picture with a stored
 * reference, once in the light and once in the dark mode. Rows go into in-memory models, a list
 * model turns them into what the delegates draw, and QML finds it under a context name. The shared
 * screenshot clock fixes now, so times and dates come out the same in each run. QML gets plain
 * object pointers, so the models, catalog and overlay have to live until the comparison is done.
 */
#include "core/l10n/app_localizations.h"
#include "core/l10n/catalog_object.h"
#include "features/conversation/message_list_model.h"
#include "features/conversation/scroll_overlay_controller.h"
#include "screenshot.h"

#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::matchesReference;
using zeltavo::test::ScreenshotScene;

namespace {

// The list model is told that this id is the user's own, so rows sent by it are drawn as own
// messages.
const QString me = QStringLiteral("me");
const QString ann = QStringLiteral("ann");

// Minutes count from one hour before the fixed now: minute 0 is 60 minutes ago and minute 3 is 57
// minutes ago. Messages given the same minute by one sender can form a run.
Message msg(qint64 seq, const QString& sender, const QString& payload, int minute) {
    Message m;
    m.roomId = QStringLiteral("r");
    m.seq = seq;
    m.senderId = sender;
    m.insertedAt = (zeltavo::test::screenshotClock().now().addSecs(-3600 + minute * 60)).toSecsSinceEpoch();
    m.contentJson = QStringLiteral(R"({"v":1,"payload":%1})").arg(payload);
    return m;
}
// The body is put into the JSON unescaped, so it must not hold a double quote or a backslash.
Message text(qint64 seq, const QString& sender, const char* body, int minute) {
    return msg(seq, sender, QStringLiteral(R"({"type":"text","text":"%1"})").arg(QLatin1String(body)),
               minute);
}
// A reaction is a message of its own with its own seq; target is the seq of the message it belongs
// to. Its minute 30 is later than that of the other rows.
Message heart(qint64 seq, const QString& sender, qint64 target) {
    return msg(seq, sender, QStringLiteral(R"({"reaction":{"target_seq":%1,"action":"add"}})").arg(target),
               30);
}
Member member(const QString& id, const char* nick, qint64 read) {
    Member m;
    m.roomId = QStringLiteral("r");
    m.userId = id;
    m.nickname = QString::fromLatin1(nick);
    m.lastReadSeq = read;
    return m;
}

// A conversation of every bubble kind the list draws today, with runs and hearts.
struct Conversation {
    // The list model is built over empty source models and gets its rows afterwards through
    // applyRows, so it has to follow their changes.
    Conversation() {
        MessageListModel::Inputs in;
        in.messages = messages;
        in.pending = pending;
        in.members = members;
        // The lambda holds this, so a Conversation must stay at its address for as long as its
        // model is used.
        in.catalog = [this] { return &catalog; };
        in.ownUserId = [] { return std::optional<QString>(me); };
        in.clock = zeltavo::test::screenshotClock();
        // The inputs are moved away here. The rows below are applied through this object's own
        // shared pointers, which refer to the same models.
        model = std::make_unique<MessageListModel>(std::move(in));
        // The same 400 by 640 as the list in the QML below.
        model->setViewSize(400, 640);
        members->applyRows({member(me, "Mina", 6), member(ann, "Ann", 4)});
        Message reply = text(6, me, "Yes, the park by the river", 3);
        reply.replyToSeq = 4;
        Message gone = text(8, ann, "x", 5);
        // A deleted message has no content left, so the placeholder text is dropped with it.
        gone.deleted = true;
        gone.contentJson.reset();
        // Written oldest first. Messages 2 to 4 share sender and minute and form one run, 5 and 6
        // form another. Message 4 gets two hearts, one of them mine, and message 6 gets one; the
        // heart rows themselves are not drawn as bubbles.
        QList<Message> rows = {
            msg(1, ann, R"({"type":"system","event":"member_joined","actor":"Ann"})", 0),
            text(2, ann, "Morning!", 1),
            text(3, ann, "Are we still on for Saturday?", 1),
            text(4, ann, "Same place as last time?", 1),
            text(5, me, "Of course", 3),
            reply,
            msg(7, ann, R"({"type":"image","url":"m/1","w":800,"h":400})", 4),
            gone,
            msg(9, ann, R"({"type":"sticker","set":"none","id":"missing"})", 6),
            heart(10, ann, 6),
            heart(11, me, 4),
            heart(12, ann, 4),
        };
        // The source model takes its rows newest first, and the list draws from the bottom up.
        std::reverse(rows.begin(), rows.end());
        messages->applyRows(rows);
        // A message still waiting to be sent. It has no seq and is known by its client id.
        PendingMessage queued;
        queued.clientMsgId = QStringLiteral("q1");
        queued.roomId = QStringLiteral("r");
        queued.contentJson = QStringLiteral(R"({"v":1,"payload":{"type":"text","text":"On my way"}})");
        pending->applyRows({queued});
    }
    // Declared before the list model, so it is destroyed after it, and the pointer the model asks
    // for stays valid for the model's whole life.
    AppLocalizations catalog = zeltavo::test::screenshotCatalog();
    std::shared_ptr<MessagesModel> messages = std::make_shared<MessagesModel>();
    std::shared_ptr<PendingModel> pending = std::make_shared<PendingModel>();
    std::shared_ptr<MembersModel> members = std::make_shared<MembersModel>();
    std::unique_ptr<MessageListModel> model;
};

// The %1 is filled in with the badge reveal before the QML is loaded. The names rows and
// catalogObject come from the scene's context. Running bottom to top puts index 0 at the lower
// edge.
const char* const listQml = R"(ListView {
    width: 400; height: 640
    model: rows
    verticalLayoutDirection: ListView.BottomToTop
    interactive: false
    delegate: RoomMessageRow { width: 400; windowWidth: 400; catalog: catalogObject; seqReveal: %1 }
})";

class RoomScreenshots : public ::testing::Test {
protected:
    // Both checks are EXPECTs, so a mismatch in light does not keep dark from being compared.
    void expectBothModes(const ScreenshotScene& scene) {
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::light));
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::dark));
    }
    CatalogObject catalog{zeltavo::test::screenshotCatalog()};
};

} // namespace

TEST_F(RoomScreenshots, EmptyRoom) {
    // The scene is 16 pixels wider and higher than the item: 344 by 320 in 360 by 336. The list
    // scenes below do the same with 400 by 640 in 416 by 656.
    expectBothModes({"room_empty",
                     R"(RoomEmptyState { width: 344; height: 320; catalog: catalogObject })",
                     QSize(360, 336),
                     {},
                     {{"catalogObject", QVariant::fromValue<QObject*>(&catalog)}}});
}

TEST_F(RoomScreenshots, ConversationWithBubbleKindsRunsAndHearts) {
    Conversation c;
    const QVariantMap context{{"rows", QVariant::fromValue<QObject*>(c.model.get())},
                              {"catalogObject", QVariant::fromValue<QObject*>(&catalog)}};
    // The same rows are drawn twice with the two end values of the reveal: 0 leaves the badges
    // hidden and 1 shows them fully.
    expectBothModes(
        {"room_conversation", QByteArray(listQml).replace("%1", "0"), QSize(416, 656), {}, context});
    expectBothModes({"room_badges", QByteArray(listQml).replace("%1", "1"), QSize(416, 656), {}, context});
}

TEST_F(RoomScreenshots, BannersAndTheSealedBar) {
    const QVariantMap context{{"catalogObject", QVariant::fromValue<QObject*>(&catalog)}};
    // Only the width is given, and the banner finds its own height within the scene. The text is
    // passed as a catalog key, so the wording comes from the catalog.
    expectBothModes(
        {"room_unverified_verifying",
         R"(RoomUnverifiedBanner { width: 400; textKey: "deviceVerifying"; catalog: catalogObject })",
         QSize(416, 60),
         {},
         context});
    // The same banner with another key and the danger look, which the property turns on separately
    // from the text.
    expectBothModes(
        {"room_unverified_hold",
         R"(RoomUnverifiedBanner { width: 400; textKey: "deviceUnverifiedHold"; danger: true; catalog: catalogObject })",
         QSize(416, 60),
         {},
         context});
    expectBothModes({"room_sealed",
                     R"(RoomSealedBar { width: 400; catalog: catalogObject })",
                     QSize(416, 64),
                     {},
                     context});
}

// The conversation scrolled up by a day: the thumb, the date of the topmost row beside it and
// the jump button over the room's own rows.
TEST_F(RoomScreenshots, ScrolledUpWithTheOverlay) {
    // The model asks for this catalog through a lambda that holds a reference, so it has to
    // outlive the model.
    AppLocalizations english = zeltavo::test::screenshotCatalog();
    MessageListModel::Inputs in;
    auto messages = std::make_shared<MessagesModel>();
    auto members = std::make_shared<MembersModel>();
    in.messages = messages;
    in.pending = std::make_shared<PendingModel>();
    in.members = members;
    in.catalog = [&english] { return &english; };
    in.ownUserId = [] { return std::optional<QString>(me); };
    in.clock = zeltavo::test::screenshotClock();
    MessageListModel model(std::move(in));
    model.setViewSize(400, 640);
    // Both members have read up to 120, the newest seq, so no row has an unread count.
    members->applyRows({member(me, "Mina", 120), member(ann, "Ann", 120)});
    QList<Message> rows;
    // Two messages every three hours over five days, newest first.
    for (int i = 120; i >= 1; --i) {
        // Every third message is mine and the two before it are Ann's, which mixes runs and single
        // bubbles on both sides.
        Message m = text(i, i % 3 == 0 ? me : ann, i % 2 ? "See you there" : "Sounds good to me", 0);
        // Message 120 is sent at now and each older one 5400 seconds, or 90 minutes, before the
        // next: message 90 is 30 * 5400 seconds, or 45 hours, old.
        m.insertedAt = zeltavo::test::screenshotClock().now().toSecsSinceEpoch() - (120 - i) * 5400;
        rows.append(m);
    }
    messages->applyRows(rows);

    ScrollOverlayController overlay;
    // The idle timer never ends here: the thumb stays.
    overlay.setHooks({zeltavo::test::screenshotClock(), [](std::chrono::milliseconds, std::function<void()>) {
                          // The object stands for a running timer. The callback is dropped and
                          // never called, so nothing hides the thumb before the picture is taken.
                          return std::make_unique<QObject>();
                      }});
    // With one row per message and the newest at row 0, this is message 90, far enough up for the
    // jump button to show.
    const int bottomRow = 30;
    const ScreenshotScene scene{
        "room_overlay",
        R"(Item {
            width: 400; height: 640
            ListView {
                id: list
                anchors.fill: parent
                model: rows
                verticalLayoutDirection: ListView.BottomToTop
                interactive: false
                delegate: RoomMessageRow { width: 400; windowWidth: 400; catalog: catalogObject }
            }
            RoomScrollOverlay { anchors.fill: list; list: list; catalog: catalogObject; controller: overlayState }
        })",
        QSize(416, 656),
        // Each drawing is a new list: move it up and mark it scrolling once it is laid out.
        [&](QQuickItem*) {
            // Returning false means the scene is not ready yet. The first pass moves the list, and
            // a later one finds row 30 at the bottom and goes on to the check below.
            if (overlay.firstVisible() != bottomRow) {
                // Fractions run from 0 at the oldest row to 1 at the newest. For 120 rows this is
                // 1 - 30 / 119, about 0.748.
                overlay.jumpToFraction(1 - double(bottomRow) / (model.rowCount() - 1));
                overlay.markScrolling();
                return false;
            }
            // The picture waits for all three parts, so none of them can be missing just because
            // it came late.
            return overlay.thumbShown() && overlay.bubbleShown() && overlay.jumpShown();
        },
        {{"rows", QVariant::fromValue<QObject*>(&model)},
         {"catalogObject", QVariant::fromValue<QObject*>(&catalog)},
         {"overlayState", QVariant::fromValue<QObject*>(&overlay)}}};
    // Both drawings share one overlay state. The second list starts unmoved, so the row check
    // above makes it jump again.
    expectBothModes(scene);
}
