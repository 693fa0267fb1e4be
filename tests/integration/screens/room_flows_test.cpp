// The room screen driven as a user would, against the test server, in an open and in a secret
// room; the other member is a headless client.

#include "core/l10n/locale_controller.h"
#include "data/chat_repository/chat_repository.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "main_host_window.h"
#include "providers.h"
#include "repo_client.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

struct Mode {
    const char* name;
    bool open; // an open room carries plain envelopes; otherwise the room is a secret group
};
void PrintTo(const Mode& mode, std::ostream* out) {
    *out << mode.name;
}

class RoomFlows : public ::testing::TestWithParam<Mode> {
protected:
    // Mina's room with Ana (the app) in it, and the app on the room's screen.
    void enterMinasRoom() {
        mina.start();
        const std::optional<Room> room =
            runTask(mina.repo->createRoom(QStringLiteral("Picnic"), GetParam().open));
        ASSERT_TRUE(room);
        ASSERT_EQ(room->encryptionMode, GetParam().open ? QStringLiteral("plain") : QStringLiteral("mls10"));
        roomId = room->id;
        const MyInvite invite = runTask(mina.repo->createInvite(roomId, 5, std::nullopt, std::nullopt));

        ui.storeSession(ui.storyAccount(QStringLiteral("Ana")));
        ui.answerNotificationPrompts();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
        runTask(ui.providers()->repo()->joinRoom(invite.code, std::nullopt, std::nullopt, std::nullopt));
        // A secret room is listed once Mina's device has admitted this one.
        ASSERT_TRUE(ui.waitForItem(QStringLiteral("roomRow_") + roomId, std::chrono::seconds(30)));
        ASSERT_TRUE(ui.click(QStringLiteral("roomRow_") + roomId));
        ASSERT_TRUE(ui.waitForProperty("roomScreen", "roomId", roomId));
        ana = ui.providers()->session()->userId();
    }

    qint64 minaSays(const QString& text, std::optional<qint64> replyTo = std::nullopt) {
        runTask(mina.repo->sendText(roomId, text, replyTo));
        const QList<Message> stored = mina.messages(roomId);
        return stored.isEmpty() ? -1 : stored.last().seq;
    }

    // The drawn row of a stored message, or null while the list has no delegate for it.
    QQuickItem* rowOf(qint64 seq) const {
        for (QQuickItem* row : ui.findAll(QStringLiteral("messageRow")))
            if (row->isVisible() && !row->property("pending").toBool() &&
                row->property("seq").toLongLong() == seq)
                return row;
        return nullptr;
    }
    QQuickItem* rowWithText(const QString& text) const {
        for (QQuickItem* row : ui.findAll(QStringLiteral("messageRow")))
            if (row->isVisible() && row->property("bodyText").toString() == text)
                return row;
        return nullptr;
    }
    // Whether some of the row lies inside the list's viewport.
    bool inView(qint64 seq) const {
        QQuickItem* row = rowOf(seq);
        QQuickItem* list = ui.find(QStringLiteral("roomMessageList"));
        if (!row || !list)
            return false;
        const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        return shown.intersects(row->mapRectToScene(QRectF(0, 0, row->width(), row->height())));
    }
    static QQuickItem* child(QQuickItem* row, const char* name) {
        return row ? row->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
    }
    static bool drawn(QQuickItem* item) { return item && item->isVisible(); }
    QString text(const char* key) {
        return ui.providers()->locale().catalog().message(QString::fromLatin1(key)).value_or(QString());
    }

    UiDriver ui;
    RepoClient mina{QStringLiteral("Mina")};
    QString roomId;
    QString ana;
};

