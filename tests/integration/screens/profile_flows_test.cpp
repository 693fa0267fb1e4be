// The profile sheet as a user meets it: a new nickname, a bio and a photo picked through the
// photo picker, saved, and seen in the member rows of a peer in a shared room.
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "providers.h"
#include "repo_client.h"
#include "run_task.h"
#include "session_notifier.h"
#include "ui_driver.h"

#include "main_host_window.h"

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class ProfileFlows : public ::testing::Test {
protected:
    void tapHeader() { ASSERT_TRUE(ui.click("profileHeader")); }
    QString textOf(const char* objectName) {
        QQuickItem* item = ui.find(QString::fromLatin1(objectName));
        return item ? item->property("text").toString() : QString();
    }

    UiDriver ui;
};

TEST_F(ProfileFlows, AnEditReachesAPeersMemberRows) {
    const Session me = ui.storyAccount(QStringLiteral("Mina"));
    RepoClient bo(QStringLiteral("Bo"));
    const QString roomId = ui.server().createRoom(me.userId(), QStringLiteral("Plans"));
    ui.server().addMember(roomId, bo.userId());
    bo.start();
    ui.storeSession(me);
    ui.answerNotificationPrompts();
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("roomsScreen"));

    ASSERT_TRUE(ui.click("settingsButton"));
    ASSERT_TRUE(ui.waitForItem("settingsScreen"));
    // A tap during the page's push is not taken.
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    tapHeader();
    ASSERT_TRUE(ui.waitForProperty("profileSheet", "opened", true));
    EXPECT_EQ(textOf("profileNicknameField"), QStringLiteral("Mina"));
    EXPECT_EQ(textOf("profilePhotoPickButton"), ui.providers()->locale().catalog().photoAdd());
    EXPECT_EQ(ui.find(QStringLiteral("profilePhotoRemoveButton")), nullptr) << "no photo to remove yet";

    QImage picture(1600, 1200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString source = ui.folder() + QStringLiteral("/me.png");
    ASSERT_TRUE(picture.save(source));
    ui.photoPicker().answer(source);
    ASSERT_TRUE(ui.click("profilePhotoPickButton"));
    ASSERT_TRUE(ui.waitForItem("profilePhotoUseButton"));
    ASSERT_TRUE(ui.waitForItem("profilePickedImage"));

    // The nickname stops at 30 characters, the bio at 60 with its count shown.
    ASSERT_TRUE(ui.clearText("profileNicknameField"));
    ASSERT_TRUE(ui.typeText("profileNicknameField", QString(31, QLatin1Char('n'))));
    EXPECT_EQ(textOf("profileNicknameField").size(), 30);
    ASSERT_TRUE(ui.clearText("profileNicknameField"));
    ASSERT_TRUE(ui.typeText("profileNicknameField", QStringLiteral("Mina K")));
    ASSERT_TRUE(ui.typeText("profileBioField", QString(61, QLatin1Char('x'))));
    EXPECT_EQ(textOf("profileBioField").size(), 60);
    EXPECT_EQ(textOf("profileBioCounter"), QStringLiteral("60/60"));
    ASSERT_TRUE(ui.clearText("profileBioField"));
    ASSERT_TRUE(ui.typeText("profileBioField", QStringLiteral("reading")));
    EXPECT_EQ(textOf("profileBioCounter"), QStringLiteral("7/60"));

    // Saved: the picked photo goes first, then the fields; the sheet closes.
    ASSERT_TRUE(ui.click("profileSaveButton"));
    ASSERT_TRUE(ui.waitForGone("profileSheet", std::chrono::seconds(20)));
    const QList<TestServer::ProfileRequest> seen = ui.server().profileRequests();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].kind, TestServer::ProfileRequestKind::avatarUpload);
    EXPECT_EQ(seen[1].body, (QJsonObject{{"nickname", "Mina K"}, {"bio", "reading"}}));
    const std::optional<Session> session = ui.providers()->session();
    ASSERT_TRUE(session && session->avatarUrl());

    // The peer's next room sync carries the new profile into its member rows.
    ASSERT_TRUE(runTask(bo.repo->syncRooms()));
    std::optional<Member> row;
    for (const Member& m : runTask(bo.db->allMembers()))
        if (m.roomId == roomId && m.userId == me.userId())
            row = m;
    ASSERT_TRUE(row);
    EXPECT_EQ(row->nickname, QStringLiteral("Mina K"));
    EXPECT_EQ(row->bio, QStringLiteral("reading"));
    EXPECT_EQ(row->avatarUrl, session->avatarUrl());

    // The header shows the new profile; opened again, the photo can be changed or removed.
    EXPECT_TRUE(ui.waitForProperty("profileNickname", "text", QStringLiteral("Mina K")));
    EXPECT_TRUE(ui.waitForProperty("profileBio", "text", QStringLiteral("reading")));
    tapHeader();
    ASSERT_TRUE(ui.waitForProperty("profileSheet", "opened", true));
    EXPECT_EQ(textOf("profilePhotoPickButton"), ui.providers()->locale().catalog().photoChange());
    ASSERT_TRUE(ui.click("profilePhotoRemoveButton"));
    ASSERT_TRUE(ui.waitForGone("profilePhotoRemoveButton"));
    EXPECT_FALSE(ui.providers()->session()->avatarUrl().has_value());
    EXPECT_TRUE(ui.noQmlWarnings());
}

// A nickname longer than the field takes (the server allows 64) opens whole, takes nothing more,
// and is not sent when only the bio changed.
TEST_F(ProfileFlows, ANicknameLongerThanTheFieldOpensWholeAndStaysUnsent) {
    const QString longName = QStringLiteral("Mina-") + QString(27, QLatin1Char('k')); // 32 characters
    const Session me = ui.storyAccount(longName);
    ui.storeSession(me);
    ui.answerNotificationPrompts();
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    ASSERT_TRUE(ui.click("settingsButton"));
    ASSERT_TRUE(ui.waitForItem("settingsScreen"));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    tapHeader();
    ASSERT_TRUE(ui.waitForProperty("profileSheet", "opened", true));
    EXPECT_EQ(textOf("profileNicknameField"), longName);
    ASSERT_TRUE(ui.typeText("profileNicknameField", QStringLiteral("x")));
    EXPECT_EQ(textOf("profileNicknameField"), longName) << "nothing more is typed";

    ASSERT_TRUE(ui.typeText("profileBioField", QStringLiteral("reading")));
    ASSERT_TRUE(ui.click("profileSaveButton"));
    ASSERT_TRUE(ui.waitForGone("profileSheet", std::chrono::seconds(20)));
    const QList<TestServer::ProfileRequest> seen = ui.server().profileRequests();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].body, (QJsonObject{{"bio", "reading"}}));
    EXPECT_EQ(ui.providers()->session()->nickname(), longName);
    EXPECT_TRUE(ui.noQmlWarnings());
}

} // namespace
