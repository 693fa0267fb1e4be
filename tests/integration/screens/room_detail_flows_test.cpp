// The room details page with its invite links and the quiz page, driven as a user would, against
// the test server; the other member is a headless peer.

#include "core/config.h"
#include "core/invite.h"
#include "core/l10n/locale_controller.h"
#include "core/quiz.h"
#include "core/settings/invite_quiz_notifier.h"
#include "features/room_details/invite_rules.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "providers.h"
#include "repo_client.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class RoomDetailFlows : public ::testing::Test {
protected:
    void startSignedIn(const Session& session) {
        ui.storeSession(session);
        ui.answerNotificationPrompts();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    }
    QString text(const char* key) {
        return ui.providers()->locale().catalog().message(QString::fromLatin1(key)).value_or(QString());
    }
    QString snackText() {
        QQuickItem* snack = ui.find(QStringLiteral("snackBar"));
        return snack ? snack->property("text").toString() : QString();
    }
    std::optional<Room> room(const QString& id) { return ui.providers()->room(id)->value(); }
    // The member rows, from a stream kept open for the test.
    QList<Member> members(const QString& id) {
        if (!_members.contains(id))
            _members.insert(id, ui.providers()->members(id));
        return _members.value(id)->rows();
    }
    std::optional<Member> member(const QString& roomId, const QString& userId) {
        for (const Member& m : members(roomId))
            if (m.userId == userId)
                return m;
        return std::nullopt;
    }
    // The row of the details list whose title is `title`, as its objectName.
    QString rowNamed(const QString& title) {
        QObject* screen = ui.findObject(QStringLiteral("roomDetailScreen"));
        auto* model = screen ? screen->property("screen")
                                   .value<QObject*>()
                                   ->property("members")
                                   .value<QAbstractItemModel*>()
                             : nullptr;
        if (!model)
            return {};
        const int titleRole = model->roleNames().key("title");
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->index(i, 0).data(titleRole).toString() == title)
                return QStringLiteral("memberRow_%1").arg(i);
        return {};
    }
    void openDetails(const QString& roomId) {
        ui.navigator()->pushPage(QStringLiteral("RoomScreen"), {{QStringLiteral("roomId"), roomId}});
        ASSERT_TRUE(ui.waitForProperty("roomScreen", "roomId", roomId));
        ASSERT_TRUE(ui.click("roomInfoButton"));
        ASSERT_TRUE(ui.waitForItem("roomDetailScreen"));
        ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    }
    // A text prompt answered with `value`.
    void answerPrompt(const QString& value) {
        ASSERT_TRUE(ui.waitForProperty("zTextPrompt", "opened", true));
        ui.find(QStringLiteral("promptField"))->setProperty("text", QString());
        ASSERT_TRUE(ui.typeText("promptField", value));
        ASSERT_TRUE(ui.click("promptConfirm"));
        ASSERT_TRUE(ui.waitForGone("zTextPrompt"));
    }
    // Answers the confirm sheet on top; a second one may follow at once.
    void confirmSheet(bool yes) {
        ASSERT_TRUE(ui.waitForProperty("zConfirmSheet", "opened", true));
        const QPointer<QObject> sheet = ui.findObject(QStringLiteral("zConfirmSheet"));
        ASSERT_TRUE(ui.click(yes ? "confirmButton" : "cancelButton"));
        ASSERT_TRUE(ui.waitUntil([&] { return !sheet || !sheet->property("visible").toBool(); }));
    }
    QList<MyInvite> invites(const QString& roomId) { return ui.providers()->myInvites(roomId)->rows(); }

    UiDriver ui;
    QHash<QString, std::shared_ptr<MembersModel>> _members;
};

} // namespace

