// The devices screen and the chat export as a user goes through them: with a second device of
// the account running headless, both are listed and the other one is unlinked, which the server
// then no longer lists; the export of the stored rooms is saved through the save dialog and read
// back as a ZIP, leaving no staged copy behind.
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "features/backups/chat_export_controller.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "providers.h"
#include "repo_client.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <zip.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Fixture whose cases act on the running app through `ui` and then check the result outside the
// screen: the device list asked of the server, or the ZIP on disk. A case prepares `me` and any
// server content first, then calls startSignedIn, and only then uses tapSettingsRow, which starts
// from the rooms list. `me` is the session the app runs under and the one the cases query the
// server with.
class DevicesExportFlows : public ::testing::Test {
protected:
    // As `me`, made here unless the case made it.
    void startSignedIn() {
        // `me` starts with empty strings, so an empty user id means no account yet. A case that
        // needs the user id before the start assigns `me` itself, and it is kept.
        if (me.userId().isEmpty())
            me = ui.storyAccount(QStringLiteral("Mina"));
        ui.storeSession(me);
        ui.answerNotificationPrompts();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    }
    // A row of the settings screen, reached from the rooms list as a user does.
    ::testing::AssertionResult tapSettingsRow(const QString& row) {
        // The first step that fails is returned as it is, so the ASSERT_TRUE in the case reports
        // that step.
        if (auto ok = ui.click("settingsButton"); !ok)
            return ok;
        if (auto ok = ui.waitForItem("settingsScreen"); !ok)
            return ok;
        // A tap during the page's push is not taken.
        if (auto ok = ui.waitForProperty("stack", "busy", false); !ok)
            return ok;
        return ui.clickInList(QStringLiteral("settingsList"), row);
    }
    const AppLocalizations& texts() { return ui.providers()->locale().catalog(); }
    // The child is looked up by object name at any depth. A null item or a missing child gives an
    // empty string, so a comparison fails instead of crashing.
    QString textOf(QQuickItem* item, const char* child) {
        auto* found = item ? item->findChild<QQuickItem*>(QString::fromLatin1(child)) : nullptr;
        return found ? found->property("text").toString() : QString();
    }

    UiDriver ui;
    Session me{QString(), QString(), QString(), QString()};
};

TEST_F(DevicesExportFlows, BothDevicesAreListedAndTheOtherOneIsUnlinked) {
    startSignedIn();
    // Same user id but its own device id, which names its row in the list.
    RepoClient phone(ui.server().addDevice(me.userId()));
    phone.start();
    const QString phoneRow = QStringLiteral("deviceRow_") + phone.deviceId();

    ASSERT_TRUE(tapSettingsRow(QStringLiteral("devicesRow")));
    ASSERT_TRUE(ui.waitForItem("deviceRowCurrent"));
    ASSERT_TRUE(ui.waitForItem(phoneRow));
    EXPECT_EQ(textOf(ui.find(QStringLiteral("deviceRowCurrent")), "rowTitle"),
              texts().thisPhoneSuffix(texts().platformUnknown()));

    // This device's row takes no tap.
    ASSERT_TRUE(ui.click("deviceRowCurrent"));
    // Gives the tap a frame to take effect; without it the check for no sheet could pass too
    // early.
    ASSERT_TRUE(ui.waitForFrame());
    EXPECT_EQ(ui.findObject(QStringLiteral("devicesRevokeSheet")), nullptr);

    // Kept: still linked.
    ASSERT_TRUE(ui.click(phoneRow));
    ASSERT_TRUE(ui.waitForProperty("devicesRevokeSheet", "opened", true));
    ASSERT_TRUE(ui.click("keepDeviceButton"));
    // Waits for the sheet object to be gone, so the next wait for "opened" cannot be met by this
    // one.
    ASSERT_TRUE(ui.waitUntil([&] { return ui.findObject(QStringLiteral("devicesRevokeSheet")) == nullptr; }));
    // Asked of the server, not read from the screen: this device and the phone make 2.
    EXPECT_EQ(runTask(ApiClient(me).listMyDevices()).size(), 2);

    ASSERT_TRUE(ui.click(phoneRow));
    ASSERT_TRUE(ui.waitForProperty("devicesRevokeSheet", "opened", true));
    ASSERT_TRUE(ui.click("revokeDeviceButton"));
    ASSERT_TRUE(ui.waitForGone(phoneRow));
    EXPECT_NE(ui.find(QStringLiteral("deviceRowCurrent")), nullptr);
    const QList<QJsonObject> listed = runTask(ApiClient(me).listMyDevices());
    // Asserted, not just expected, since first() below needs an entry.
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().value("id").toString(), me.deviceId());
    EXPECT_TRUE(ui.noQmlWarnings());
}

