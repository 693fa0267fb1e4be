// The rooms list with its join and create sheets, driven as a user would, against the test
// server; the people who invite are headless clients.

#include "core/config.h"
#include "core/l10n/locale_controller.h"
#include "core/mls/mls_quiz.h"
#include "core/quiz.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "providers.h"
#include "repo_client.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class RoomsFlows : public ::testing::Test {
protected:
    // Signed in, on the rooms screen, with the notification prompts already asked.
    void startSignedIn() {
        ui.storeSession(ui.storyAccount(QStringLiteral("Ana")));
        ui.answerNotificationPrompts();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    }
    QString text(const char* key) {
        return ui.providers()->locale().catalog().message(QString::fromLatin1(key)).value_or(QString());
    }
    std::optional<Room> listed(const QString& name) {
        for (const Room& room : ui.providers()->rooms()->rows())
            if (room.name == name)
                return room;
        return std::nullopt;
    }
    // A peer's secret room, and the peer's repository started so that it admits joiners.
    QString peerSecretRoom(RepoClient& peer, const QString& name) {
        peer.start();
        const std::optional<Room> room = runTask(peer.repo->createRoom(name, false));
        EXPECT_TRUE(room && room->encryptionMode == QLatin1String("mls10"));
        return room ? room->id : QString();
    }
    QString snackText() {
        QQuickItem* snack = ui.find(QStringLiteral("snackBar"));
        return snack ? snack->property("text").toString() : QString();
    }
    // Joining enters the room; the user comes back to the list.
    void backFromRoomScreen(const QString& roomId) {
        ASSERT_TRUE(ui.waitForProperty("roomScreen", "roomId", roomId));
        // A back tap while the page still slides in is not taken.
        ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
        ASSERT_TRUE(ui.click("appBarBack"));
        ASSERT_TRUE(ui.waitForGone("roomScreen"));
    }
    void openJoinSheetFromEmptyState() {
        ASSERT_TRUE(ui.click("emptyJoinButton"));
        ASSERT_TRUE(ui.waitForProperty("joinRoomSheet", "opened", true));
    }

    UiDriver ui;
};

} // namespace