// The owner of a secret room adds a quiz through the sheet's nudge, issues a link for three
// people, replaces it by a new one (which closes the first), and the peer joins with the copied
// message and the answer and is listed; the link's status, still shown, counts the spot it took.
TEST_F(RoomDetailFlows, QuizLinkThroughTheNudgeThenANewLinkClosesTheFirstAndThePeerJoins) {
    startSignedIn(ui.storyAccount(QStringLiteral("Ana")));
    const std::optional<Room> created =
        runTask(ui.providers()->repo()->createRoom(QStringLiteral("Garden"), false));
    ASSERT_TRUE(created && created->encryptionMode == QLatin1String("mls10"));
    const QString roomId = created->id;
    openDetails(roomId);
    ASSERT_TRUE(ui.waitForProperty("inviteStatus", "text", text("inviteIntro")));

    // No quiz saved: the create button leads to the quiz page, and back to the same sheet.
    ASSERT_TRUE(ui.click("inviteShareButton"));
    ASSERT_TRUE(ui.waitForProperty("inviteIssueSheet", "opened", true));
    ASSERT_TRUE(ui.click("stepPlus"));
    ASSERT_TRUE(ui.waitForProperty("peopleField", "text", QStringLiteral("3")));
    ASSERT_TRUE(ui.click("createAndShareButton"));
    ASSERT_TRUE(ui.waitForGone("inviteIssueSheet"));
    ASSERT_TRUE(ui.waitForItem("inviteQuizScreen"));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    ASSERT_TRUE(ui.click("quizAddRow"));
    ASSERT_TRUE(ui.waitForProperty("quizEditSheet", "opened", true))
        << ui.qmlWarnings().join(u'\n').toStdString();
    ASSERT_TRUE(ui.typeText("quizQuestionField", QStringLiteral("  Our cat? ")));
    ASSERT_TRUE(ui.typeText("quizAnswerField", QStringLiteral("Miso")));
    ASSERT_TRUE(ui.click("quizSaveButton"));
    ASSERT_TRUE(ui.waitForGone("quizEditSheet"));
    ASSERT_TRUE(ui.waitForItem("quizRow_0"));
    EXPECT_EQ(ui.providers()->inviteQuiz().state().quizzes.value(0).question, QStringLiteral("Our cat?"));
    ASSERT_TRUE(ui.click("appBarBack"));
    ASSERT_TRUE(ui.waitForProperty("inviteIssueSheet", "opened", true));
    EXPECT_EQ(ui.find(QStringLiteral("peopleField"))->property("text").toString(), QStringLiteral("3"))
        << "the sheet comes back as it was left";
    ASSERT_TRUE(ui.waitForProperty(
        "quizLineText", "text", ui.providers()->locale().catalog().quizLockNote(QStringLiteral("Our cat?"))));
    ASSERT_TRUE(ui.click("createAndShareButton"));
    ASSERT_TRUE(ui.waitForGone("inviteIssueSheet"));
    ASSERT_TRUE(ui.waitUntil([&] { return invites(roomId).size() == 1; }));
    const MyInvite first = invites(roomId).first();
    EXPECT_EQ(first.maxUses, 2) << "three people with one member";
    EXPECT_EQ(first.quizQuestion, QStringLiteral("Our cat?"));
    ASSERT_TRUE(ui.waitUntil([&] { return ui.clipboard().text().value_or(QString()).contains(first.code); }));
    ASSERT_TRUE(ui.waitForProperty("inviteCodeRow", "value", first.code));

    // A new link: quizzes are saved but not switched on, so none is preselected and the create
    // button asks for one; the first link is then closed, on the server too.
    ASSERT_TRUE(ui.click("newLinkRow"));
    ASSERT_TRUE(ui.waitForProperty("inviteIssueSheet", "opened", true));
    ASSERT_TRUE(ui.click("stepPlus"));
    ASSERT_TRUE(ui.click("createAndShareButton"));
    ASSERT_TRUE(ui.waitForProperty("inviteQuizPickSheet", "opened", true));
    ASSERT_TRUE(ui.click("quizPick_0"));
    ASSERT_TRUE(ui.waitForGone("inviteQuizPickSheet"));
    ASSERT_TRUE(ui.click("createAndShareButton"));
    ASSERT_TRUE(ui.waitForGone("inviteIssueSheet"));
    ASSERT_TRUE(ui.waitUntil([&] { return invites(roomId).size() == 2; }));
    const MyInvite second = invites(roomId).first();
    ASSERT_NE(second.id, first.id);
    ASSERT_TRUE(ui.waitUntil([&] {
        for (const MyInvite& i : invites(roomId))
            if (i.id == first.id)
                return i.revoked;
        return false;
    }));
    ASSERT_TRUE(ui.waitForProperty("inviteCodeRow", "value", second.code));
    ASSERT_TRUE(ui.waitForProperty(
        "inviteStatus", "text", inviteStatusLine(second, ui.providers()->locale().catalog(), LocalClock{})));
    const QString message = ui.clipboard().text().value_or(QString());
    ASSERT_TRUE(message.contains(second.code));

    // The peer takes the first link: closed.
    RepoClient mina(QStringLiteral("Mina"));
    mina.start();
    const std::optional<QuizFragment> fragment = QuizFragment::parse(message);
    ASSERT_TRUE(fragment);
    EXPECT_EQ(fragment->question, QStringLiteral("Our cat?"));
    EXPECT_THROW(
        runTask(mina.repo->joinRoom(first.code, QStringLiteral("Miso"), fragment->publicKey, message)),
        std::exception);
    // With the message of the new one and the answer, the owner's app admits the peer.
    const std::optional<QString> code = extractInviteCode(message);
    ASSERT_EQ(code, second.code);
    runTask(mina.repo->joinRoom(*code, QStringLiteral("miso"), fragment->publicKey, message));
    ASSERT_TRUE(
        ui.waitUntil([&] { return ui.server().isMember(roomId, mina.userId()); }, std::chrono::seconds(20)));
    ASSERT_TRUE(
        ui.waitUntil([&] { return !rowNamed(QStringLiteral("Mina")).isEmpty(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(
        ui.waitForProperty("detailMemberCount", "text", ui.providers()->locale().catalog().memberCount(2)));
    // The page, still open, counts the spot the peer took.
    ASSERT_TRUE(ui.waitUntil([&] {
        const QList<MyInvite> rows = invites(roomId);
        return !rows.isEmpty() && rows.first().id == second.id && rows.first().useCount == 1;
    }));
    ASSERT_TRUE(ui.waitForProperty(
        "inviteStatus", "text",
        inviteStatusLine(invites(roomId).first(), ui.providers()->locale().catalog(), LocalClock{})));
    EXPECT_TRUE(ui.noQmlWarnings());
}

// The rest of the page with a peer in the room: rename, the room photo set and removed, mute,
// the room's and the peer's aliases, removing the peer (either confirmation cancelled changes
// nothing), then leaving.
TEST_F(RoomDetailFlows, ManageTheRoomAndItsMemberThenLeave) {
    const Session me = ui.storyAccount(QStringLiteral("Ana"));
    RepoClient bo(QStringLiteral("Bo"));
    const QString roomId = ui.server().createRoom(me.userId(), QStringLiteral("Plans"));
    ui.server().addMember(roomId, bo.userId());
    // A link the peer made: the owner sees it and may close it.
    bo.start();
    const MyInvite bosLink = runTask(bo.repo->createInvite(roomId, 3, std::nullopt, std::nullopt));
    startSignedIn(me);
    ASSERT_TRUE(ui.waitUntil([&] { return room(roomId).has_value() && members(roomId).size() == 2; }));
    openDetails(roomId);
    const QString linkRow = QStringLiteral("otherLink_") + bosLink.id;
    ASSERT_TRUE(ui.waitForItem(linkRow));
    EXPECT_EQ(ui.find(linkRow)->property("title").toString(),
              ui.providers()->locale().catalog().closeMemberLink(QStringLiteral("Bo")));
    ASSERT_TRUE(ui.click(linkRow));
    confirmSheet(true);
    ASSERT_TRUE(ui.waitForGone(linkRow));
    ASSERT_TRUE(ui.waitUntil([&] {
        const QList<RoomInviteSummary> listed = runTask(ui.providers()->repo()->listRoomInvites(roomId));
        return std::none_of(listed.begin(), listed.end(),
                            [&](const RoomInviteSummary& l) { return l.id == bosLink.id; });
    }));

    // Rename: the same name sends nothing, a new one renames on the server.
    ASSERT_TRUE(ui.click("detailEditButton"));
    answerPrompt(QStringLiteral("Plans"));
    ASSERT_TRUE(ui.click("detailEditButton"));
    answerPrompt(QStringLiteral("Weekend plans"));
    ASSERT_TRUE(ui.waitForProperty("detailTitle", "text", QStringLiteral("Weekend plans")));

    // The room photo: picked, used, then removed.
    QImage picture(2000, 1000, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString source = ui.folder() + QStringLiteral("/big.png");
    ASSERT_TRUE(picture.save(source));
    ui.photoPicker().answer(source);
    ASSERT_TRUE(ui.click("detailAvatar"));
    ASSERT_TRUE(ui.waitForProperty("photoPickSheet", "opened", true));
    EXPECT_EQ(ui.find(QStringLiteral("photoSecondaryButton")), nullptr) << "nothing to remove yet";
    ASSERT_TRUE(ui.click("photoPickButton"));
    ASSERT_TRUE(ui.waitForItem("photoUseButton"));
    const QImage fitted(ui.findObject("photoPickSheet")
                            ->property("photo")
                            .value<QObject*>()
                            ->property("pickedPath")
                            .toString());
    EXPECT_EQ(fitted.size(), QSize(1024, 512));
    ASSERT_TRUE(ui.click("photoUseButton"));
    ASSERT_TRUE(ui.waitForGone("photoPickSheet"));
    ASSERT_TRUE(ui.waitUntil([&] { return room(roomId) && room(roomId)->avatarUrl.has_value(); }));
    ASSERT_TRUE(ui.click("detailAvatar"));
    ASSERT_TRUE(ui.waitForProperty("photoPickSheet", "opened", true));
    ASSERT_TRUE(ui.click("photoSecondaryButton"));
    ASSERT_TRUE(ui.waitForGone("photoPickSheet"));
    ASSERT_TRUE(ui.waitUntil([&] { return room(roomId) && !room(roomId)->avatarUrl.has_value(); }));

    // Mute: the switch follows the member row.
    ASSERT_TRUE(ui.click("muteSwitch"));
    ASSERT_TRUE(
        ui.waitUntil([&] { return member(roomId, me.userId()) && member(roomId, me.userId())->muted; }));
    ASSERT_TRUE(ui.waitForProperty("muteSwitch", "checked", true));
    ASSERT_TRUE(ui.click("muteSwitch"));
    ASSERT_TRUE(
        ui.waitUntil([&] { return member(roomId, me.userId()) && !member(roomId, me.userId())->muted; }));
    ASSERT_TRUE(ui.waitForProperty("muteSwitch", "checked", false));

    // The peer's alias, on this device only.
    const QString boRow = rowNamed(QStringLiteral("Bo"));
    ASSERT_FALSE(boRow.isEmpty());
    ASSERT_TRUE(ui.click(boRow));
    answerPrompt(QStringLiteral("Bobby"));
    ASSERT_TRUE(ui.waitUntil([&] { return !rowNamed(QStringLiteral("Bobby")).isEmpty(); }));

    // Removing the peer: cancelling the first or the second confirmation changes nothing.
    ASSERT_TRUE(ui.longPress(rowNamed(QStringLiteral("Bobby"))));
    confirmSheet(false);
    ASSERT_TRUE(ui.longPress(rowNamed(QStringLiteral("Bobby"))));
    confirmSheet(true);
    confirmSheet(false);
    EXPECT_TRUE(ui.server().isMember(roomId, bo.userId()));
    ASSERT_TRUE(ui.longPress(rowNamed(QStringLiteral("Bobby"))));
    confirmSheet(true);
    confirmSheet(true);
    ASSERT_TRUE(ui.waitUntil([&] { return !ui.server().isMember(roomId, bo.userId()); }));
    ASSERT_TRUE(ui.waitUntil([&] { return rowNamed(QStringLiteral("Bobby")).isEmpty(); }));

    // Leaving: two confirmations, then back to the rooms list.
    ASSERT_TRUE(ui.click("dangerRow"));
    confirmSheet(true);
    confirmSheet(false);
    EXPECT_TRUE(ui.server().isMember(roomId, me.userId()));
    ASSERT_TRUE(ui.click("dangerRow"));
    confirmSheet(true);
    confirmSheet(true);
    ASSERT_TRUE(ui.waitForGone("roomDetailScreen"));
    ASSERT_TRUE(ui.waitForGone("roomScreen"));
    EXPECT_FALSE(ui.server().isMember(roomId, me.userId()));
    EXPECT_TRUE(ui.noQmlWarnings());
}

// "My name in this chat" is what the user's own row and the peer's roster show; cleared, the
// account's name comes back.
TEST_F(RoomDetailFlows, MyNameInThisChatIsTheNameEveryoneSees) {
    const Session me = ui.storyAccount(QStringLiteral("Ana"));
    RepoClient bo(QStringLiteral("Bo"));
    const QString roomId = ui.server().createRoom(me.userId(), QStringLiteral("Plans"));
    ui.server().addMember(roomId, bo.userId());
    bo.start();
    startSignedIn(me);
    ASSERT_TRUE(ui.waitUntil([&] { return room(roomId).has_value() && members(roomId).size() == 2; }));
    openDetails(roomId);
    const AppLocalizations& l = ui.providers()->locale().catalog();
    const auto bosName = [&] {
        for (const Member& m : runTask(bo.db->watchMembers(roomId)->first()))
            if (m.userId == me.userId())
                return m.nickname;
        return QString();
    };
    ASSERT_TRUE(ui.waitUntil([&] { return bosName() == QStringLiteral("Ana"); }));

    const QString mine = rowNamed(l.meSuffix(QStringLiteral("Ana")));
    ASSERT_FALSE(mine.isEmpty());
    ASSERT_TRUE(ui.click(mine));
    answerPrompt(QStringLiteral("Annie"));
    EXPECT_TRUE(ui.waitUntil([&] { return !rowNamed(l.meSuffix(QStringLiteral("Annie"))).isEmpty(); }))
        << "the own row";
    EXPECT_TRUE(ui.waitUntil([&] { return bosName() == QStringLiteral("Annie"); })) << "the peer's view";

    ASSERT_TRUE(ui.click(rowNamed(l.meSuffix(QStringLiteral("Annie")))));
    answerPrompt(QString());
    EXPECT_TRUE(ui.waitUntil([&] { return !rowNamed(l.meSuffix(QStringLiteral("Ana"))).isEmpty(); }));
    EXPECT_TRUE(ui.waitUntil([&] { return bosName() == QStringLiteral("Ana"); }));
    EXPECT_TRUE(ui.noQmlWarnings());
}

// An alias of the room itself: the header shows it with the original name below.
TEST_F(RoomDetailFlows, AMemberAliasesTheRoom) {
    const Session me = ui.storyAccount(QStringLiteral("Ana"));
    RepoClient cy(QStringLiteral("Cy"));
    const QString roomId = ui.server().createRoom(cy.userId(), QStringLiteral("Book club"));
    ui.server().addMember(roomId, me.userId());
    startSignedIn(me);
    ASSERT_TRUE(ui.waitUntil([&] { return room(roomId).has_value() && members(roomId).size() == 2; }));
    openDetails(roomId);
    EXPECT_EQ(ui.find(QStringLiteral("cameraBadge")), nullptr) << "not an owner";
    ASSERT_TRUE(ui.click("detailEditButton"));
    answerPrompt(QStringLiteral("Books"));
    ASSERT_TRUE(ui.waitForProperty("detailTitle", "text", QStringLiteral("Books")));
    ASSERT_TRUE(ui.waitForProperty(
        "detailOriginalName", "text",
        ui.providers()->locale().catalog().memberAliasOriginal(QStringLiteral("Book club"))));
    // Blanks clear it.
    ASSERT_TRUE(ui.click("detailEditButton"));
    answerPrompt(QStringLiteral("   "));
    ASSERT_TRUE(ui.waitForProperty("detailTitle", "text", QStringLiteral("Book club")));
    ASSERT_TRUE(ui.waitForGone("detailOriginalName"));
}

// My photo in the room: an upload that fails keeps the sheet and the picked picture; cancel
// goes back to picking; the account photo needs no upload.
TEST_F(RoomDetailFlows, MyRoomPhotoFailureKeepsThePictureAndTheSheet) {
    const Session me = ui.storyAccount(QStringLiteral("Ana"));
    const QString roomId = ui.server().createRoom(me.userId(), QStringLiteral("Plans"));
    startSignedIn(me);
    ASSERT_TRUE(ui.waitUntil([&] { return room(roomId).has_value() && members(roomId).size() == 1; }));
    openDetails(roomId);

    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkMagenta);
    const QString source = ui.folder() + QStringLiteral("/me.png");
    ASSERT_TRUE(picture.save(source));
    ui.photoPicker().answer(source);
    ASSERT_TRUE(ui.click("ownAvatar"));
    ASSERT_TRUE(ui.waitForProperty("photoPickSheet", "opened", true));
    ASSERT_TRUE(ui.click("photoPickButton"));
    ASSERT_TRUE(ui.waitForItem("photoUseButton"));
    QObject* photo = ui.findObject("photoPickSheet")->property("photo").value<QObject*>();
    const QString picked = photo->property("pickedPath").toString();
    // The picked file goes missing before the upload (once its preview has loaded): the upload
    // fails.
    ASSERT_TRUE(ui.waitUntil([&] {
        QObject* preview = ui.findObject(QStringLiteral("pickedImage"));
        return preview && preview->property("status").toInt() == 1; // Image.Ready
    }));
    ASSERT_TRUE(QFile::remove(picked));
    ASSERT_TRUE(ui.click("photoUseButton"));
    ASSERT_TRUE(ui.waitForProperty("photoError", "text", text("photoUploadFailed")));
    EXPECT_EQ(photo->property("pickedPath").toString(), picked) << "the picked picture stays for a retry";
    EXPECT_NE(ui.find(QStringLiteral("photoUseButton")), nullptr);
    ASSERT_TRUE(ui.click("photoCancelButton"));
    ASSERT_TRUE(ui.waitForItem("photoPickButton"));
    ASSERT_TRUE(ui.click("photoSecondaryButton"));
    ASSERT_TRUE(ui.waitForGone("photoPickSheet"));
    EXPECT_TRUE(ui.noQmlWarnings());
}

// Removed by the peer who owns the room: the sealed state, and deleting after one confirmation.
TEST_F(RoomDetailFlows, RemovedByThePeerThenDeletedAfterOneConfirmation) {
    const Session me = ui.storyAccount(QStringLiteral("Ana"));
    RepoClient dee(QStringLiteral("Dee"));
    dee.start();
    const QString roomId = ui.server().createRoom(dee.userId(), QStringLiteral("Choir"));
    ui.server().addMember(roomId, me.userId());
    startSignedIn(me);
    ASSERT_TRUE(ui.waitUntil([&] { return room(roomId).has_value(); }));
    openDetails(roomId);
    ASSERT_TRUE(ui.waitForItem("inviteShareButton"));

    runTask(dee.repo->syncRooms());
    runTask(dee.repo->removeMember(roomId, me.userId()));
    ASSERT_TRUE(ui.waitUntil([&] { return room(roomId) && room(roomId)->membershipEnded; },
                             std::chrono::seconds(20)));
    ASSERT_TRUE(ui.waitForItem("sealedBanner"));
    ASSERT_TRUE(ui.waitForGone("inviteShareButton"));
    ASSERT_TRUE(ui.waitForGone("muteSwitch"));
    ASSERT_TRUE(ui.waitForProperty("dangerRow", "title", text("deleteSealedRoomTitle")));

    ASSERT_TRUE(ui.click("dangerRow"));
    confirmSheet(true);
    ASSERT_TRUE(ui.waitForGone("roomDetailScreen"));
    ASSERT_TRUE(ui.waitUntil([&] { return !room(roomId).has_value(); }));
    EXPECT_TRUE(ui.noQmlWarnings());
}

// A new link replaces the active one but the server refuses to close the old one: the old link
// stays open, listed under the user's earlier links, where a tap closes it (a refusal there
// keeps it listed for another try).
TEST_F(RoomDetailFlows, AReplacedLinkLeftOpenIsClosedFromTheEarlierLinks) {
    const Session me = ui.storyAccount(QStringLiteral("Ana"));
    const QString roomId = ui.server().createRoom(me.userId(), QStringLiteral("Plans"));
    startSignedIn(me);
    ASSERT_TRUE(ui.waitUntil([&] { return room(roomId).has_value() && members(roomId).size() == 1; }));
    openDetails(roomId);
    const auto listed = [&](const QString& id) {
        const QList<RoomInviteSummary> links = runTask(ui.providers()->repo()->listRoomInvites(roomId));
        return std::any_of(links.begin(), links.end(),
                           [&](const RoomInviteSummary& l) { return l.id == id; });
    };
    const auto issue = [&](const char* row) {
        QSignalSpy snacks(ui.navigator(), &Navigator::snackRequested);
        ASSERT_TRUE(ui.click(row));
        ASSERT_TRUE(ui.waitForProperty("inviteIssueSheet", "opened", true));
        ASSERT_TRUE(ui.click("createAndShareButton"));
        ASSERT_TRUE(ui.waitForGone("inviteIssueSheet"));
        // The issue ends with its share: the message on the clipboard, and the copy's
        // confirmation is the one snack bar, also when the old link's close was refused.
        const auto shown = [&] {
            QStringList texts;
            for (const QList<QVariant>& args : snacks)
                texts.append(args.value(0).toString());
            return texts;
        };
        ASSERT_TRUE(ui.waitUntil([&] { return shown().contains(text("inviteMessageCopied")); }));
        ASSERT_TRUE(ui.waitForFrame());
        ASSERT_TRUE(ui.waitForFrame());
        EXPECT_EQ(shown().join(QStringLiteral(" | ")).toStdString(),
                  text("inviteMessageCopied").toStdString());
        EXPECT_EQ(snackText().toStdString(), text("inviteMessageCopied").toStdString());
    };

    // The room and its links loaded first: before that the button has no room to make a link for.
    ASSERT_TRUE(ui.waitForProperty("inviteStatus", "text", text("inviteIntro")));
    issue("inviteShareButton");
    ASSERT_TRUE(ui.waitUntil([&] { return invites(roomId).size() == 1; }));
    const MyInvite first = invites(roomId).first();
    ASSERT_TRUE(ui.waitForProperty("inviteCodeRow", "value", first.code));
    EXPECT_EQ(ui.find(QStringLiteral("olderLinks")), nullptr) << "only the active link is open";

    ui.server().refuseInviteRevokes();
    issue("newLinkRow");
    ASSERT_TRUE(ui.waitUntil([&] { return invites(roomId).size() == 2; }));
    const MyInvite second = invites(roomId).first();
    ASSERT_NE(second.id, first.id);
    ASSERT_TRUE(ui.waitForProperty("inviteCodeRow", "value", second.code));
    EXPECT_TRUE(listed(first.id)) << "the refused close left the first link open";
    const QString olderRow = QStringLiteral("olderLink_") + first.id;
    ASSERT_TRUE(ui.waitForItem(olderRow));
    EXPECT_EQ(ui.find(olderRow)->property("title").toString(), text("closeLinkTitle"));
    EXPECT_EQ(ui.find(olderRow)->property("subtitle").toString(),
              inviteStatusLine(first, ui.providers()->locale().catalog(), LocalClock{}));
    EXPECT_EQ(ui.find(QStringLiteral("olderLink_") + second.id), nullptr) << "the active link is not listed";

    // Declined, then refused once more: still open and still listed.
    ASSERT_TRUE(ui.click(olderRow));
    confirmSheet(false);
    ui.server().refuseInviteRevokes();
    ASSERT_TRUE(ui.click(olderRow));
    confirmSheet(true);
    ASSERT_TRUE(ui.waitUntil([&] { return snackText() == text("linkCloseFailed"); }));
    EXPECT_TRUE(listed(first.id));
    ASSERT_TRUE(ui.waitForItem(olderRow));

    // Closed: off the server and off the page; the active link stays.
    ASSERT_TRUE(ui.click(olderRow));
    confirmSheet(true);
    ASSERT_TRUE(ui.waitForGone("olderLinks"));
    EXPECT_FALSE(listed(first.id));
    EXPECT_TRUE(listed(second.id));
    EXPECT_TRUE(ui.waitForProperty("inviteCodeRow", "value", second.code));
    EXPECT_TRUE(ui.noQmlWarnings());
}

// The page is left while a new link is being made: the link it replaces is closed all the same.
// When the server refuses that close, the old link is listed under the earlier links once the
// page is opened again, and closed from there.
TEST_F(RoomDetailFlows, AReplacedLinkIsClosedAfterThePageWent) {
    const Session me = ui.storyAccount(QStringLiteral("Ana"));
    const QString roomId = ui.server().createRoom(me.userId(), QStringLiteral("Plans"));
    startSignedIn(me);
    ASSERT_TRUE(ui.waitUntil([&] { return room(roomId).has_value() && members(roomId).size() == 1; }));
    ui.navigator()->pushPage(QStringLiteral("RoomScreen"), {{QStringLiteral("roomId"), roomId}});
    ASSERT_TRUE(ui.waitForProperty("roomScreen", "roomId", roomId));
    const auto openPage = [&] {
        ASSERT_TRUE(ui.click("roomInfoButton"));
        ASSERT_TRUE(ui.waitForItem("roomDetailScreen"));
        ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    };
    const auto listed = [&](const QString& id) {
        const QList<RoomInviteSummary> links = runTask(ui.providers()->repo()->listRoomInvites(roomId));
        return std::any_of(links.begin(), links.end(),
                           [&](const RoomInviteSummary& l) { return l.id == id; });
    };
    const auto makeLink = [&](const char* row) {
        ASSERT_TRUE(ui.click(row));
        ASSERT_TRUE(ui.waitForProperty("inviteIssueSheet", "opened", true));
        ASSERT_TRUE(ui.click("createAndShareButton"));
        ASSERT_TRUE(ui.waitForGone("inviteIssueSheet"));
    };
    // A new link whose answer comes only after the page went back to the room.
    const auto replaceAndLeave = [&] {
        const qsizetype before = invites(roomId).size();
        ui.server().holdInviteCreates();
        makeLink("newLinkRow");
        ASSERT_TRUE(ui.waitUntil([&] { return ui.server().heldInviteCreateCount() == 1; }));
        const QPointer<QObject> screen =
            ui.findObject(QStringLiteral("roomDetailScreen"))->property("screen").value<QObject*>();
        ASSERT_TRUE(screen);
        ASSERT_TRUE(ui.click("appBarBack"));
        ASSERT_TRUE(ui.waitUntil([&] { return !screen; })) << "the page is gone";
        ui.server().releaseHeldInviteCreates();
        ASSERT_TRUE(ui.waitUntil([&] { return invites(roomId).size() == before + 1; }));
    };

    openPage();
    ASSERT_TRUE(ui.waitForProperty("inviteStatus", "text", text("inviteIntro")));
    makeLink("inviteShareButton");
    ASSERT_TRUE(ui.waitUntil([&] { return invites(roomId).size() == 1; }));
    const MyInvite first = invites(roomId).first();
    ASSERT_TRUE(ui.waitForProperty("inviteCodeRow", "value", first.code));

    // Closed on the server and marked closed here.
    ASSERT_NO_FATAL_FAILURE(replaceAndLeave());
    const MyInvite second = invites(roomId).first();
    ASSERT_NE(second.id, first.id);
    EXPECT_TRUE(ui.waitUntil([&] { return !listed(first.id); })) << "the replaced link stays open";
    EXPECT_TRUE(ui.waitUntil([&] {
        const QList<MyInvite> rows = invites(roomId);
        return std::any_of(rows.begin(), rows.end(),
                           [&](const MyInvite& i) { return i.id == first.id && i.revoked; });
    }));

    // Refused: the old link is still open, and the page offers to close it.
    openPage();
    ASSERT_TRUE(ui.waitForProperty("inviteCodeRow", "value", second.code));
    ui.server().clearRequestsHeard();
    ui.server().refuseInviteRevokes();
    ASSERT_NO_FATAL_FAILURE(replaceAndLeave());
    const MyInvite third = invites(roomId).first();
    ASSERT_NE(third.id, second.id);
    ASSERT_TRUE(ui.waitUntil([&] {
        for (const TestServer::HeardRequest& heard : ui.server().requestsHeard())
            if (heard.method == "DELETE" && heard.target.endsWith(second.id.toUtf8()))
                return true;
        return false;
    })) << "no close was asked for";
    EXPECT_TRUE(listed(second.id));
    openPage();
    ASSERT_TRUE(ui.waitForProperty("inviteCodeRow", "value", third.code));
    const QString olderRow = QStringLiteral("olderLink_") + second.id;
    ASSERT_TRUE(ui.waitForItem(olderRow));
    ASSERT_TRUE(ui.click(olderRow));
    confirmSheet(true);
    ASSERT_TRUE(ui.waitForGone("olderLinks"));
    EXPECT_FALSE(listed(second.id));
    EXPECT_TRUE(listed(third.id));
    EXPECT_TRUE(ui.noQmlWarnings());
}
