// The order of the backup's steps and operations: the kit is safe in the keychain before the
// server copy is replaced, and the operations of all services of the process run one at a time.
#include "cold_backup_fixture.h"

#include <functional>

namespace zeltavo::test {
namespace {

using Outcome = ColdBackupEnableResult::Outcome;

// ---- the kit before the upload

TEST_F(ColdBackupTest, AKeychainThatRefusesTheKitStopsEnableBeforeAnythingIsUploaded) {
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a backup" : "first backup");
        Device& phone = signUp("Ada");
        addHistory(phone, createRoom(phone, "Family"), 5);
        const std::optional<QString> kit = replacing ? std::optional<QString>(enable(phone)) : std::nullopt;
        const qint64 revision = serverRevision(phone);
        const std::optional<ColdBackupMarker> marker = phone.marker();

        phone.keychain->setUnavailable(true);
        EXPECT_THROW(runTask(phone.service->enable(true)), SecureStoreError);
        phone.keychain->setUnavailable(false);

        // Had the upload gone first, the server would now hold a backup nobody can open.
        EXPECT_EQ(serverRevision(phone), revision);
        EXPECT_EQ(phone.storedKit(), kit);
        EXPECT_EQ(phone.marker(), marker);
        if (kit) {
            EXPECT_TRUE(serverArchive(phone, *kit));
        }
    }
}

// Uploads above 16 KiB are refused (413), whatever the kit.
class ColdBackupRefusedUploadTest : public ColdBackupTest {
protected:
    TestServerLimits limits() const override {
        TestServerLimits l;
        l.maxUpload = 16 << 10;
        return l;
    }
    static constexpr int tooMuchHistory = 600;
};

TEST_F(ColdBackupRefusedUploadTest, AFailedUploadGivesTheKeychainBackWhatItHeld) {
    {
        SCOPED_TRACE("no kit before");
        Device& phone = signUp("Ada");
        addHistory(phone, createRoom(phone, "Family"), tooMuchHistory);
        EXPECT_EQ(enableOutcome(phone, false), Outcome::failed);
        EXPECT_EQ(phone.storedKit(), std::nullopt);
        EXPECT_FALSE(phone.hasMarkerFile());
        EXPECT_EQ(phone.state(), ColdBackupState::off);
        EXPECT_EQ(serverRevision(phone), 0);
    }
    {
        SCOPED_TRACE("the kit of the backup it was to replace");
        Device& phone = signUp("Bo");
        const QString family = createRoom(phone, "Family");
        addHistory(phone, family, 5);
        const QString kit = enable(phone);
        const qint64 revision = serverRevision(phone);
        addHistory(phone, family, tooMuchHistory);

        EXPECT_EQ(enableOutcome(phone, true), Outcome::failed);
        EXPECT_EQ(phone.storedKit(), kit);
        EXPECT_EQ(phone.marker(), (ColdBackupMarker{5, revision}));
        EXPECT_EQ(serverRevision(phone), revision);
        const std::optional<QString> archive = serverArchive(phone, kit);
        ASSERT_TRUE(archive) << "the stored kit no longer opens the backup";
        EXPECT_EQ(records(*archive, "msg").size(), 5);
    }
}

// ---- an upload whose answer was lost

// The server stores the new backup but its answer never arrives. Whatever the device saw, some
// kit it keeps opens the server's copy: found out at once when the server can be asked, else
// kept beside the old kit until the next sync finds out.
TEST_F(ColdBackupTest, AnUploadWhoseAnswerWasLostLeavesNoCopyThatNoKitOpens) {
    for (const bool replacing : {false, true}) {
        for (const bool askable : {true, false}) {
            SCOPED_TRACE(std::string(replacing ? "replacing a backup" : "first backup") +
                         (askable ? ", server answers" : ", server cannot be asked"));
            Device& phone = signUp("Ada");
            addHistory(phone, createRoom(phone, "Family"), 5);
            const std::optional<QString> old =
                replacing ? std::optional<QString>(enable(phone)) : std::nullopt;

            server().loseColdBackupAnswers(1);
            if (!askable)
                server().failColdBackupDownloads(1);
            const ColdBackupEnableResult result = runTask(phone.service->enable(true));
            const qint64 revision = serverRevision(phone);
            ASSERT_GT(revision, 0);
            if (askable) {
                // The copy opens with the new kit: the backup is on, and the user sees the kit.
                ASSERT_EQ(result.outcome(), Outcome::success);
                EXPECT_EQ(phone.storedKit(), result.kit());
                EXPECT_TRUE(serverArchive(phone, *result.kit()));
                EXPECT_EQ(phone.marker(), (ColdBackupMarker{5, revision}));
                EXPECT_EQ(phone.state(), ColdBackupState::on);
                EXPECT_EQ(phone.keychain->value(ColdBackupStore::unconfirmedKitEntry), std::nullopt);
                continue;
            }
            // Not known yet: the user is told it failed; the old kit stays the kit, the new one
            // is kept beside it.
            EXPECT_EQ(result.outcome(), Outcome::failed);
            EXPECT_EQ(phone.storedKit(), old);
            const std::optional<QString> unconfirmed =
                phone.keychain->value(ColdBackupStore::unconfirmedKitEntry);
            ASSERT_TRUE(unconfirmed);
            EXPECT_TRUE(serverArchive(phone, *unconfirmed));

            // The next sync tries it on the server's copy, and keeps the copy current. The user
            // never saw that kit: the backup is not on until the sheet has shown it.
            addHistory(phone, runTask(phone.db->allRooms()).first().id, 1);
            runTask(phone.service->sync());
            EXPECT_EQ(phone.storedKit(), unconfirmed);
            EXPECT_EQ(phone.keychain->value(ColdBackupStore::unconfirmedKitEntry), std::nullopt);
            EXPECT_EQ(runTask(phone.service->unshownKit()), unconfirmed);
            EXPECT_EQ(phone.state(), ColdBackupState::off);
            runTask(phone.service->kitShown(*unconfirmed));
            EXPECT_EQ(runTask(phone.service->unshownKit()), std::nullopt);
            EXPECT_EQ(phone.state(), ColdBackupState::on);
            EXPECT_GT(serverRevision(phone), revision);
            const std::optional<QString> archive = serverArchive(phone, *unconfirmed);
            ASSERT_TRUE(archive);
            EXPECT_EQ(records(*archive, "msg").size(), 6);
        }
    }
}

// A restore with the stored kit finds the server's copy sealed with the kit kept unconfirmed: that
// one becomes the kit, one the user never saw, so it waits to be shown as one a sync settles.
TEST_F(ColdBackupTest, ARestoreThatOpensWithTheUnconfirmedKitLeavesItToBeShown) {
    Device& phone = signUp("Ada");
    addHistory(phone, createRoom(phone, "Family"), 5);
    const QString old = enable(phone);
    server().loseColdBackupAnswers(1);
    server().failColdBackupDownloads(1);
    ASSERT_EQ(runTask(phone.service->enable(true)).outcome(), Outcome::failed);
    const std::optional<QString> unconfirmed = phone.keychain->value(ColdBackupStore::unconfirmedKitEntry);
    ASSERT_TRUE(unconfirmed);
    EXPECT_EQ(runTask(phone.service->unshownKit()), std::nullopt) << "the old kit, which the user holds";

    ASSERT_TRUE(runTask(phone.service->restore(old)).has_value());
    EXPECT_EQ(phone.storedKit(), unconfirmed);
    EXPECT_EQ(runTask(phone.service->unshownKit()), unconfirmed);
    EXPECT_EQ(phone.state(), ColdBackupState::off);
    runTask(phone.service->kitShown(QStringLiteral("another kit")));
    EXPECT_EQ(phone.state(), ColdBackupState::off) << "only the kit shown counts";
    runTask(phone.service->kitShown(*unconfirmed));
    EXPECT_EQ(phone.state(), ColdBackupState::on);

    // Turned off, nothing waits any longer.
    EXPECT_TRUE(runTask(phone.service->disable()));
    EXPECT_FALSE(phone.keychain->contains(ColdBackupStore::unshownKitEntry));
}

// ---- one operation at a time

// A pause-time sync of the service of the session before, started just ahead of an operation
// of the current session's service, against a backup that this device keeps current. Had the
// two overlapped, both would have uploaded against the same revision: one refused with 409, and
// the refusal would take this device's marker with it.
class ColdBackupQueueTest : public ColdBackupTest {
protected:
    void SetUp() override {
        ColdBackupTest::SetUp();
        Device& device = signUp("Ada");
        phone = &device;
        // Enough history that a sync is still sealing when the other operation reaches the server.
        addHistory(device, createRoom(device, "Family"), 3000);
        kit = enable(device);
        revision = serverRevision(device);
        previousSession = device.service;
        device.service = device.newService();
    }
    void TearDown() override {
        previousSession.reset(); // it holds the database too
        ColdBackupTest::TearDown();
    }

