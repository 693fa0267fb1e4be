// The cold backup end to end: devices turn it on, keep it current, restore it on a new device,
// take it over from each other and turn it off, against the real test server.
#include "cold_backup_fixture.h"

#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

#include <atomic>
#include <functional>

namespace zeltavo::test {
namespace {

using Outcome = ColdBackupEnableResult::Outcome;

// Where the sealing ran, as the archive's test probe reports it.
std::atomic<int> sealsOnTheCallingThread{0};
std::atomic<int> sealsElsewhere{0};
// Installed as the archive's work probe and called from whichever thread does the work, hence the
// atomic counters. A seal is counted by whether it ran on the thread that owns the application
// object, which is the one the tests run on.
void countSeals(const char* step) {
    // The view compares characters. Comparing the bare pointers would depend on where the literals
    // are stored.
    if (QByteArrayView(step) != "seal")
        return;
    const bool calling = QThread::currentThread() == QCoreApplication::instance()->thread();
    (calling ? sealsOnTheCallingThread : sealsElsewhere).fetch_add(1);
}

TEST_F(ColdBackupTest, EnableSealsTheHistoryUnderANewKitKeptOnThisDevice) {
    Device& phone = signUp("Ada");
    const QString family = createRoom(phone, "Family");
    addHistory(phone, family, 12);
    ASSERT_EQ(phone.state(), ColdBackupState::off);

    // The counters outlive a single test, so they are zeroed right before the probe goes in. The
    // probe is taken out right after the enable, so that later seals are not counted.
    sealsOnTheCallingThread = 0;
    sealsElsewhere = 0;
    ChatArchive::setWorkProbeForTesting(&countSeals);
    const QString kit = enable(phone);
    ChatArchive::setWorkProbeForTesting(nullptr);
    EXPECT_EQ(sealsOnTheCallingThread.load(), 0);
    // One enable means one seal, and it happens on another thread, so the event loop is not held
    // up while the history is encrypted.
    EXPECT_EQ(sealsElsewhere.load(), 1);

    // Six groups of four characters and one of two, so 26 characters and 6 hyphens. The alphabet
    // leaves out I, L, O and U.
    EXPECT_TRUE(
        QRegularExpression("^([0-9A-HJKMNP-TV-Z]{4}-){6}[0-9A-HJKMNP-TV-Z]{2}$").match(kit).hasMatch())
        << kit.toStdString();
    EXPECT_EQ(phone.storedKit(), kit);
    EXPECT_EQ(phone.keychain->entries()[ColdBackupStore::kitEntry].access,
              KeychainAccess::AfterFirstUnlockThisDevice);
    const qint64 revision = serverRevision(phone);
    EXPECT_GT(revision, 0);
    // A marker is a floor and a revision. The floor is the number of local messages at the time of
    // the upload, here 12, and the revision is the one the server gave to that upload.
    EXPECT_EQ(phone.marker(), (ColdBackupMarker{12, revision}));
    EXPECT_EQ(phone.state(), ColdBackupState::on);

    const std::optional<QString> archive = serverArchive(phone, kit);
    ASSERT_TRUE(archive);
    EXPECT_EQ(records(*archive, "msg").size(), 12);
    EXPECT_EQ(records(*archive, "archive").front().value("user_id").toString(), phone.userId());

    // Once a backup exists, enabling without force changes nothing.
    EXPECT_EQ(enableOutcome(phone, false), Outcome::alreadyExists);
    // The refused enable must keep the old kit: a newly stored one would not open the archive that
    // is still on the server.
    EXPECT_EQ(phone.storedKit(), kit);
    EXPECT_EQ(phone.marker(), (ColdBackupMarker{12, revision}));
    EXPECT_EQ(serverRevision(phone), revision);
    EXPECT_EQ(serverArchive(phone, kit), archive);
}

// The phone holds 5 messages and the laptop 3. The forced backup must hold the phone's 5, not 8,
// because force replaces what is there and merges nothing.
TEST_F(ColdBackupTest, ForcedEnableReplacesTheBackupUnderTheServersRevision) {
    Device& phone = signUp("Ada");
    const QString family = createRoom(phone, "Family");
    addHistory(phone, family, 5);
    // Another device of the account made the backup that exists.
    Device& laptop = linkDevice(phone);
    // A linked device starts with a database of its own, so the rooms are fetched before history
    // is added to one of them.
    syncRooms(laptop);
    addHistory(laptop, family, 3);
    const QString laptopKit = enable(laptop);
    const qint64 before = serverRevision(phone);

    EXPECT_EQ(enableOutcome(phone, false), Outcome::alreadyExists);
    // The refusal leaves no kit and no marker here, so this device does not take the laptop's
    // backup for its own.
    EXPECT_EQ(phone.storedKit(), std::nullopt);
    EXPECT_FALSE(phone.hasMarkerFile());

    const QString kit = enable(phone, true);
    EXPECT_NE(kit, laptopKit);
    const qint64 after = serverRevision(phone);
    EXPECT_GT(after, before);
    EXPECT_EQ(phone.storedKit(), kit);
    EXPECT_EQ(phone.marker(), (ColdBackupMarker{5, after}));
    // The archive is now sealed under the phone's new kit, so the laptop's kit opens nothing any
    // more.
    EXPECT_EQ(serverArchive(phone, laptopKit), std::nullopt);
    ASSERT_TRUE(serverArchive(phone, kit));
    EXPECT_EQ(records(*serverArchive(phone, kit), "msg").size(), 5);

    // Forced with no backup on the server: written as the first one.
    Device& other = signUp("Bo");
    addHistory(other, createRoom(other, "Work"), 2);
    // Force allows an overwrite but does not require that there is something to overwrite.
    const QString otherKit = enable(other, true);
    EXPECT_TRUE(serverArchive(other, otherKit));
    EXPECT_EQ(other.state(), ColdBackupState::on);
}

TEST_F(ColdBackupTest, EnableFailsWhileTheServerCannotBeAsked) {
    Device& phone = signUp("Ada");
    addHistory(phone, createRoom(phone, "Family"), 3);
    stopServer();
    // Both ways must end in the failed outcome rather than an exception, and without a kit or
    // marker that would make the device look backed up.
    for (const bool force : {false, true}) {
        EXPECT_EQ(enableOutcome(phone, force), Outcome::failed) << force;
        EXPECT_EQ(phone.storedKit(), std::nullopt);
        EXPECT_FALSE(phone.hasMarkerFile());
    }
}

// ---- sync on pause

struct SyncRow {
    // A row starts from a working backup, spoils or changes one thing in arrange, and says whether
    // the next sync may write to the server.
    const char* name;
    // Changes the device after the backup was turned on with 120 messages.
    std::function<void(Device&)> arrange;
    bool uploads;
};

TEST_F(ColdBackupTest, SyncUploadsOnlyWhileTheStateIsOn) {
    const SyncRow rows[] = {
        {"on, as enabled", [](Device&) {}, true},
        {"on, with more history", [](Device& d) { addHistory(d, runTask(d.db->allRooms()).front().id, 4); },
         true},
        {"no kit", [](Device& d) { runTask(ColdBackupStore::clear(d.keychain)); }, false},
        {"keychain locked", [](Device& d) { d.keychain->setUnavailable(true); }, false},
        {"no marker", [](Device& d) { d.service->_clearMarker(); }, false},
        {"marker of another user",
         [](Device& d) {
             // The file is written by hand because _writeMarker takes no user. Floor 0 and the
             // current revision would both allow an upload, so the foreign user id is the one
             // thing left to stop it.
             QSaveFile file(d.service->_markerPath());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(ColdBackupService::_markerText("someone-else", 0, d.marker()->revision));
             ASSERT_TRUE(file.commit());
         },
         false},
        {"history one message below the floor",
         [](Device& d) { d.service->_writeMarker(121, d.marker()->revision); }, false},
        {"no history at all, floor 0",
         [](Device& d) {
             // With 0 messages and floor 0 the history is not below the floor, so the floor check
             // alone would let an empty archive replace 120 messages. An empty history has to be
             // refused for itself.
             runTask(d.db->wipeAll());
             d.service->_writeMarker(0, d.marker()->revision);
         },
         false},
        {"a kit that gives no key",
         [](Device& d) { runTask(ColdBackupStore::save(d.keychain, "not a kit")); }, false},
    };
    // The account and its backup are made anew in the loop, so that a locked keychain or a wiped
    // database does not carry over into the next row.
    for (const SyncRow& row : rows) {
        SCOPED_TRACE(row.name);
        Device& phone = signUp("Ada");
        const QString family = createRoom(phone, "Family");
        addHistory(phone, family, 120);
        const QString kit = enable(phone);
        const qint64 enabledAt = serverRevision(phone);
        row.arrange(phone);
        // Read after arrange, since several rows change or remove the marker. A sync that uploads
        // nothing must leave it as the row made it.
        const std::optional<ColdBackupMarker> markerBefore = phone.marker();
        // Also read after arrange: 120 for the first row, 124 for the one that adds four messages.
        const qint64 count = phone.messageCount();

        // Sync reports nothing to its caller, so its effect is read from the server's revision and
        // the marker.
        runTask(phone.service->sync());

        // The locked keychain is a condition for the sync alone and is lifted before the checks.
        phone.keychain->setUnavailable(false);
        if (row.uploads) {
            const qint64 revision = serverRevision(phone);
            // An upload raises the revision even when the history has not changed, as in the first
            // row.
            EXPECT_GT(revision, enabledAt);
            // The floor moves up with the upload, so with 124 messages backed up a later history
            // of 123 would no longer be uploaded.
            EXPECT_EQ(phone.marker(), (ColdBackupMarker{count, revision}));
            ASSERT_TRUE(serverArchive(phone, kit));
            EXPECT_EQ(records(*serverArchive(phone, kit), "msg").size(), count);
        } else {
            EXPECT_EQ(serverRevision(phone), enabledAt);
            EXPECT_EQ(phone.marker(), markerBefore);
        }
    }
}

TEST_F(ColdBackupTest, ASyncThatCannotReachTheServerKeepsTheMarker) {
    Device& phone = signUp("Ada");
    addHistory(phone, createRoom(phone, "Family"), 3);
    enable(phone);
    const std::optional<ColdBackupMarker> marker = phone.marker();
    stopServer();
    runTask(phone.service->sync());
    // No answer is not a refusal. The marker stays, so the state stays on and a later sync can try
    // again; a refused revision, by contrast, removes the marker.
    EXPECT_EQ(phone.marker(), marker);
    EXPECT_EQ(phone.state(), ColdBackupState::on);
}

// ---- restore

TEST_F(ColdBackupTest, RestoreOnANewDeviceBringsBackTheSameRoomsAndMessages) {
    Device& phone = signUp("Ada");
    const QString family = createRoom(phone, "Family");
    const QString work = createRoom(phone, "Work");
    addHistory(phone, family, 30);
    addHistory(phone, work, 7);
    // Only Work gets an alias, and it is set in the phone's database alone. The restore must bring
    // it over and must leave Family without one.
    runTask(phone.db->setRoomLocalAlias(work, QStringLiteral("Office")));
    const QString kit = enable(phone);

    // A new computer: its own database, keychain and folders; the room sync brought the rooms.
    Device& laptop = linkDevice(phone);
    syncRooms(laptop);
    // The room sync brings no messages, so whatever is found after the restore came out of the
    // archive.
    ASSERT_EQ(laptop.messageCount(), 0);
    EXPECT_EQ(laptop.state(), ColdBackupState::off);
    runTask(laptop.service->sync()); // no kit: nothing happens
    EXPECT_FALSE(runTask(laptop.service->resyncFromThisPhone()));

    const std::optional<ImportSummary> summary = runTask(laptop.service->restore(kit));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->added, 37);
    // Whole messages are compared, not just the total of 30 + 7, so a changed field would show
    // too.
    EXPECT_EQ(runTask(laptop.db->allMessages()), runTask(phone.db->allMessages()));
    const QList<Room> rooms = runTask(laptop.db->allRooms());
    ASSERT_EQ(rooms.size(), 2);
    for (const Room& room : rooms) {
        EXPECT_EQ(room.name, room.id == family ? "Family" : "Work");
        EXPECT_EQ(room.localAlias, room.id == work ? std::optional<QString>("Office") : std::nullopt);
    }

