// The chat backup as a user meets it: turned on from its sheet, the kit read off the kit box,
// the app emptied as on a new computer, the history restored with the typed kit, then the
// backup turned off.
#include "core/api/api_client.h"
#include "core/cold_backup_store.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "core/settings/rejoin_notice_notifier.h"
#include "data/db/app_database.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "platform/directories.h"
#include "providers.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class ColdBackupFlows : public ::testing::Test {
protected:
    void startApp() {
        ui.answerNotificationPrompts();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    }
    // From the settings screen's backup row.
    ::testing::AssertionResult openSheet() {
        if (!ui.find(QStringLiteral("settingsScreen"))) {
            if (auto ok = ui.click("settingsButton"); !ok)
                return ok;
            if (auto ok = ui.waitForItem("settingsScreen"); !ok)
                return ok;
            // A tap during the page's push is not taken.
            if (auto ok = ui.waitForProperty("stack", "busy", false); !ok)
                return ok;
        }
        if (auto ok = ui.clickInList(QStringLiteral("settingsList"), QStringLiteral("coldBackupRow")); !ok)
            return ok;
        return ui.waitForProperty("coldBackupSheet", "opened", true);
    }
    QString rowValue() {
        QQuickItem* row = ui.find(QStringLiteral("coldBackupRow"));
        return row ? row->property("value").toString() : QString();
    }
    QString textOf(const char* objectName) {
        QQuickItem* item = ui.find(QString::fromLatin1(objectName));
        return item ? item->property("text").toString() : QString();
    }
    qint64 messageCount() { return runTask(ui.providers()->db()->messageCount()); }
    // Mina, with three messages from Ode in their room, signed in.
    Session lunchStory() {
        const Session me = ui.storyAccount(QStringLiteral("Mina"));
        const Session ode = ui.storyAccount(QStringLiteral("Ode"));
        const QString roomId = ui.server().createRoom(ode.userId(), QStringLiteral("Lunch"));
        ui.server().addMember(roomId, me.userId());
        for (const char* text : {"soup?", "at noon", "see you"})
            ui.server().sendEvent(roomId, ode.userId(),
                                  QJsonObject{{"v", 1},
                                              {"alg", "plain"},
                                              {"payload", QJsonObject{{"type", "text"}, {"text", text}}}});
        ui.storeSession(me);
        return me;
    }
    // The settings row's value once the state has loaded.
    QString loadedRowValue() {
        ui.waitUntil([&] { return !rowValue().isEmpty(); });
        return rowValue();
    }
    // The snack bar is what the window shows at its left edge: nothing lies over it.
    bool snackBarOnTop() {
        QQuickItem* snack = ui.find(QStringLiteral("snackBar"));
        if (!snack)
            return false;
        const QPoint at = snack->mapToScene(QPointF(6, snack->height() / 2)).toPoint();
        return ui.grab().pixelColor(at) == snack->property("color").value<QColor>();
    }
    const AppLocalizations& texts() { return ui.providers()->locale().catalog(); }

    UiDriver ui;
};

TEST_F(ColdBackupFlows, TurnedOnRestoredWithTheTypedKitIntoAnEmptiedAppThenTurnedOff) {
    const Session me = ui.storyAccount(QStringLiteral("Mina"));
    const Session ode = ui.storyAccount(QStringLiteral("Ode"));
    const QString roomId = ui.server().createRoom(ode.userId(), QStringLiteral("Lunch"));
    ui.server().addMember(roomId, me.userId());
    for (const char* text : {"soup?", "at noon", "see you"})
        ui.server().sendEvent(roomId, ode.userId(),
                              QJsonObject{{"v", 1},
                                          {"alg", "plain"},
                                          {"payload", QJsonObject{{"type", "text"}, {"text", text}}}});
    ui.storeSession(me);
    startApp();
    ASSERT_TRUE(ui.waitUntil([&] { return messageCount() == 3; }));

    // On: the kit shows once, in its box, and copies as shown.
    ASSERT_TRUE(openSheet());
    ASSERT_TRUE(ui.click("backupOnButton"));
    ASSERT_TRUE(ui.waitForItem("coldBackupKitBox", std::chrono::seconds(20)));
    const QString kit = textOf("coldBackupKitText");
    ASSERT_EQ(kit.size(), 32);
    ASSERT_TRUE(ui.click("coldBackupCopyButton"));
    EXPECT_EQ(ui.clipboard().text(), kit);
    ASSERT_TRUE(ui.waitForProperty("snackBar", "text", texts().kitCopied()));
    EXPECT_TRUE(ui.waitUntil([&] { return snackBarOnTop(); })) << "shown over the open sheet";
    ASSERT_TRUE(ui.click("savedItButton"));
    ASSERT_TRUE(ui.waitForGone("coldBackupSheet"));
    EXPECT_TRUE(ui.waitUntil([&] { return rowValue() == texts().coldBackupOn(); }))
        << rowValue().toStdString();

    // Emptied: a new database and no kit, the same account; the server lists no history.
    ui.stop();
    const QString database = AppDatabase::defaultPath(RootedDirectories(ui.folder()));
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(database + QLatin1String(suffix));
    runTask(ui.keychain().remove(ColdBackupStore::kitEntry, ColdBackupStore::access));
    ui.server().setMessagePageOverride([&](const QString& room, qint64, QJsonArray& messages) {
        if (room == roomId)
            messages = {};
    });
    startApp();
    ASSERT_TRUE(ui.waitUntil([&] { return runTask(ui.providers()->db()->allRooms()).size() == 1; }));
    EXPECT_EQ(messageCount(), 0);

    // Restored with the kit as a person types it off paper.
    ASSERT_TRUE(openSheet());
    ASSERT_TRUE(ui.click("restoreWithSavedKitButton"));
    QString typed = kit.toLower();
    typed.replace(QLatin1Char('-'), QLatin1Char(' '));
    ASSERT_TRUE(ui.typeText("kitField", typed));
    ASSERT_TRUE(ui.click("restoreButton"));
    ASSERT_TRUE(ui.waitForItem("coldBackupDoneStep", std::chrono::seconds(20)));
    EXPECT_EQ(textOf("coldBackupBody"), texts().restoreCount(3));
    EXPECT_EQ(messageCount(), 3);
    QStringList restored;
    for (const Message& m : runTask(ui.providers()->db()->roomMessages(roomId)))
        restored << QJsonDocument::fromJson(m.contentJson.value_or(QString()).toUtf8())
                        .object()
                        .value("payload")
                        .toObject()
                        .value("text")
                        .toString();
    EXPECT_EQ(restored, (QStringList{"soup?", "at noon", "see you"}));
    ASSERT_TRUE(ui.click("coldBackupCloseButton"));
    ASSERT_TRUE(ui.waitForGone("coldBackupSheet"));

    // Off: the server's copy goes with the kit.
    ASSERT_TRUE(openSheet());
    ASSERT_TRUE(ui.click("backupOffButton"));
    ASSERT_TRUE(ui.waitForItem("coldBackupDoneStep", std::chrono::seconds(20)));
    EXPECT_EQ(textOf("coldBackupBody"), texts().backupDisabled());
    EXPECT_FALSE(runTask(ApiClient(me).coldBackupStatus()).value(QStringLiteral("exists")).toBool());
    EXPECT_FALSE(runTask(ui.keychain().read(ColdBackupStore::kitEntry, ColdBackupStore::access)).has_value());
    ASSERT_TRUE(ui.click("coldBackupCloseButton"));
    ASSERT_TRUE(ui.waitForGone("coldBackupSheet"));
    EXPECT_TRUE(ui.waitUntil([&] { return rowValue() == texts().coldBackupOff(); }))
        << rowValue().toStdString();
    EXPECT_TRUE(ui.noQmlWarnings());
}