// Created from the empty state: the sheet opens focused on the name, the room is made on the
// server (open, as the sheet starts), entered and listed, and the new-chat button appears.
TEST_F(RoomsFlows, CreateARoom) {
    startSignedIn();
    ASSERT_TRUE(ui.waitForItem("roomsEmptyState"));
    EXPECT_EQ(ui.find("newChatButton"), nullptr);

    ASSERT_TRUE(ui.click("emptyCreateButton"));
    ASSERT_TRUE(ui.waitForProperty("createRoomSheet", "opened", true));
    ASSERT_TRUE(ui.waitForProperty("roomNameField", "activeFocus", true));
    ASSERT_TRUE(ui.typeText("roomNameField", QStringLiteral("  Book club ")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    ASSERT_TRUE(ui.waitForGone("createRoomSheet"));

    ASSERT_TRUE(ui.waitUntil([&] { return listed(QStringLiteral("Book club")).has_value(); }));
    const Room room = *listed(QStringLiteral("Book club"));
    EXPECT_EQ(room.encryptionMode, QStringLiteral("plain"));
    EXPECT_TRUE(ui.server().isMember(room.id, ui.providers()->session()->userId()));
    backFromRoomScreen(room.id);
    ASSERT_TRUE(ui.waitForItem(QStringLiteral("roomRow_") + room.id));
    ASSERT_TRUE(ui.waitForItem("newChatButton"));
    ASSERT_TRUE(ui.waitForGone("roomsEmptyState"));

    // The add sheet leads to the same sheet.
    ASSERT_TRUE(ui.click("newChatButton"));
    ASSERT_TRUE(ui.waitForProperty("roomsAddSheet", "opened", true));
    ASSERT_TRUE(ui.click("addCreateRow"));
    ASSERT_TRUE(ui.waitForProperty("createRoomSheet", "opened", true));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    ASSERT_TRUE(ui.waitForGone("createRoomSheet"));
    EXPECT_EQ(ui.providers()->rooms()->count(), 1) << "a dismissed sheet creates nothing";
}

// The notification prompt after the first room: not over the new room's page, but once the
// rooms list is the current screen again.
TEST_F(RoomsFlows, TheNotificationPromptWaitsForTheRoomsListAfterTheFirstRoom) {
    ui.storeSession(ui.storyAccount(QStringLiteral("Ana")));
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("roomsEmptyState"));
    ASSERT_TRUE(ui.click("emptyCreateButton"));
    ASSERT_TRUE(ui.waitForProperty("createRoomSheet", "opened", true));
    ASSERT_TRUE(ui.typeText("roomNameField", QStringLiteral("Book club")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    ASSERT_TRUE(ui.waitUntil([&] { return listed(QStringLiteral("Book club")).has_value(); }));
    const Room room = *listed(QStringLiteral("Book club"));
    ASSERT_TRUE(ui.waitForProperty("roomScreen", "roomId", room.id));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ui.waitForFrame());
    EXPECT_EQ(ui.findObject(QStringLiteral("zConfirmSheet")), nullptr) << "asked over the new room";
    EXPECT_FALSE(ui.preferences().getBool(pushPromptedKey).value_or(false));

    backFromRoomScreen(room.id);
    ASSERT_TRUE(ui.waitForProperty("confirmTitle", "text", text("pushPromptTitle")));
    EXPECT_TRUE(ui.preferences().getBool(pushPromptedKey).value_or(false));
}

// A peer's invite pasted as the whole message lets the user into the open room; then a quiz
// link to the peer's secret room asks for the answer first, and the peer's device admits the
// right one.
TEST_F(RoomsFlows, JoinAPeersInviteAsAWholeMessageThenByQuizLink) {
    RepoClient mina(QStringLiteral("Mina"));
    mina.start();
    const std::optional<Room> open = runTask(mina.repo->createRoom(QStringLiteral("Picnic"), true));
    ASSERT_TRUE(open);
    const MyInvite plain = runTask(mina.repo->createInvite(open->id, 5, std::nullopt, std::nullopt));
    startSignedIn();

    openJoinSheetFromEmptyState();
    const QString message = QStringLiteral("Mina invited you to a chat on Zeltavo. Open %1 to join.")
                                .arg(Config::inviteUrl(plain.code));
    ASSERT_TRUE(ui.typeText("inviteCodeField", message));
    ASSERT_TRUE(ui.click("joinButton"));
    ASSERT_TRUE(ui.waitForGone("joinRoomSheet"));
    ASSERT_TRUE(ui.waitUntil([&] { return listed(QStringLiteral("Picnic")).has_value(); }));
    backFromRoomScreen(open->id);
    ASSERT_TRUE(ui.waitForItem(QStringLiteral("roomRow_") + open->id));

    const QString secretId = peerSecretRoom(mina, QStringLiteral("Secret garden"));
    const QuizKeyPair keys = runTask(quizKeypair());
    ChatRepository::InviteQuiz quiz{QStringLiteral("Tulips"), QString::fromLatin1(keys.publicKey.toBase64()),
                                    QStringLiteral("Which flowers did we plant?"),
                                    QString::fromLatin1(keys.secretKey.toBase64())};
    const MyInvite quizInvite = runTask(mina.repo->createInvite(secretId, 5, quiz, std::nullopt));
    const QString link =
        Config::inviteUrl(quizInvite.code) + QuizFragment{keys.publicKey, quiz.question}.encode();

    ASSERT_TRUE(ui.click("newChatButton"));
    ASSERT_TRUE(ui.waitForProperty("roomsAddSheet", "opened", true));
    ASSERT_TRUE(ui.click("addJoinRow"));
    ASSERT_TRUE(ui.waitForProperty("joinRoomSheet", "opened", true));
    ASSERT_TRUE(ui.typeText("inviteCodeField", link));
    ASSERT_TRUE(ui.waitForProperty("quizQuestion", "text", quiz.question));
    ASSERT_TRUE(ui.waitForProperty("quizAnswerField", "activeFocus", true)) << "a quiz just appeared";
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    ASSERT_TRUE(ui.waitForProperty("answerErrorText", "text", text("quizAnswerMissing")));
    EXPECT_TRUE(runTask(ui.providers()->db()->allPendingJoins()).isEmpty()) << "nothing was sent";

    ASSERT_TRUE(ui.typeText("quizAnswerField", QStringLiteral("  tulips ")));
    ASSERT_TRUE(ui.waitForGone("answerErrorText"));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    ASSERT_TRUE(ui.waitForGone("joinRoomSheet"));
    ASSERT_TRUE(ui.waitUntil([&] { return snackText() == text("quizAnswerSent"); }));
    ASSERT_TRUE(ui.waitUntil([&] { return listed(QStringLiteral("Secret garden")).has_value(); },
                             std::chrono::seconds(30)));
    ASSERT_TRUE(ui.waitForItem(QStringLiteral("roomRow_") + secretId));
    EXPECT_TRUE(ui.server().isMember(secretId, ui.providers()->session()->userId()));
}

// While the inviter's device is away the join waits as a knocking row under the room's name;
// once that device is back and admits it, the room is listed and the row goes by itself.
TEST_F(RoomsFlows, AKnockingRowWhileTheInviterIsAwayGoesOnceAdmitted) {
    RepoClient otto(QStringLiteral("Otto"));
    const QString roomId = peerSecretRoom(otto, QStringLiteral("Night owls"));
    const MyInvite invite = runTask(otto.repo->createInvite(roomId, 5, std::nullopt, std::nullopt));
    runTask(otto.repo->dispose()); // away
    otto.repo.reset();
    startSignedIn();

    openJoinSheetFromEmptyState();
    ASSERT_TRUE(ui.typeText("inviteCodeField", invite.code.toUpper()));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    ASSERT_TRUE(ui.waitForGone("joinRoomSheet"));
    ASSERT_TRUE(ui.waitUntil([&] { return snackText() == text("inviteAccepted"); }));

    ASSERT_TRUE(ui.waitUntil([&] { return ui.providers()->pendingJoins()->count() == 1; }));
    const QString requestId = ui.providers()->pendingJoins()->rows().first().requestId;
    const QString row = QStringLiteral("knockRow_") + requestId;
    ASSERT_TRUE(ui.waitForItem(row));
    EXPECT_EQ(ui.find(row)->findChild<QQuickItem*>(QStringLiteral("knockTitle"))->property("text").toString(),
              QStringLiteral("Night owls"));
    EXPECT_EQ(ui.find(row)->findChild<QQuickItem*>(QStringLiteral("knockNote"))->property("text").toString(),
              text("pendingJoinNote"));
    EXPECT_EQ(ui.find("roomsEmptyState"), nullptr);
    EXPECT_EQ(ui.find("newChatButton"), nullptr) << "no room yet";

    // Tapping an open row does nothing.
    ASSERT_TRUE(ui.click(row));
    ASSERT_TRUE(ui.waitForFrame());
    EXPECT_EQ(ui.navigator()->openSheets(), 0);

    otto.start(); // back: it admits the waiting join
    ASSERT_TRUE(ui.waitForItem(QStringLiteral("roomRow_") + roomId, std::chrono::seconds(40)));
    ASSERT_TRUE(ui.waitForGone(row));
    ASSERT_TRUE(ui.waitForItem("newChatButton"));
}

// A scanned invite without a quiz joins at once; one with a quiz only fills the field and moves
// the focus to the answer, so nothing is sent before the user answers.
TEST_F(RoomsFlows, AScannedInviteJoinsAtOnceUnlessItCarriesAQuiz) {
    RepoClient mina(QStringLiteral("Mina"));
    mina.start();
    const std::optional<Room> open = runTask(mina.repo->createRoom(QStringLiteral("Choir"), true));
    ASSERT_TRUE(open);
    const MyInvite plain = runTask(mina.repo->createInvite(open->id, 5, std::nullopt, std::nullopt));
    startSignedIn();

    ui.scanner().answer(Config::inviteUrl(plain.code));
    openJoinSheetFromEmptyState();
    ASSERT_TRUE(ui.click("scanQrButton"));
    ASSERT_TRUE(ui.waitForGone("joinRoomSheet"));
    backFromRoomScreen(open->id);
    ASSERT_TRUE(ui.waitForItem(QStringLiteral("roomRow_") + open->id));

    const QuizKeyPair keys = runTask(quizKeypair());
    const QuizFragment fragment{keys.publicKey, QStringLiteral("Our first song?")};
    ui.scanner().answer(Config::inviteUrl(QStringLiteral("abcd2345")) + fragment.encode());
    ASSERT_TRUE(ui.click("newChatButton"));
    ASSERT_TRUE(ui.waitForProperty("roomsAddSheet", "opened", true));
    ASSERT_TRUE(ui.click("addJoinRow"));
    ASSERT_TRUE(ui.waitForProperty("joinRoomSheet", "opened", true));
    ASSERT_TRUE(ui.click("scanQrButton"));
    ASSERT_TRUE(ui.waitForProperty("quizQuestion", "text", fragment.question));
    ASSERT_TRUE(ui.waitForProperty("quizAnswerField", "activeFocus", true));
    EXPECT_TRUE(runTask(ui.providers()->db()->allPendingJoins()).isEmpty()) << "nothing sent yet";
    EXPECT_NE(ui.findObject("joinRoomSheet"), nullptr) << "the sheet stays for the answer";
}
