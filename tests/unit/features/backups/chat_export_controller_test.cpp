// The export row's controller on the app's container against the in-process test server: the
// rooms the repository stored are saved through the save dialog, a cancel says nothing, a
// failure says so once, and without a session nothing happens. No staged file outlives a run.
#include "container_on_fixture.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "features/backups/chat_export_controller.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "scripted_save_dialog.h"
#include "spine_fixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <zip.h>

namespace zeltavo::test {
namespace {

// Runs the export controller end to end on a live session and looks only at what it leaves behind:
// the saved ZIP, the dialog's record, the snack messages and the temporary folder. open() starts
// the session, builds the root with the scripted dialog as its save hook, then builds the exporter
// on that root, so it has to come before exportOnce(). A test queues a target path before a run
// that should save; with nothing queued the dialog answers as a cancel.
QStringList zipNames(const QString& path) {
    QStringList names;
    int error = 0;
    // ZIP_CHECKCONS makes libzip check the archive's structure while opening, so a damaged file
    // yields an empty list and fails the comparison.
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip)
        return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i)
        names << QString::fromUtf8(zip_get_name(zip, zip_uint64_t(i), ZIP_FL_ENC_STRICT));
    zip_close(zip);
    return names;
}

class ChatExportFlow : public SpineFixture {
protected:
    // The exporter holds a plain pointer to the root, and the root was built on the fixture's
    // providers, so they go in that order and before the base class tears down.
    void TearDown() override {
        exporter.reset();
        root.reset();
        SpineFixture::TearDown();
    }
    void open(std::optional<Session> session) {
        start(std::move(session));
        RootController::Hooks hooks;
        hooks.importLinkBackup = RootController::importerNotAvailable();
        hooks.exportSaveDialog = dialog;
        root = std::make_unique<RootController>(*providers, navigator, std::move(hooks));
        ChatExportController::Hooks exportHooks;
        exportHooks.clock = [] { return QDateTime(QDate(2025, 3, 7), QTime(9, 30)); };
        exporter = std::make_unique<ChatExportController>(exportHooks);
        exporter->setRoot(root.get());
    }
    // Runs one export to its end.
    void exportOnce() {
        // The spy is attached before the call so that a run which ends at once is counted as well.
        QSignalSpy finished(exporter.get(), &ChatExportController::exportFinished);
        exporter->exportChats();
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
        EXPECT_FALSE(exporter->busy());
    }
    // The trailing star also catches a file with something after .zip, such as a half-written
    // out.zip.a1b2, and hidden files are listed too.
    QStringList staged() const {
        return QDir(dirs->temporary()).entryList({QStringLiteral("*.zip*")}, QDir::Files | QDir::Hidden);
    }
    const AppLocalizations& texts() { return providers->locale().catalog(); }

    std::shared_ptr<ScriptedSaveDialog> dialog = std::make_shared<ScriptedSaveDialog>();
    QTemporaryDir saved;
    Navigator navigator;
    // Declaration order matters here: screens is built from navigator, and snacks then refers to a
    // list inside screens.
    NavigatorDouble screens{navigator};
    QStringList& snacks = screens.snacks;
    std::unique_ptr<RootController> root;
    std::unique_ptr<ChatExportController> exporter;
};

TEST_F(ChatExportFlow, TheStoredRoomsAreSavedWhereTheDialogSays) {
    const Session me = storyAccount(QStringLiteral("Mina"));
    const QString roomId = server->createRoom(me.userId(), QStringLiteral("Trip: Rome"));
    server->sendEvent(roomId, me.userId(),
                      QJsonObject{{"v", 1},
                                  {"alg", "plain"},
                                  {"payload", QJsonObject{{"type", "text"}, {"text", "ciao"}}}});
    open(me);
    // The event reaches the local database asynchronously, and the export reads from there, so the
    // run waits until the message is stored.
    ASSERT_TRUE(waitUntil([&] { return !runTask(providers->db()->roomMessages(roomId)).isEmpty(); }));

    const QString target = saved.filePath(QStringLiteral("out.zip"));
    dialog->queue(target);
    QSignalSpy busy(exporter.get(), &ChatExportController::busyChanged);
    exportOnce();
    // One change to busy and one back.
    EXPECT_EQ(busy.count(), 2);
    ASSERT_EQ(dialog->asked().size(), 1);
    EXPECT_EQ(dialog->asked().first().proposedName, QStringLiteral("Zeltavo_chats_20250307.zip"));
    // The colon becomes a space and the space after it stays, which is why "Trip: Rome" has two
    // spaces in its file name.
    EXPECT_EQ(zipNames(target), (QStringList{"archive.jsonl", "rooms/Trip  Rome.txt", "readme.txt"}));
    EXPECT_TRUE(snacks.isEmpty()) << snacks.join(" | ").toStdString();
    EXPECT_EQ(staged(), QStringList());
}

TEST_F(ChatExportFlow, ACancelSaysNothingAndAFailureSaysSoOnce) {
    open(storyAccount(QStringLiteral("Mina")));
    exportOnce();
    EXPECT_EQ(dialog->asked().size(), 1);
    EXPECT_TRUE(snacks.isEmpty());
    EXPECT_EQ(staged(), QStringList());

    dialog->queue(saved.filePath(QStringLiteral("missing/out.zip")));
    exportOnce();
    // The earlier cancel left the list empty, so equality with one entry also proves that the
    // failure was told only once.
    EXPECT_EQ(snacks, QStringList{texts().exportFailed()});
    EXPECT_EQ(staged(), QStringList());
}

TEST_F(ChatExportFlow, WithoutASessionNothingHappens) {
    open(std::nullopt);
    // With a path queued, a dialog opened by mistake would save a file, so the checks below can't
    // pass merely because of a cancel.
    dialog->queue(saved.filePath(QStringLiteral("out.zip")));
    exportOnce();
    EXPECT_TRUE(dialog->asked().isEmpty());
    EXPECT_TRUE(snacks.isEmpty());
    EXPECT_FALSE(QFile::exists(saved.filePath(QStringLiteral("out.zip"))));
}

} // namespace
} // namespace zeltavo::test
