// The chat-backup sheet's steps on the app's container against the in-process test server,
// through the app's own backup service: turning on shows a kit, an existing backup asks to be
// replaced, a typed kit restores an emptied app, and each failure keeps its step and its text.
#include "container_on_fixture.h"
#include "core/cold_backup_store.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "core/recovery_kit.h"
#include "data/streams/future_value.h"
#include "features/backups/cold_backup_controller.h"
#include "features/backups/cold_backup_label.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "platform/clipboard.h"
#include "spine_fixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace zeltavo::test {
namespace {

using Step = ColdBackupController::Step;

// Each test starts with an account that already holds a synced room, so a backup has something to
// save. The server and the keychain stay up when the app is taken down, which lets a test restart
// the app against the same backup. What the tests build stacks up as providers, then the root
// controller on them, then the sheet on the root, and it has to come down in the reverse order.
class ColdBackupSheetTest : public SpineFixture {
protected:
    void SetUp() override {
        SpineFixture::SetUp();
        me = storyAccount(QStringLiteral("Mina"));
        const Session friendAccount = storyAccount(QStringLiteral("Ode"));
        friendId = friendAccount.userId();
        roomId = server->createRoom(friendId, QStringLiteral("Lunch"));
        server->addMember(roomId, me.userId());
        // The friend's three messages are the number the restore test later expects back, so
        // changing this count means changing that test too.
        for (int i = 1; i <= 3; ++i)
            server->sendEvent(roomId, friendId,
                              QJsonObject{{"v", 1},
                                          {"alg", "plain"},
                                          {"payload", QJsonObject{{"type", "text"}, {"text", "hello"}}}});
        boot();
        // Messages arrive by sync after the start. A backup made before they are in the database
        // would hold fewer than three.
        ASSERT_TRUE(waitUntil([&] { return runTask(providers->db()->messageCount()) == 3; }));
    }
    // The sheet holds a plain pointer to the root, and the root a reference to the providers, so
    // both go before the base class takes the container down.
    void TearDown() override {
        sheet.reset();
        root.reset();
        SpineFixture::TearDown();
    }
    // Starts the app for the same account again. The clipboard is shared with the root's hooks, so
    // a test can read what the sheet copied.
    void boot() {
        start(me);
        RootController::Hooks hooks;
        hooks.importLinkBackup = RootController::importerNotAvailable();
        hooks.clipboard = clipboard;
        root = std::make_unique<RootController>(*providers, navigator, std::move(hooks));
        runTask(providers->repoStarted());
    }
    // The app started again on an empty database, without the kit: as on a new computer.
    void empty() {
        sheet.reset();
        root.reset();
        // A weak pointer watches the database without keeping it alive.
        std::weak_ptr<AppDatabase> db = providers->db();
        runTask(providers->shutdown());
        providers.reset();
        // The files may be removed once the last owner has let go of the database. Until then an
        // open connection could still write to them.
        ASSERT_TRUE(waitUntil([&] { return db.expired(); }));
        const QString path = AppDatabase::defaultPath(*dirs);
        // SQLite keeps its write-ahead log and shared memory beside the main file. A log left
        // behind could carry old content into the new database.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        // The keychain outlives the providers, so the kit has to be cleared by hand.
        runTask(ColdBackupStore::clear(keychain));
        // The server no longer lists the room's history: only the backup can bring it back.
        server->setMessagePageOverride([this](const QString& room, qint64, QJsonArray& messages) {
            if (room == roomId)
                messages = {};
        });
        boot();
        // A listed room shows that the sync has reached the new database, which gives the count of
        // zero below its meaning. A failed assertion here leaves this helper, not the test that
        // called it.
        ASSERT_TRUE(waitUntil([&] { return runTask(providers->db()->allRooms()).size() == 1; }));
        ASSERT_EQ(runTask(providers->db()->messageCount()), 0);
    }
    // Opens a fresh sheet and waits for it to read the backup state. The previous sheet is
    // destroyed, so a reference from an earlier call must not be used afterwards.
    ColdBackupController& open() {
        sheet = std::make_unique<ColdBackupController>();
        sheet->setRoot(root.get());
        EXPECT_TRUE(waitUntil([&] { return !sheet->stateWaiting(); }));
        return *sheet;
    }
    // Returns at once when the sheet is idle, so it relies on an action marking the sheet busy
    // before the call returns.
    bool settled() {
        return waitUntil([&] { return !sheet->busy(); }, std::chrono::seconds(20));
    }
    // Reads the state from the providers rather than from the sheet, so it shows what the rest of
    // the app would see.
    QString label() {
        const std::shared_ptr<ColdBackupStateValue> state = providers->coldBackupState();
        waitUntil([&] { return state->hasValue(); });
        return coldBackupLabel(*state, texts());
    }
    std::optional<QString> storedKit() { return keychain->inner.value(ColdBackupStore::kitEntry); }
    // Turns the backup on and returns its kit. The checks are EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    QString turnOn() {
        ColdBackupController& s = open();
        EXPECT_EQ(s.backupState(), ColdBackupController::BackupOff);
        s.enable();
        EXPECT_TRUE(s.busy());
        EXPECT_TRUE(settled());
        EXPECT_EQ(s.step(), Step::KitStep);
        EXPECT_EQ(s.errorKey(), QString());
        s.savedIt();
        return s.kit();
    }
    const AppLocalizations& texts() { return providers->locale().catalog(); }