// The upload's answer is lost and the download that would settle it fails: the sheet says the
// connection is having trouble. The pause-time sync later finds the server's copy sealed with
// the new kit; the backup reads as on only once the sheet has shown that kit, at its next
// opening, and only then.
TEST_F(ColdBackupFlows, AKitSettledAfterALostAnswerIsShownBeforeTheBackupReadsOn) {
    const Session me = lunchStory();
    startApp();
    ASSERT_TRUE(ui.waitUntil([&] { return messageCount() == 3; }));
    ASSERT_TRUE(openSheet());
    ui.server().loseColdBackupAnswers();
    ui.server().failColdBackupDownloads();
    ASSERT_TRUE(ui.click("backupOnButton"));
    ASSERT_TRUE(
        ui.waitForProperty("coldBackupError", "text", texts().rekeyErrorRetry(), std::chrono::seconds(20)));
    EXPECT_EQ(ui.find(QStringLiteral("coldBackupKitBox")), nullptr);
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    ASSERT_TRUE(ui.waitForGone("coldBackupSheet"));
    EXPECT_TRUE(runTask(ApiClient(me).coldBackupStatus()).value(QStringLiteral("exists")).toBool());
    const std::optional<QString> sealedWith = ui.keychain().value(ColdBackupStore::unconfirmedKitEntry);
    ASSERT_TRUE(sealedWith.has_value());

    // Paused: the sync settles the kit without a word.
    ui.root()->paused();
    ASSERT_TRUE(ui.waitUntil(
        [&] {
            return ui.keychain().value(ColdBackupStore::kitEntry) == sealedWith &&
                   !ui.keychain().contains(ColdBackupStore::unconfirmedKitEntry);
        },
        std::chrono::seconds(20)));
    ASSERT_TRUE(ui.click("appBarBack"));
    ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    ASSERT_TRUE(ui.click("settingsButton"));
    ASSERT_TRUE(ui.waitForItem("settingsScreen"));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    EXPECT_EQ(loadedRowValue(), texts().coldBackupOff()) << "not on with a kit the user never saw";

    // The next opening shows that kit.
    ASSERT_TRUE(openSheet());
    ASSERT_TRUE(ui.waitForItem("coldBackupKitBox"));
    EXPECT_EQ(textOf("coldBackupKitText"), *sealedWith);
    ASSERT_TRUE(ui.click("savedItButton"));
    ASSERT_TRUE(ui.waitForGone("coldBackupSheet"));
    EXPECT_TRUE(ui.waitUntil([&] { return rowValue() == texts().coldBackupOn(); }))
        << rowValue().toStdString();

    // Shown once: the opening after that is the status step of a backup that is on.
    ASSERT_TRUE(openSheet());
    EXPECT_TRUE(ui.waitForItem("coldBackupOnControls"));
    EXPECT_EQ(ui.find(QStringLiteral("coldBackupKitBox")), nullptr);
    EXPECT_TRUE(ui.noQmlWarnings());
}

// The rooms list's notice after a rejoin without history leads to the sheet.
TEST_F(ColdBackupFlows, TheRejoinNoticeOpensTheSheet) {
    ui.storeSession(ui.storyAccount(QStringLiteral("Mina")));
    startApp();
    ui.providers()->rejoinNotice().set(true);
    ASSERT_TRUE(ui.click("rejoinNoticeAction"));
    ASSERT_TRUE(ui.waitForProperty("coldBackupSheet", "opened", true));
    EXPECT_TRUE(ui.waitForItem("backupOnButton"));
    EXPECT_EQ(ui.find(QStringLiteral("rejoinNotice")), nullptr);
    EXPECT_TRUE(ui.noQmlWarnings());
}

} // namespace
