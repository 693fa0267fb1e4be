// Onboarding and device linking as a user goes through them: a sign-up the server refuses first,
// this computer linked with a phone's code (its history imported), and this computer's own code
// used by another device.
#include "core/api/api_client.h"
#include "core/invite.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "data/archive/chat_archive.h"
#include "data/db/app_database.h"
#include "data/streams/row_models.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "providers.h"
#include "repo_client.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Each test drives the app's own screens through the fixture's UiDriver and compares what they
// show with the app's stored data and the test server's records. Accounts, a stored session and
// preferences are put in place before ui.start(), so that the app finds them at launch; texts()
// and the other readers of ui.providers() come after it. The app works asynchronously, so a test
// waits for an item, a property or a condition before it reads the result. Where a second device
// is needed, a RepoClient without a screen plays it against the same account.
class OnboardingFlows : public ::testing::Test {
protected:
    const AppLocalizations& texts() { return ui.providers()->locale().catalog(); }
    // A missing item gives an empty string instead of a crash, so this can be polled before the
    // item exists. An empty result therefore doesn't prove that the item is there.
    QString textOf(const char* objectName) {
        QQuickItem* item = ui.find(QString::fromLatin1(objectName));
        return item ? item->property("text").toString() : QString();
    }
    // Polls the server rather than the app, so true means the key has arrived there and not merely
    // that the app made one.
    bool hasKeys(const Session& session) {
        return ui.waitUntil(
            [&] { return !runTask(ApiClient(session).deviceKeys(session.userId())).isEmpty(); });
    }

    UiDriver ui;
};