    Session me{QString(), QString(), QString(), QString()};
    QString friendId;
    QString roomId;
    Navigator navigator;
    NavigatorDouble screens{navigator};
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
    std::unique_ptr<RootController> root;
    // Declared last, so it would also be destroyed before the root it points to.
    std::unique_ptr<ColdBackupController> sheet;
};

TEST_F(ColdBackupSheetTest, TurningOnShowsTheKitOnceAndAnExistingBackupIsReplacedOnlyWhenAsked) {
    ColdBackupController& s = open();
    EXPECT_EQ(label(), texts().coldBackupOff());
    s.enable();
    ASSERT_TRUE(settled());
    ASSERT_EQ(s.step(), Step::KitStep);
    const QString kit = s.kit();
    EXPECT_EQ(storedKit(), kit);
    // 26 characters make six groups of four and one of two, so seven groups with six dashes
    // between them: 32 in total.
    EXPECT_EQ(kit.size(), 26 + 6) << "26 characters in groups of four";

    // The copy is the kit as shown.
    s.copyKit();
    EXPECT_EQ(clipboard->text(), kit);
    EXPECT_EQ(screens.snacks, QStringList{texts().kitCopied()});

    // Leaving by the button reads the state again.
    QSignalSpy closes(&s, &ColdBackupController::closeRequested);
    s.savedIt();
    EXPECT_EQ(closes.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return label() == texts().coldBackupOn(); }));

    // This computer forgets its kit; the server's copy stays: turning on asks first.
    runTask(ColdBackupStore::clear(keychain));
    ColdBackupController& again = open();
    // Without the kit in the keychain the sheet reads as off, although the server still holds a
    // backup.
    ASSERT_EQ(again.backupState(), ColdBackupController::BackupOff);
    again.enable();
    ASSERT_TRUE(settled());
    // The plain call stops at the question: no kit has been made or stored yet, as the next two
    // checks show.
    EXPECT_EQ(again.step(), Step::OverwriteStep);
    EXPECT_EQ(again.kit(), QString());
    EXPECT_FALSE(storedKit().has_value());
    // The argument is the user's consent to replace the server's copy. The replacement gets a new
    // kit, not the first one.
    again.enable(true);
    ASSERT_TRUE(settled());
    ASSERT_EQ(again.step(), Step::KitStep);
    EXPECT_NE(again.kit(), kit);
    EXPECT_EQ(storedKit(), again.kit());
}

TEST_F(ColdBackupSheetTest, TurningOnWhileTheUploadFailsAsksToTryAgain) {
    ColdBackupController& s = open();
    server->failColdBackupUploads();
    s.enable();
    ASSERT_TRUE(settled());
    EXPECT_EQ(s.errorKey(), QStringLiteral("rekeyErrorRetry"));
    EXPECT_EQ(s.step(), Step::StatusStep);
    EXPECT_EQ(s.kit(), QString());
    // Asked through a separate client, so the answer is the server's own and not the sheet's view
    // of it.
    EXPECT_FALSE(runTask(ApiClient(me).coldBackupStatus()).value(QStringLiteral("exists")).toBool());

    // Going to another step keeps the text; the next action replaces it.
    s.showRestore();
    EXPECT_EQ(s.errorKey(), QStringLiteral("rekeyErrorRetry"));
    // A single letter does not decode as a kit, so the new error is easily told from the upload's.
    s.setKitText(QStringLiteral("x"));
    s.restore();
    ASSERT_TRUE(settled());
    EXPECT_EQ(s.errorKey(), QStringLiteral("kitMismatch"));
}