TEST_F(DevicesExportFlows, TheExportIsSavedThroughTheSaveDialog) {
    // Made before the start because the room and its event need the user id.
    me = ui.storyAccount(QStringLiteral("Mina"));
    const QString roomId = ui.server().createRoom(me.userId(), QStringLiteral("Rome 🇮🇹"));
    ui.server().sendEvent(roomId, me.userId(),
                          QJsonObject{{"v", 1},
                                      {"alg", "plain"},
                                      {"payload", QJsonObject{{"type", "text"}, {"text", "ciao"}}}});
    startSignedIn();
    // The export covers stored rooms, so the message must have reached the local database before
    // the row is tapped.
    ASSERT_TRUE(ui.waitUntil([&] { return !runTask(ui.providers()->db()->roomMessages(roomId)).isEmpty(); }));

    QTemporaryDir saved;
    const QString target = saved.filePath(QStringLiteral("export.zip"));
    ui.saveDialog().queue(target);
    ASSERT_TRUE(tapSettingsRow(QStringLiteral("exportRow")));
    auto* exporter = qobject_cast<ChatExportController*>(ui.findObject(QStringLiteral("chatExporter")));
    ASSERT_NE(exporter, nullptr);
    // Both halves are needed: not busy is also true before the export begins, and the dialog has
    // been asked while the file may still be being written.
    ASSERT_TRUE(ui.waitUntil([&] { return ui.saveDialog().asked().size() == 1 && !exporter->busy(); }));
    ASSERT_EQ(ui.saveDialog().asked().size(), 1);
    EXPECT_TRUE(ui.saveDialog().asked().first().proposedName.startsWith(QStringLiteral("Zeltavo_chats_")));

    int error = 0;
    // ZIP_CHECKCONS makes the open fail on an archive whose structure is inconsistent.
    zip_t* zip = zip_open(QFile::encodeName(target).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(zip, nullptr) << error;
    QStringList names;
    // With strict encoding, a name not marked as UTF-8 is read as CP437, so the flag in the room's
    // name would come out garbled and the comparison below would fail.
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i)
        names << QString::fromUtf8(zip_get_name(zip, zip_uint64_t(i), ZIP_FL_ENC_STRICT));
    EXPECT_EQ(names, (QStringList{"archive.jsonl", "rooms/Rome 🇮🇹.txt", "readme.txt"}));
    zip_stat_t stat;
    ASSERT_EQ(zip_stat(zip, "rooms/Rome 🇮🇹.txt", 0, &stat), 0);
    QByteArray transcript(qsizetype(stat.size), '\0');
    zip_file_t* file = zip_fopen_index(zip, stat.index, 0);
    zip_fread(file, transcript.data(), stat.size);
    zip_fclose(file);
    zip_close(zip);
    // Only the end of the line is compared; what stands before the comma is left open.
    EXPECT_TRUE(transcript.endsWith(", Mina : ciao\n")) << transcript.toStdString();

    const QString staging = ui.providers()->directories()->temporary();
    // The pattern also matches names that go on after ".zip", such as "a.zip.part", and the filter
    // includes hidden files.
    EXPECT_EQ(QDir(staging).entryList({QStringLiteral("*.zip*")}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(ui.noQmlWarnings());
}

} // namespace