// Texts from yesterday and today, a reply, hearts and a deletion arrive in the server's order:
// a day separator over each day, a run under one name, the clock on the run's last, and the
// count of members who have not read Ana's message falls once Mina reads it.
TEST_P(RoomFlows, APeersConversationArrivesInOrderWithDaysRunsAndUnreadCounts) {
    ASSERT_NO_FATAL_FAILURE(enterMinasRoom());
    ASSERT_TRUE(ui.waitForItem("emptyRoom")) << "nothing said yet";

    ui.server().shiftMessageTimes(-24 * 3600);
    const qint64 morning = minaSays(QStringLiteral("Morning!"));
    const qint64 still = minaSays(QStringLiteral("Are we still on for Saturday?"));
    ui.server().shiftMessageTimes(0);
    const qint64 place = minaSays(QStringLiteral("Same place as last time?"));
    const qint64 reply = minaSays(QStringLiteral("The one by the river"), morning);
    runTask(mina.repo->sendReaction(roomId, place, true, QString()));
    runTask(ui.providers()->repo()->sendReaction(roomId, place, true, QString()));
    runTask(mina.repo->deleteMessage(roomId, still));

    ASSERT_TRUE(ui.waitUntil([&] {
        return rowOf(reply) && rowOf(place) && rowOf(place)->property("heartCount").toInt() == 2 &&
               rowOf(still) && rowOf(still)->property("deleted").toBool();
    }));
    EXPECT_EQ(ui.find("emptyRoom"), nullptr);
    // Bottom-up: the newest lowest on screen.
    const qint64 order[] = {morning, still, place, reply};
    for (size_t i = 1; i < std::size(order); ++i)
        EXPECT_LT(rowOf(order[i - 1])->y(), rowOf(order[i])->y()) << i;

    const struct {
        qint64 seq;
        bool newDay;
        bool continuation;
        bool meta;
    } rows[] = {
        {morning, true, false, false},
        {still, false, true, true}, // the last of yesterday's run
        {place, true, false, false},
        {reply, false, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.seq);
        QQuickItem* row = rowOf(r.seq);
        EXPECT_EQ(drawn(child(row, "daySeparator")), r.newDay);
        EXPECT_EQ(row->property("continuation").toBool(), r.continuation);
        EXPECT_EQ(row->property("showMeta").toBool(), r.meta);
        EXPECT_EQ(drawn(child(row, "senderName")), !r.continuation) << "the name heads a run";
    }
    EXPECT_EQ(child(rowOf(reply), "quoteText")->property("text").toString(), QStringLiteral("Morning!"));
    EXPECT_TRUE(drawn(child(rowOf(place), "heartChip")));
    EXPECT_FALSE(drawn(child(rowOf(still), "heartChip")));
    EXPECT_EQ(child(rowOf(still), "bodyText")->property("text").toString(), text("deletedMessage"));

    // Ana's own message waits for one reader until Mina reads it.
    runTask(ui.providers()->repo()->sendText(roomId, QStringLiteral("Of course"), std::nullopt));
    ASSERT_TRUE(ui.waitUntil([&] {
        QQuickItem* mine = rowWithText(QStringLiteral("Of course"));
        return mine && !mine->property("pending").toBool() && mine->property("unread").toInt() == 1;
    }));
    QQuickItem* mine = rowWithText(QStringLiteral("Of course"));
    EXPECT_TRUE(mine->property("isMine").toBool());
    EXPECT_EQ(child(mine, "unreadCount")->property("text").toString(), QStringLiteral("1"));
    const qint64 mineSeq = mine->property("seq").toLongLong();
    runTask(mina.repo->markRead(roomId, mineSeq));
    ASSERT_TRUE(
        ui.waitUntil([&] { return rowOf(mineSeq) && rowOf(mineSeq)->property("unread").toInt() == 0; }));
    EXPECT_FALSE(drawn(child(rowOf(mineSeq), "unreadCount")));
    EXPECT_TRUE(ui.noQmlWarnings());
}

// The read position follows the newest message only while the room's page is in front: a sheet
// over it or a hidden window holds it, and coming back marks what arrived meanwhile.
TEST_P(RoomFlows, TheReadMarkerMovesOnlyWhileThePageShows) {
    ASSERT_NO_FATAL_FAILURE(enterMinasRoom());
    const qint64 first = minaSays(QStringLiteral("Look at this"));
    runTask(mina.repo->sendReaction(roomId, first, true, QString()));
    const qint64 heart = mina.messages(roomId).last().seq;
    // Read up to the reaction itself: no later read round changes the row under the press.
    ASSERT_TRUE(ui.waitUntil([&] { return ui.server().readPosition(roomId, ana) >= heart; }));

    // Behind a sheet: Mina's next message is shown but not read.
    ASSERT_TRUE(ui.waitUntil([&] { return drawn(child(rowOf(first), "heartChip")); }));
    ASSERT_TRUE(ui.longPress("heartChip"));
    ASSERT_TRUE(ui.waitForProperty("reactionSendersSheet", "opened", true));
    const qint64 behindSheet = minaSays(QStringLiteral("Still there?"));
    ASSERT_TRUE(ui.waitUntil([&] { return rowOf(behindSheet) != nullptr; }));
    ASSERT_TRUE(ui.waitForFrame());
    ASSERT_TRUE(ui.waitForFrame());
    EXPECT_LT(ui.server().readPosition(roomId, ana), behindSheet);
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    ASSERT_TRUE(ui.waitUntil([&] { return ui.server().readPosition(roomId, ana) == behindSheet; }));

    // A hidden window reads nothing; shown again, it marks.
    ui.window()->hide();
    ASSERT_TRUE(ui.waitUntil([&] { return !ui.window()->isExposed(); }));
    const qint64 whileHidden = minaSays(QStringLiteral("Hello?"));
    ASSERT_TRUE(ui.waitUntil([&] {
        const QList<Message> stored = runTask(ui.providers()->db()->roomMessages(roomId));
        return !stored.isEmpty() && stored.last().seq == whileHidden;
    }));
    runTask(mina.repo->markRead(roomId, whileHidden)); // a round trip through the server
    EXPECT_LT(ui.server().readPosition(roomId, ana), whileHidden);
    ui.window()->show();
    ASSERT_TRUE(ui.waitUntil([&] { return ui.server().readPosition(roomId, ana) == whileHidden; }));
}