TEST_F(ColdBackupSheetTest, ATypedKitRestoresAnEmptiedAppAfterAWrongOne) {
    // The backup has to be made while the three messages are still here, before the app is
    // emptied.
    const QString kit = turnOn();
    empty();
    ColdBackupController& s = open();
    ASSERT_EQ(s.backupState(), ColdBackupController::BackupOff);
    s.showRestore();
    ASSERT_EQ(s.step(), Step::RestoreStep);

    struct Wrong {
        const char* why;
        QString kit;
    };
    // A text that is no kit and a well-formed kit for something else end in the same message and
    // the same step.
    const Wrong wrongs[] = {
        {"does not decode", QStringLiteral("not a kit")},
        {"another kit", RecoveryKit::generate()},
    };
    // One sheet serves both rows. An action clears the error as it starts, so the second row does
    // not pass on the first one's text.
    for (const Wrong& w : wrongs) {
        SCOPED_TRACE(w.why);
        s.setKitText(w.kit);
        s.restore();
        ASSERT_TRUE(settled());
        EXPECT_EQ(s.errorKey(), QStringLiteral("kitMismatch"));
        EXPECT_EQ(s.step(), Step::RestoreStep);
    }
    // The wrong kits brought nothing into the database, so the three messages counted below come
    // from the right one.
    EXPECT_EQ(runTask(providers->db()->messageCount()), 0);

    // Lower case, spaces for the dashes: passed as typed, the service reads it.
    QString typed = kit.toLower();
    typed.replace(QLatin1Char('-'), QLatin1Char(' '));
    s.setKitText(typed);
    s.restore();
    // Checked before waiting, while the restore is still running.
    EXPECT_EQ(s.errorKey(), QString()) << "cleared as the next action starts";
    ASSERT_TRUE(settled());
    ASSERT_EQ(s.step(), Step::DoneStep) << s.errorKey().toStdString();
    EXPECT_EQ(s.doneKey(), QStringLiteral("restoreCount"));
    EXPECT_EQ(s.doneArgs(), QVariantList{qint64(3)});
    EXPECT_EQ(runTask(providers->db()->messageCount()), 3);
    // Kept as typed; it opens the same key.
    ASSERT_TRUE(storedKit().has_value());
    // The stored text is lower case with spaces, so the two kits are compared by the key they give
    // rather than by their characters.
    EXPECT_EQ(runTask(RecoveryKit::keyFrom(*storedKit())), runTask(RecoveryKit::keyFrom(kit)));
    EXPECT_TRUE(waitUntil([&] { return label() == texts().coldBackupOn(); }));
}

// The kit is right and the download fails, so the user is told to try again instead of being told
// that the kit is wrong. The sheet stays on the restore step.
TEST_F(ColdBackupSheetTest, ARestoreThatFailsOtherwiseEndsBusyAndAskToTryAgain) {
    const QString kit = turnOn();
    empty();
    server->failColdBackupDownloads();
    ColdBackupController& s = open();
    s.showRestore();
    s.setKitText(kit);
    s.restore();
    ASSERT_TRUE(settled());
    EXPECT_EQ(s.errorKey(), QStringLiteral("rekeyErrorRetry"));
    EXPECT_EQ(s.step(), Step::RestoreStep);
}

TEST_F(ColdBackupSheetTest, ADormantBackupIsRestoredWithTheStoredKitOrSavedAgainFromHere) {
    turnOn();
    // This computer no longer keeps the backup current.
    ASSERT_TRUE(QFile::remove(providers->coldBackup()->_markerPath()));

    // Saving from here fails on the server: the text stays when the user moves on.
    ColdBackupController& s = open();
    ASSERT_EQ(s.backupState(), ColdBackupController::BackupDormant);
    EXPECT_EQ(label(), texts().coldBackupDormant());
    // The failure covers one upload. The second save below goes through with nothing reset in
    // between.
    server->failColdBackupUploads();
    s.resync();
    ASSERT_TRUE(settled());
    EXPECT_EQ(s.errorKey(), QStringLiteral("resyncFailed"));
    EXPECT_EQ(s.step(), Step::StatusStep);
    s.showRestore();
    EXPECT_EQ(s.step(), Step::RestoreStep);
    EXPECT_EQ(s.errorKey(), QStringLiteral("resyncFailed"));

    ColdBackupController& again = open();
    again.resync();
    ASSERT_TRUE(settled());
    ASSERT_EQ(again.step(), Step::DoneStep) << again.errorKey().toStdString();
    EXPECT_EQ(again.doneKey(), QStringLiteral("resyncDone"));
    EXPECT_TRUE(waitUntil([&] { return label() == texts().coldBackupOn(); }));

    // Dormant again: the stored kit brings back nothing new, and says so.
    ASSERT_TRUE(QFile::remove(providers->coldBackup()->_markerPath()));
    ColdBackupController& stored = open();
    ASSERT_EQ(stored.backupState(), ColdBackupController::BackupDormant);
    // The database still has the three messages, so the restore finds nothing to add, yet it makes
    // the backup current again.
    stored.restoreStored();
    ASSERT_TRUE(settled());
    ASSERT_EQ(stored.step(), Step::DoneStep) << stored.errorKey().toStdString();
    EXPECT_EQ(stored.doneKey(), QStringLiteral("restoreNothing"));
    EXPECT_TRUE(waitUntil([&] { return label() == texts().coldBackupOn(); }));
}