TEST_F(OnboardingFlows, ARefusedNicknameSaysSoAndAnotherOneSignsUp) {
    ui.server().refuseNickname(QStringLiteral("admin"));
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("firstView"));
    EXPECT_EQ(ui.find("nicknameForm"), nullptr) << "the first view comes first";
    ASSERT_TRUE(ui.click("freshStartButton"));
    ASSERT_TRUE(ui.waitForItem("nicknameField"));
    EXPECT_EQ(ui.find("firstView"), nullptr);

    // At most 30 characters, counted as the user sees them.
    ASSERT_TRUE(ui.typeText("nicknameField", QString(29, QLatin1Char('a')) + QStringLiteral("😀😀")));
    // 31 characters were typed and 30 stay. Each emoji is two UTF-16 units, so the kept text has a
    // QString size of 31; a limit counted with size() would fail here.
    EXPECT_EQ(textOf("nicknameField"), QString(29, QLatin1Char('a')) + QStringLiteral("😀"));
    ASSERT_TRUE(ui.clearText("nicknameField"));

    ASSERT_TRUE(ui.typeText("nicknameField", QStringLiteral("admin")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    ASSERT_TRUE(ui.waitForItem("nicknameError"));
    EXPECT_EQ(textOf("nicknameError"), texts().nicknameUnavailable());
    // The refusal left no account behind, which makes the count of 1 at the end meaningful.
    EXPECT_EQ(ui.server().userCount(), 0);

    ASSERT_TRUE(ui.clearText("nicknameField"));
    // The outer spaces must be gone from the stored nickname, while the one before the emoji
    // stays.
    ASSERT_TRUE(ui.typeText("nicknameField", QStringLiteral("  Zoë 😀 ")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    // Nothing is waited for between the two presses, so the second can land while the first
    // sign-up is still running.
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    ASSERT_TRUE(ui.storedSession().has_value());
    EXPECT_EQ(ui.storedSession()->nickname(), QStringLiteral("Zoë 😀"));
    EXPECT_EQ(ui.server().userCount(), 1) << "Enter twice, one account";
    EXPECT_TRUE(ui.noQmlWarnings());
}

TEST_F(OnboardingFlows, APhonesWholeLinkInTheSheetLinksThisComputerAndBringsTheHistory) {
    RepoClient phone(QStringLiteral("Ada"));
    const QString room = runTask(phone.api.createRoom(QStringLiteral("Book club"))).value("id").toString();
    phone.start();
    runTask(phone.repo->sendText(room, QStringLiteral("Chapter 3 by Friday")));
    // The backup is published from the phone's side, so the message has to be in its store first,
    // or the history could go out without it.
    ASSERT_TRUE(ui.waitUntil([&] { return phone.messages(room).size() == 1; }));
    const QJsonObject issued = runTask(phone.api.createLinkCode());
    const QByteArray key = ChatArchive::newKey();
    runTask(phone.repo->publishLinkBackup(key));
    // The link carries two things: the code that admits the device and, after the #, the key that
    // opens the backup. A URL's fragment is not part of an HTTP request.
    const QString link = issued.value("link_url").toString() + "#k=" + ChatArchive::encodeKey(key);

    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.click("linkPhoneButton"));
    ASSERT_TRUE(ui.waitForProperty("linkDeviceSheet", "opened", true));
    // A wrong code first: the sheet stays and says so.
    ASSERT_TRUE(ui.typeText("linkCodeField", QStringLiteral("zzzz-2222")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    ASSERT_TRUE(ui.waitForItem("linkCodeError"));
    EXPECT_EQ(textOf("linkCodeError"), texts().linkCodeInvalid());

    ASSERT_TRUE(ui.clearText("linkCodeField"));
    ASSERT_TRUE(ui.typeText("linkCodeField", link));
    ASSERT_TRUE(ui.click("linkContinueButton"));
    ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    ASSERT_TRUE(ui.waitForGone("linkDeviceSheet"));
    // Linking joins the phone's account instead of creating another.
    EXPECT_EQ(ui.providers()->session()->userId(), phone.userId());
    ASSERT_TRUE(ui.waitUntil([&] { return ui.providers()->rooms()->rowCount() == 1; }));
    // The phone's backup was merged: only then is the server's copy deleted.
    ASSERT_TRUE(ui.waitUntil([&] { return !ui.server().hasLinkBackup(phone.userId()); }));
    // Read once without polling, because the wait above already shows that the import is over.
    EXPECT_FALSE(runTask(ui.providers()->db()->roomMessages(room)).isEmpty());
    EXPECT_TRUE(ui.noQmlWarnings());
}

TEST_F(OnboardingFlows, ThisScreensLinkLinksAnotherDeviceWithTheHistory) {
    const Session me = ui.storyAccount(QStringLiteral("Eli"));
    const QString room = ui.server().createRoom(me.userId(), QStringLiteral("Plans"));
    // Placed straight on the server, so the app has to sync it before it has any history to pass
    // on.
    ui.server().sendEvent(room, me.userId(),
                          QJsonObject{{"v", 1},
                                      {"alg", "plain"},
                                      {"payload", QJsonObject{{"type", "text"}, {"text", "Tea at five?"}}}});
    ui.storeSession(me);
    {
        // The notification prompt was answered on an earlier start: it does not cover this screen.
        SettingsPreferences prefs(QDir(ui.folder()).filePath(QStringLiteral("preferences.ini")));
        prefs.setBool(pushPromptedKey, true);
        // The setting must be in the file before ui.start() launches the app that reads it.
        prefs.sync();
    }
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    ASSERT_TRUE(ui.waitUntil([&] { return !runTask(ui.providers()->db()->roomMessages(room)).isEmpty(); }));
    ASSERT_TRUE(hasKeys(me)) << "the app registered its signing key";

    ui.navigator()->pushPage(QStringLiteral("DeviceLinkScreen"));
    ASSERT_TRUE(ui.waitForItem("linkQrCode"));
    // The link is copied only once the backup is ready, as the laptop imports it right after
    // linking.
    ASSERT_TRUE(ui.waitUntil([&] { return textOf("linkBackupStatus") == texts().backupReady(); }));
    ASSERT_TRUE(ui.click("copyLinkButton"));
    const QString link = ui.clipboard().text().value_or(QString());
    const std::optional<QString> code = extractLinkCode(link);
    const std::optional<QString> keyText = extractLinkBackupKey(link);
    // Both values are dereferenced below, so an empty clipboard or a link without a key must stop
    // the test here.
    ASSERT_TRUE(code && keyText);
    // The screen groups the code for reading: abcd2345 would show as abcd-2345, while the link is
    // parsed to the code without the hyphen.
    EXPECT_EQ(textOf("linkCodeText"), code->left(4) + "-" + code->mid(4));

    // Another device links with the code and imports the history sealed with the link's key.
    const Session laptopSession = runTask(ApiClient().linkDevice(*code));
    RepoClient laptop(TestServer::Account{laptopSession.userId(), laptopSession.deviceId(),
                                          laptopSession.accessToken(), laptopSession.nickname()});
    laptop.start();
    const std::optional<ImportSummary> imported = runTask(laptop.repo->importLinkBackup(
        *ChatArchive::decodeKey(*keyText), QDateTime::currentDateTimeUtc().addSecs(60)));
    ASSERT_TRUE(imported.has_value());
    EXPECT_FALSE(laptop.messages(room).isEmpty());
    EXPECT_TRUE(ui.noQmlWarnings());
}

} // namespace