// A quote tap brings the quoted message into view; the thumb dragged to the top shows the oldest
// loaded message and the jump button returns to the newest. A draft waits while the user is
// away from the room.
TEST_P(RoomFlows, AQuoteJumpsTheThumbReachesTheOldestAndADraftStays) {
    ASSERT_NO_FATAL_FAILURE(enterMinasRoom());
    const qint64 start = minaSays(QStringLiteral("Here is where it began"));
    for (int i = 1; i <= 40; ++i)
        minaSays(QStringLiteral("Line %1").arg(i));
    const qint64 reply = minaSays(QStringLiteral("Remember?"), start);
    ASSERT_TRUE(ui.waitUntil([&] { return inView(reply); }));
    EXPECT_FALSE(inView(start));

    ASSERT_TRUE(ui.click(child(rowOf(reply), "quoteText")));
    ASSERT_TRUE(ui.waitUntil([&] { return inView(start); }));
    EXPECT_FALSE(inView(reply));

    ASSERT_TRUE(ui.waitForItem("jumpToLatestButton"));
    ASSERT_TRUE(ui.click("jumpToLatestButton"));
    ASSERT_TRUE(ui.waitUntil([&] { return inView(reply); }));
    ASSERT_TRUE(ui.waitForGone("jumpToLatestButton"));

    // The thumb shows while the list moves; dragged to the top it shows the oldest row: the
    // line of Ana's own join, above Mina's first message.
    ASSERT_TRUE(ui.drag("roomMessageList", QPoint(0, 150)));
    ASSERT_TRUE(ui.drag("scrollThumbDrag", QPoint(0, -2000)));
    ASSERT_TRUE(ui.waitUntil([&] { return inView(start); }));
    ASSERT_TRUE(ui.waitForItem("scrollDateBubble"));
    ASSERT_TRUE(ui.click("jumpToLatestButton"));
    ASSERT_TRUE(ui.waitUntil([&] { return inView(reply); }));

    ASSERT_TRUE(ui.typeText("roomComposer", QStringLiteral("Half a thought ")));
    ASSERT_TRUE(ui.click("appBarBack"));
    ASSERT_TRUE(ui.waitForGone("roomScreen"));
    ASSERT_TRUE(ui.click(QStringLiteral("roomRow_") + roomId));
    ASSERT_TRUE(ui.waitForProperty("roomComposer", "text", QStringLiteral("Half a thought ")));
    EXPECT_TRUE(ui.noQmlWarnings());
}

// Removed by Mina, the room ends: the sealed bar takes the composer's place.
TEST_P(RoomFlows, RemovedByThePeerTheRoomShowsTheSealedBar) {
    ASSERT_NO_FATAL_FAILURE(enterMinasRoom());
    minaSays(QStringLiteral("Sorry, this room is for the team"));
    ASSERT_TRUE(ui.waitForItem("roomComposer"));
    // Shown before the removal: what the user had read stays with the sealed room.
    ASSERT_TRUE(ui.waitUntil(
        [&] { return rowWithText(QStringLiteral("Sorry, this room is for the team")) != nullptr; }));
    runTask(mina.repo->removeMember(roomId, ana));
    ASSERT_TRUE(ui.waitForItem("sealedRoomBanner"));
    EXPECT_EQ(ui.find("roomComposer"), nullptr);
    EXPECT_NE(rowWithText(QStringLiteral("Sorry, this room is for the team")), nullptr)
        << "the history stays";
    EXPECT_TRUE(ui.noQmlWarnings());
}

INSTANTIATE_TEST_SUITE_P(Rooms, RoomFlows, ::testing::Values(Mode{"open", true}, Mode{"secret", false}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