    Device* phone = nullptr;
    QString kit;
    qint64 revision = 0;
    std::shared_ptr<ColdBackupService> previousSession;
};

TEST_F(ColdBackupQueueTest, AForcedEnableWaitsForTheSyncStartedBeforeIt) {
    auto pausing = previousSession->sync();
    auto enabling = phone->service->enable(true);
    runTask(std::move(pausing));
    const ColdBackupEnableResult result = runTask(std::move(enabling));

    ASSERT_EQ(result.outcome(), Outcome::success);
    EXPECT_EQ(serverRevision(*phone), revision + 2); // the sync's upload, then the enable's
    EXPECT_EQ(phone->storedKit(), result.kit());
    EXPECT_EQ(phone->marker(), (ColdBackupMarker{3000, revision + 2}));
    EXPECT_EQ(phone->state(), ColdBackupState::on);
    EXPECT_TRUE(serverArchive(*phone, *result.kit()));
    EXPECT_FALSE(serverArchive(*phone, kit));
}

TEST_F(ColdBackupQueueTest, AResyncWaitsForTheSyncStartedBeforeIt) {
    auto pausing = previousSession->sync();
    auto resyncing = phone->service->resyncFromThisPhone();
    runTask(std::move(pausing));
    EXPECT_TRUE(runTask(std::move(resyncing)));

    EXPECT_EQ(serverRevision(*phone), revision + 2);
    EXPECT_EQ(phone->marker(), (ColdBackupMarker{3000, revision + 2}));
    EXPECT_EQ(phone->state(), ColdBackupState::on);
}

TEST_F(ColdBackupQueueTest, ASyncStartedAfterDisableFindsTheBackupOff) {
    auto disabling = phone->service->disable();
    auto pausing = previousSession->sync();
    EXPECT_TRUE(runTask(std::move(disabling)));
    runTask(std::move(pausing));

    EXPECT_FALSE(runTask(phone->api.coldBackupStatus()).value("exists").toBool());
    EXPECT_FALSE(phone->hasMarkerFile());
    EXPECT_EQ(phone->state(), ColdBackupState::off);
}

TEST_F(ColdBackupQueueTest, AFailedOperationDoesNotHoldUpTheNext) {
    phone->keychain->setUnavailable(true);
    auto failing = phone->service->enable(true);
    auto next = previousSession->restore(QStringLiteral("not a kit"));
    auto after = phone->service->resyncFromThisPhone();
    EXPECT_THROW(runTask(std::move(failing)), SecureStoreError);
    EXPECT_EQ(runTask(std::move(next)), std::nullopt);
    EXPECT_FALSE(runTask(std::move(after))); // no kit can be read
    phone->keychain->setUnavailable(false);
    EXPECT_EQ(serverRevision(*phone), revision);
}

} // namespace
} // namespace zeltavo::test