TEST_F(ColdBackupSheetTest, DormantWithoutAStoredKitLeadsToTheRestoreStepSilently) {
    turnOn();
    ASSERT_TRUE(QFile::remove(providers->coldBackup()->_markerPath()));
    ColdBackupController& s = open();
    ASSERT_EQ(s.backupState(), ColdBackupController::BackupDormant);
    // The kit goes after the sheet has read the dormant state, so its absence is discovered by the
    // action itself.
    runTask(ColdBackupStore::clear(keychain));
    s.restoreStored();
    ASSERT_TRUE(waitUntil([&] { return s.step() == Step::RestoreStep; }));
    EXPECT_FALSE(s.busy());
    EXPECT_EQ(s.errorKey(), QString());
}

// The keychain may take its time to hand over the stored kit: the sheet is busy from the tap,
// so a second tap starts nothing.
TEST_F(ColdBackupSheetTest, RestoringWithTheRemainingKitIsBusyFromTheTap) {
    turnOn();
    ASSERT_TRUE(QFile::remove(providers->coldBackup()->_markerPath()));
    ColdBackupController& s = open();
    ASSERT_EQ(s.backupState(), ColdBackupController::BackupDormant);
    // Set once the sheet is open, so the read that is held belongs to the restore.
    keychain->holdReads(ColdBackupStore::kitEntry);
    s.restoreStored();
    EXPECT_TRUE(s.busy()) << "busy while the keychain answers";
    s.restoreStored();
    s.disable();
    // The count covers held reads here. Two would mean that the second tap had started another
    // restore.
    EXPECT_EQ(keychain->heldWrites(), 1) << "one restore reads the kit";
    keychain->releaseAll();
    ASSERT_TRUE(settled());
    ASSERT_EQ(s.step(), Step::DoneStep) << s.errorKey().toStdString();
    EXPECT_EQ(s.doneKey(), QStringLiteral("restoreNothing"));
    EXPECT_TRUE(storedKit().has_value()) << "the second tap did not turn the backup off";
}

TEST_F(ColdBackupSheetTest, TurningOffFailsOnTheServerThenSucceeds) {
    turnOn();
    ColdBackupController& s = open();
    ASSERT_EQ(s.backupState(), ColdBackupController::BackupOn);
    // Fails one delete, so the same sheet can succeed on the next try.
    server->failColdBackupDeletes();
    s.disable();
    ASSERT_TRUE(settled());
    EXPECT_EQ(s.errorKey(), QStringLiteral("disableFailed"));
    EXPECT_EQ(s.step(), Step::StatusStep);
    // The kit is dropped after the server has deleted its copy. Dropping it first would leave a
    // backup on the server that this computer could no longer open.
    EXPECT_TRUE(storedKit().has_value()) << "the kit stays";
    EXPECT_EQ(label(), texts().coldBackupOn());

    s.disable();
    ASSERT_TRUE(settled());
    ASSERT_EQ(s.step(), Step::DoneStep);
    EXPECT_EQ(s.errorKey(), QString());
    EXPECT_EQ(s.doneKey(), QStringLiteral("backupDisabled"));
    EXPECT_FALSE(storedKit().has_value());
    EXPECT_FALSE(runTask(ApiClient(me).coldBackupStatus()).value(QStringLiteral("exists")).toBool());
    EXPECT_TRUE(waitUntil([&] { return label() == texts().coldBackupOff(); }));
}

TEST_F(ColdBackupSheetTest, SignedOutEveryActionAnswersAsWithoutAService) {
    sheet.reset();
    root.reset();
    runTask(providers->shutdown());
    providers.reset();
    // Starting without a session gives a container with no account behind it.
    start();
    root = std::make_unique<RootController>(*providers, navigator, RootController::Hooks{});
    ColdBackupController& s = open();
    EXPECT_EQ(s.backupState(), ColdBackupController::BackupOff);
    s.enable();
    ASSERT_TRUE(settled());
    EXPECT_EQ(s.errorKey(), QStringLiteral("rekeyErrorRetry"));
    EXPECT_EQ(s.step(), Step::StatusStep);
    s.showRestore();
    // Even a well-formed kit is answered as a mismatch, since there is no service to try it on.
    s.setKitText(RecoveryKit::generate());
    s.restore();
    ASSERT_TRUE(settled());
    EXPECT_EQ(s.errorKey(), QStringLiteral("kitMismatch"));
}

} // namespace
} // namespace zeltavo::test
