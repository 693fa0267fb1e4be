/*
 * Draws parts of the room page from short QML texts and compares them with reference pictures,
 * light and dark. The conversation is built from message, pending and member rows, which pass
 * through a MessageListModel into a ListView of RoomMessageRow. QML reaches the C++ objects
 * through context properties: `rows` for the model and `catalogObject` for the strings. The other
 * scenes need just the catalog.
 */
#include "core/l10n/app_localizations.h"
#include "core/l10n/catalog_object.h"
#include "features/room/message_list_model.h"
#include "screenshot.h"

#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::matchesReference;
using zeltavo::test::ScreenshotScene;

namespace {

// The model gets this id as the own user, so rows sent by it are the own ones.
const QString me = QStringLiteral("me");
const QString ann = QStringLiteral("ann");

// Minutes count from one hour before the screenshot clock, so minute 3 lies 57 minutes before it.
// The model reads the same clock, which keeps the distance between message and present constant.
// `payload` is inserted as raw JSON.
Message msg(qint64 seq, const QString& sender, const QString& payload, int minute) {
    Message m;
    m.roomId = QStringLiteral("r");
    m.seq = seq;
    m.senderId = sender;
    m.insertedAt = (zeltavo::test::screenshotClock().now().addSecs(-3600 + minute * 60)).toSecsSinceEpoch();
    m.contentJson = QStringLiteral(R"({"v":1,"payload":%1})").arg(payload);
    return m;
}
Message text(qint64 seq, const QString& sender, const char* body, int minute) {
    return msg(seq, sender, QStringLiteral(R"({"type":"text","text":"%1"})").arg(QLatin1String(body)),
               minute);
}
// A reaction is a message with its own sequence that names its target by target_seq. In the rows
// below, 11 and 12 both like message 4, and 10 likes the reply, 6.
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
    Conversation() {
        // The model is built on empty sources and the rows are applied afterwards, so it has to
        // pick them up from the changes.
        MessageListModel::Inputs in;
        in.messages = messages;
        in.pending = pending;
        in.members = members;
        // Points into this object, so a Conversation must stay where it is as long as its model is
        // used.
        in.catalog = [this] { return &catalog; };
        in.ownUserId = [] { return std::optional<QString>(me); };
        in.clock = zeltavo::test::screenshotClock();
        model = std::make_unique<MessageListModel>(std::move(in));
        // The same size as the ListView in listQml; change both together.
        model->setViewSize(400, 640);
        // The last number is the read position: Ann has read up to 4, so the own messages 5 and 6
        // lie beyond it.
        members->applyRows({member(me, "Mina", 6), member(ann, "Ann", 4)});
        Message reply = text(6, me, "Yes, the park by the river", 3);
        reply.replyToSeq = 4;
        Message gone = text(8, ann, "x", 5);
        gone.deleted = true;
        // A deleted row carries no content, so the "x" given above can't appear in the picture.
        gone.contentJson.reset();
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
        // The rows are written oldest first for reading, but applied newest first: the list runs
        // from bottom to top, so index 0 is the lowest row.
        std::reverse(rows.begin(), rows.end());
        messages->applyRows(rows);
        // Still waiting to be sent: it has a client id but no sequence.
        PendingMessage queued;
        queued.clientMsgId = QStringLiteral("q1");
        queued.roomId = QStringLiteral("r");
        queued.contentJson = QStringLiteral(R"({"v":1,"payload":{"type":"text","text":"On my way"}})");
        pending->applyRows({queued});
    }
    AppLocalizations catalog = zeltavo::test::screenshotCatalog();
    std::shared_ptr<MessagesModel> messages = std::make_shared<MessagesModel>();
    std::shared_ptr<PendingModel> pending = std::make_shared<PendingModel>();
    std::shared_ptr<MembersModel> members = std::make_shared<MembersModel>();
    // Declared last and so destroyed first, while the sources and the catalog it uses still exist.
    std::unique_ptr<MessageListModel> model;
};

// %1 is the value of seqReveal and has to be filled in before the text is valid QML.
const char* const listQml = R"(ListView {
    width: 400; height: 640
    model: rows
    verticalLayoutDirection: ListView.BottomToTop
    interactive: false
    delegate: RoomMessageRow { width: 400; windowWidth: 400; catalog: catalogObject; seqReveal: %1 }
})";

class RoomScreenshots : public ::testing::Test {
protected:
    void expectBothModes(const ScreenshotScene& scene) {
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::light));
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::dark));
    }
    CatalogObject catalog{zeltavo::test::screenshotCatalog()};
};

} // namespace

TEST_F(RoomScreenshots, EmptyRoom) {
    expectBothModes({"room_empty",
                     R"(RoomEmptyState { width: 344; height: 320; catalog: catalogObject })",
                     QSize(360, 336),
                     {},
                     {{"catalogObject", QVariant::fromValue<QObject*>(&catalog)}}});
}

TEST_F(RoomScreenshots, ConversationWithBubbleKindsRunsAndHearts) {
    // The context holds bare pointers, so this object has to outlive both comparisons.
    Conversation c;
    const QVariantMap context{{"rows", QVariant::fromValue<QObject*>(c.model.get())},
                              {"catalogObject", QVariant::fromValue<QObject*>(&catalog)}};
    expectBothModes(
        {"room_conversation", QByteArray(listQml).replace("%1", "0"), QSize(416, 656), {}, context});
    // The same rows with seqReveal at 1 instead of 0.
    expectBothModes({"room_badges", QByteArray(listQml).replace("%1", "1"), QSize(416, 656), {}, context});
}

TEST_F(RoomScreenshots, BannersAndTheSealedBar) {
    const QVariantMap context{{"catalogObject", QVariant::fromValue<QObject*>(&catalog)}};
    expectBothModes(
        {"room_unverified_verifying",
         R"(RoomUnverifiedBanner { width: 400; textKey: "deviceVerifying"; catalog: catalogObject })",
         QSize(416, 60),
         {},
         context});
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