    EXPECT_EQ(laptop.storedKit(), kit);
    // The laptop takes over the server's present revision, which is what lets its own next sync
    // upload over this backup.
    EXPECT_EQ(laptop.marker(), (ColdBackupMarker{37, serverRevision(phone)}));
    EXPECT_EQ(laptop.state(), ColdBackupState::on);
}

TEST_F(ColdBackupTest, RestoreCountsTheHistoryAfterTheImportAsItsFloor) {
    Device& phone = signUp("Ada");
    const QString family = createRoom(phone, "Family");
    addHistory(phone, family, 10);
    const QString kit = enable(phone);
    // The laptop has history of its own that the backup does not hold.
    Device& laptop = linkDevice(phone);
    syncRooms(laptop);
    addHistory(laptop, family, 3); // seqs 1 to 3, other messages than the phone's: kept

    const std::optional<ImportSummary> summary = runTask(laptop.service->restore(kit));
    ASSERT_TRUE(summary);
    // The phone's seqs run from 1 to 10 and the laptop already has 1 to 3, so 4 to 10 are added: 7
    // messages, giving 10 in all. The floor must be that 10 and not the 7, or the laptop could
    // lose three messages and still overwrite the backup.
    EXPECT_EQ(summary->added, 7);
    EXPECT_EQ(laptop.messageCount(), 10);
    EXPECT_EQ(laptop.marker(), (ColdBackupMarker{10, serverRevision(phone)}));
}

// The function gets the test, so that a row can sign up another account, and the right kit, so
// that a row can spoil it.
struct WrongKitRow {
    const char* name;
    std::function<QString(ColdBackupTest&, const QString& kit)> kit;
};

TEST_F(ColdBackupTest, AKitThatDoesNotOpenTheBackupRestoresNothingAndStoresNothing) {
    Device& phone = signUp("Ada");
    addHistory(phone, createRoom(phone, "Family"), 6);
    const QString kit = enable(phone);
    const WrongKitRow rows[] = {
        {"not a kit", [](ColdBackupTest&, const QString&) { return QStringLiteral("my dog's name"); }},
        {"too short", [](ColdBackupTest&, const QString& k) { return k.left(20); }},
        {"one letter mistyped",
         [](ColdBackupTest&, const QString& k) {
             QString typo = k;
             // An A becomes B and another character becomes A, so the result differs from the kit
             // whatever it begins with, and its length and alphabet stay valid.
             typo[0] = k[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
             return typo;
         }},
        {"another account's kit",
         [](ColdBackupTest& t, const QString&) {
             // This kit is well formed and opens a real backup, just not the one of the account
             // that is restoring.
             Device& other = t.signUp("Bo");
             addHistory(other, t.createRoom(other, "Work"), 1);
             return enable(other);
         }},
        {"a fresh kit", [](ColdBackupTest&, const QString&) { return RecoveryKit::generate(); }},
    };
    // One laptop goes through the rows in turn, so a trace left by one failed restore would show
    // up in the next.
    Device& laptop = linkDevice(phone);
    syncRooms(laptop);
    for (const WrongKitRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QString wrong = row.kit(*this, kit);
        // A wrong kit is an ordinary answer without a summary, not an exception, whether it is
        // malformed or merely does not fit.
        EXPECT_EQ(runTask(laptop.service->restore(wrong)), std::nullopt);
        EXPECT_EQ(laptop.storedKit(), std::nullopt);
        EXPECT_FALSE(laptop.hasMarkerFile());
        EXPECT_EQ(laptop.messageCount(), 0);
        EXPECT_EQ(laptop.state(), ColdBackupState::off);
    }

    // The right kit as the user might type it still works.
    const QString typed = kit.toLower().replace(QLatin1Char('-'), QLatin1Char(' '));
    ASSERT_TRUE(runTask(laptop.service->restore(typed)));
    EXPECT_EQ(laptop.storedKit(), typed);
}

TEST_F(ColdBackupTest, RestoreWithoutABackupOnTheServerGivesNone) {
    Device& phone = signUp("Ada");
    syncRooms(phone);
    // The kit is well formed, so the absent backup is what gives the empty result.
    EXPECT_EQ(runTask(phone.service->restore(RecoveryKit::generate())), std::nullopt);
    EXPECT_EQ(phone.storedKit(), std::nullopt);
    EXPECT_FALSE(phone.hasMarkerFile());

    stopServer(); // a failed download is not "no backup": the caller hears of it
    EXPECT_THROW(runTask(phone.service->restore(RecoveryKit::generate())), HttpError);
    EXPECT_EQ(phone.storedKit(), std::nullopt);
}

// ---- taking the backup over between devices

TEST_F(ColdBackupTest, AnUploadFromAnotherDeviceMakesThisOneDormant) {
    Device& phone = signUp("Ada");
    const QString family = createRoom(phone, "Family");
    addHistory(phone, family, 8);
    const QString kit = enable(phone);

    Device& laptop = linkDevice(phone);
    syncRooms(laptop);
    ASSERT_TRUE(runTask(laptop.service->restore(kit)));
    addHistory(laptop, family, 2);
    runTask(laptop.service->sync());
    // This upload moves the server past the revision in the phone's marker. The laptop's floor is
    // now the 8 restored messages and its own 2.
    const qint64 laptopWrote = serverRevision(laptop);
    EXPECT_EQ(laptop.marker(), (ColdBackupMarker{10, laptopWrote}));

    // The phone's next upload names a revision the server moved past: refused.
    addHistory(phone, family, 1);
    runTask(phone.service->sync());
    EXPECT_EQ(serverRevision(phone), laptopWrote);
    // The marker goes and the kit stays, and this pair is what makes the state dormant rather than
    // off. With the kit still here the device can take the backup over again without the user
    // typing anything.
    EXPECT_FALSE(phone.hasMarkerFile());
    EXPECT_EQ(phone.storedKit(), kit);
    EXPECT_EQ(phone.state(), ColdBackupState::dormant);
    // Dormant: later pauses upload nothing.
    runTask(phone.service->sync());
    EXPECT_EQ(serverRevision(phone), laptopWrote);
    // The archive still holds the laptop's 10 messages. The phone's ninth message did not get
    // there.
    EXPECT_EQ(records(*serverArchive(phone, kit), "msg").size(), 10);
}

TEST_F(ColdBackupTest, ResyncFromThisDeviceTakesTheBackupOver) {
    Device& phone = signUp("Ada");
    const QString family = createRoom(phone, "Family");
    addHistory(phone, family, 8);
    const QString kit = enable(phone);
    Device& laptop = linkDevice(phone);
    syncRooms(laptop);
    ASSERT_TRUE(runTask(laptop.service->restore(kit)));
    addHistory(laptop, family, 2);
    runTask(laptop.service->sync());

    // The phone, dormant after the refusal, overwrites the backup with its own history.
    runTask(phone.service->sync());
    ASSERT_EQ(phone.state(), ColdBackupState::dormant);
    ASSERT_TRUE(runTask(phone.service->resyncFromThisPhone()));
    const qint64 phoneWrote = serverRevision(phone);
    // The phone had 8 messages, so the laptop's 2 additional ones drop out of the backup. Taking
    // over replaces the archive and does not merge.
    EXPECT_EQ(phone.marker(), (ColdBackupMarker{8, phoneWrote}));
    EXPECT_EQ(phone.state(), ColdBackupState::on);
    EXPECT_EQ(records(*serverArchive(phone, kit), "msg").size(), 8);

    // Now the laptop is the one that has been overtaken.
    runTask(laptop.service->sync());
    // The roles are now reversed: the laptop's marker names a revision older than the phone's
    // upload, so its sync is refused in the same way.
    EXPECT_EQ(serverRevision(laptop), phoneWrote);
    EXPECT_EQ(laptop.state(), ColdBackupState::dormant);
}

// One requirement is taken away at a time, and the others are put back first, so that each false
// has a single cause.
TEST_F(ColdBackupTest, ResyncNeedsAKitAHistoryAndTheServer) {
    Device& phone = signUp("Ada");
    const QString family = createRoom(phone, "Family");
    EXPECT_FALSE(runTask(phone.service->resyncFromThisPhone())); // no kit

    addHistory(phone, family, 2);
    const QString kit = enable(phone);
    const qint64 revision = serverRevision(phone);
    // The wipe empties the database but leaves the kit in the keychain, so the missing history is
    // the reason for the refusal.
    runTask(phone.db->wipeAll());
    EXPECT_FALSE(runTask(phone.service->resyncFromThisPhone())); // no history
    EXPECT_EQ(serverRevision(phone), revision);

    // The wipe took the rooms too. They are synced again and given a message, so that now the
    // unusable kit is the only obstacle.
    syncRooms(phone);
    addHistory(phone, family, 1);
    runTask(ColdBackupStore::save(phone.keychain, "not a kit"));
    EXPECT_FALSE(runTask(phone.service->resyncFromThisPhone()));
    EXPECT_EQ(serverRevision(phone), revision);

    runTask(ColdBackupStore::save(phone.keychain, kit));
    const std::optional<ColdBackupMarker> marker = phone.marker();
    stopServer();
    EXPECT_FALSE(runTask(phone.service->resyncFromThisPhone()));
    EXPECT_EQ(phone.marker(), marker);
}

// ---- turning it off

TEST_F(ColdBackupTest, DisableDeletesTheBackupTheKitAndTheMarker) {
    Device& phone = signUp("Ada");
    addHistory(phone, createRoom(phone, "Family"), 4);
    enable(phone);

    EXPECT_TRUE(runTask(phone.service->disable()));
    // The server is asked directly, because clearing the local kit and marker would be enough to
    // make the state read off.
    EXPECT_FALSE(runTask(phone.api.coldBackupStatus()).value("exists").toBool());
    EXPECT_EQ(phone.storedKit(), std::nullopt);
    EXPECT_FALSE(phone.hasMarkerFile());
    EXPECT_EQ(phone.state(), ColdBackupState::off);

    // On again afterwards: a first backup once more.
    EXPECT_EQ(enableOutcome(phone, false), Outcome::success);
    EXPECT_EQ(phone.state(), ColdBackupState::on);
}

TEST_F(ColdBackupTest, DisableWhileOfflineChangesNothing) {
    Device& phone = signUp("Ada");
    addHistory(phone, createRoom(phone, "Family"), 4);
    const QString kit = enable(phone);
    const std::optional<ColdBackupMarker> marker = phone.marker();
    stopServer();

    EXPECT_FALSE(runTask(phone.service->disable()));
    // The backup is still on the server, so the kit that opens it must stay as well. Dropping it
    // here would leave an archive this device could no longer read or keep up.
    EXPECT_EQ(phone.storedKit(), kit);
    EXPECT_EQ(phone.marker(), marker);
    EXPECT_EQ(phone.state(), ColdBackupState::on);
}

// ---- what the backup holds

TEST_F(ColdBackupTest, OnlyTheLastYearOfMessagesIsInTheBackup) {
    const qint64 now = 1'760'000'000;
    const qint64 year = ColdBackupService::historySeconds;
    Device& phone = signUp("Ada");
    // The clock is given when the service is made, so the service is replaced before the enable. A
    // fixed time makes the one-second distances from the cut-off below exact.
    phone.service = phone.newService([now] { return QDateTime::fromSecsSinceEpoch(now, Qt::UTC); });
    const QString family = createRoom(phone, "Family");
    const QString old = createRoom(phone, "Old times");
    // The first two batches, 2 and 3 messages, are older than the year and take seqs 1 to 5. The
    // next two, 4 and 5 messages, are inside it, so 9 of the 20 messages belong in the archive.
    addHistory(phone, family, 2, now - year - 86400);
    addHistory(phone, family, 3, now - year - 1);
    addHistory(phone, family, 4, now - year + 1);
    addHistory(phone, family, 5, now - 60);
    addHistory(phone, old, 6, now - 3 * year); // a room whose every message is too old
    const QString kit = enable(phone);

    const std::optional<QString> archive = serverArchive(phone, kit);
    ASSERT_TRUE(archive);
    const QList<QJsonObject> messages = records(*archive, "msg");
    EXPECT_EQ(messages.size(), 9);
    for (const QJsonObject& message : messages)
        EXPECT_GT(message.value("seq").toInteger(), 5);
    // A room is backed up with its member even if none of its messages are recent enough.
    EXPECT_EQ(records(*archive, "room").size(), 2);
    EXPECT_EQ(records(*archive, "member").size(), 2);
    // The floor counts the whole local history, not only what went into the backup.
    EXPECT_EQ(phone.marker()->floor, 20);

    Device& laptop = linkDevice(phone);
    syncRooms(laptop);
    ASSERT_EQ(runTask(laptop.service->restore(kit))->added, 9);
    EXPECT_EQ(runTask(laptop.db->roomMessages(old)).size(), 0);
}

} // namespace
} // namespace zeltavo::test
