#include "core/backup_key_store.h"
#include "core/mls/signer_seal.h"
#include "core/session_store.h"
#include "data/media_store.h"
#include "spine_fixture.h"

#include <QJsonDocument>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

const QString backupKey = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");

// The outcome of a task as a short text: "done" or "HttpError <status>" / "HttpError no response".
QString outcome(QCoro::Task<> task) {
    try {
        runTask(std::move(task));
        return QStringLiteral("done");
    } catch (const HttpError& e) {
        return e.status() ? QStringLiteral("HttpError %1").arg(*e.status())
                          : QStringLiteral("HttpError no response");
    }
}

class SessionNotifierTest : public SpineFixture {
protected:
    // Whether a photo another member of a fresh room of `as` sent loads through the media store.
    bool photoLoads(const Session& as) {
        const QString roomId = server->createRoom(as.userId(), QStringLiteral("Garden"));
        const QString local = root.filePath(QStringLiteral("photo.jpg"));
        QFile out(local);
        if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray(2048, 'x')) != 2048)
            return false;
        out.close();
        const QString path = runTask(ApiClient(as).uploadFile(roomId, local, QStringLiteral("image/jpeg")));
        try {
            runTask(MediaStore::instance().load(path));
            return true;
        } catch (const MediaStoreSuspendedError&) {
            return false;
        }
    }
};

} // namespace

TEST_F(SessionNotifierTest, SignUpStoresThenPublishesTheNewSession) {
    start();
    std::optional<QString> storedWhenPublished;
    QObject::connect(&notifier(), &NotifierBase::changed, [&] {
        if (const auto stored = storedSession())
            storedWhenPublished = stored->accessToken();
    });
    runTask(notifier().signUp(QStringLiteral("mina")));
    ASSERT_TRUE(session());
    EXPECT_EQ(session()->nickname(), QStringLiteral("mina"));
    EXPECT_EQ(storedWhenPublished, session()->accessToken()); // in the keychain before anyone saw it
    ASSERT_TRUE(providers->repo());
}

TEST_F(SessionNotifierTest, AFailedKeychainWriteLeavesTheOldState) {
    start();
    keychain->inner.setUnavailable(true);
    EXPECT_THROW(runTask(notifier().signUp(QStringLiteral("mina"))), SecureStoreError);
    EXPECT_FALSE(session());
    EXPECT_FALSE(providers->repo());
}

// A device link with a backup key: which outcomes keep the stored key for its 30 minutes.
TEST_F(SessionNotifierTest, DeviceLinkWithKeyKeepsTheKeyUnlessTheCodeIsRefused) {
    struct Case {
        const char* what;
        bool validCode;
        bool serverUp;
        QString want;
        bool keyKept;
        bool signedIn;
    };
    const Case cases[] = {
        {"linked", true, true, QStringLiteral("done"), true, true},
        {"unknown code (404)", false, true, QStringLiteral("HttpError 404"), false, false},
        {"no response", true, false, QStringLiteral("HttpError no response"), true, false},
    };
    const Session owner = storyAccount(QStringLiteral("phone"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keychain = std::make_shared<GatedSecureStore>();
        if (providers)
            runTask(providers->shutdown());
        start();
        const QString code = c.validCode ? linkCodeFor(owner) : QStringLiteral("abcdefgh");
        if (!c.serverUp)
            server->stop();
        EXPECT_EQ(outcome(notifier().linkDeviceWithBackup(code, backupKey)), c.want);
        EXPECT_EQ(keychain->inner.contains(BackupKeyStore::keyEntry), c.keyKept);
        EXPECT_EQ(bool(session()), c.signedIn);
        if (c.signedIn) {
            EXPECT_EQ(session()->userId(), owner.userId());
        }
        if (!c.serverUp) {
            ASSERT_TRUE(server->restart());
        }
    }
}

TEST_F(SessionNotifierTest, AnExpiredCodeDropsTheKeyToo) {
    const Session owner = storyAccount(QStringLiteral("phone"));
    const QString code = linkCodeFor(owner);
    runTask(ApiClient().linkDevice(code)); // used once: the server now answers 422
    start();
    EXPECT_EQ(outcome(notifier().linkDeviceWithBackup(code, backupKey)), QStringLiteral("HttpError 422"));
    EXPECT_FALSE(keychain->inner.contains(BackupKeyStore::keyEntry));
}

// Two links started at once run one after the other; the second finds a session and does nothing.
TEST_F(SessionNotifierTest, DeviceLinksRunOneAtATime) {
    const Session owner = storyAccount(QStringLiteral("phone"));
    const Session other = storyAccount(QStringLiteral("stranger"));
    start();
    auto first = notifier().linkDeviceWithBackup(linkCodeFor(owner), std::nullopt);
    const QString secondCode = linkCodeFor(other);
    auto second = notifier().linkDeviceWithBackup(secondCode, backupKey);
    EXPECT_EQ(outcome(std::move(second)), QStringLiteral("done"));
    runTask(std::move(first));
    ASSERT_TRUE(session());
    EXPECT_EQ(session()->userId(), owner.userId());
    EXPECT_FALSE(keychain->inner.contains(BackupKeyStore::keyEntry)); // nothing stored by the second
    // The second code was never sent: it still links.
    EXPECT_NO_THROW(runTask(ApiClient().linkDevice(secondCode)));
}

TEST_F(SessionNotifierTest, DeviceLinkWhileSignedInStoresAndSendsNothing) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    const Session owner = storyAccount(QStringLiteral("phone"));
    start(mine);
    const QString code = linkCodeFor(owner);
    runTask(notifier().linkDeviceWithBackup(code, backupKey));
    EXPECT_EQ(session()->userId(), mine.userId());
    EXPECT_FALSE(keychain->inner.contains(BackupKeyStore::keyEntry));
    EXPECT_NO_THROW(runTask(ApiClient().linkDevice(code)));
}

TEST_F(SessionNotifierTest, ProfileAnswersMergeIntoTheSession) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    start(mine);
    runTask(notifier().updateProfile(std::nullopt, QStringLiteral("hello")));
    EXPECT_EQ(session()->nickname(), QStringLiteral("mina")); // only the bio was sent
    EXPECT_EQ(session()->bio(), QStringLiteral("hello"));
    EXPECT_EQ(session()->accessToken(), mine.accessToken());

    runTask(notifier().updateProfile(QStringLiteral("Mina K"), std::nullopt));
    EXPECT_EQ(session()->nickname(), QStringLiteral("Mina K"));
    EXPECT_EQ(session()->bio(), QStringLiteral("hello"));

    runTask(notifier().updateProfile(std::nullopt, QString())); // an empty bio is sent as it is
    EXPECT_EQ(storedSession()->bio(), session()->bio());
    EXPECT_EQ(storedSession()->nickname(), QStringLiteral("Mina K"));
}

TEST_F(SessionNotifierTest, RotateTokenSignedOutDoesNothing) {
    start();
    runTask(notifier().rotateToken(QStringLiteral("new-token")));
    EXPECT_FALSE(session());
    EXPECT_FALSE(storedSession());
}

TEST_F(SessionNotifierTest, RotateTokenStoresAndPublishesTheNewToken) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    start(mine);
    const auto oldRepo = providers->repo();
    runTask(notifier().rotateToken(QStringLiteral("new-token")));
    EXPECT_EQ(session()->accessToken(), QStringLiteral("new-token"));
    EXPECT_EQ(storedSession()->accessToken(), QStringLiteral("new-token"));
    EXPECT_EQ(session()->userId(), mine.userId());
    EXPECT_NE(providers->repo(), oldRepo);
    EXPECT_TRUE(oldRepo->disposed());
}

// The profile answer is being stored when a token rotation arrives: the rotation must build on
// the merged profile, and the older token must never come back.
TEST_F(SessionNotifierTest, ProfileChangeRacingATokenRotationLosesNeither) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    start(mine);
    QStringList published;
    QObject::connect(&notifier(), &NotifierBase::changed,
                     [&] { published << (session() ? session()->accessToken() : QStringLiteral("none")); });
    keychain->hold(SessionStore::currentKey);
    auto profile = notifier().updateProfile(std::nullopt, QStringLiteral("new bio"));
    ASSERT_TRUE(waitUntil([&] { return keychain->heldWrites() == 1; })); // the merge is being stored
    auto rotation = notifier().rotateToken(QStringLiteral("rotated-token"));
    keychain->releaseAll();
    runTask(std::move(profile));
    runTask(std::move(rotation));

    EXPECT_EQ(session()->accessToken(), QStringLiteral("rotated-token"));
    EXPECT_EQ(session()->bio(), QStringLiteral("new bio"));
    EXPECT_EQ(storedSession()->accessToken(), QStringLiteral("rotated-token"));
    EXPECT_EQ(storedSession()->bio(), QStringLiteral("new bio"));
    EXPECT_EQ(published, (QStringList{mine.accessToken(), QStringLiteral("rotated-token")}));
}

TEST_F(SessionNotifierTest, AccountDeletionStopsBeforeAnythingLocalWhenTheServerFails) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    runTask(SessionStore(keychain).save(mine));
    start(mine);
    runTask(providers->repoStarted());
    const auto repo = providers->repo();
    keychain->inner.set(BackupKeyStore::keyEntry, backupKey);
    server->stop();
    EXPECT_EQ(outcome(notifier().deleteAccount()), QStringLiteral("HttpError no response"));
    EXPECT_TRUE(session());
    EXPECT_EQ(providers->repo(), repo);
    EXPECT_FALSE(repo->disposed());
    EXPECT_TRUE(keychain->inner.contains(BackupKeyStore::keyEntry));
    EXPECT_TRUE(storedSession());
}

// Once the server has deleted the account, a local step that fails stops neither the steps
// after it nor the sign-out: the app never stays signed in on an account that answers 401.
TEST_F(SessionNotifierTest, AccountDeletionFailingLocallyAfterTheServerDeletedStillSignsOut) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    runTask(SessionStore(keychain).save(mine));
    start(mine);
    runTask(providers->repoStarted());
    const auto drained = providers->repo();
    keychain->inner.set(BackupKeyStore::keyEntry, backupKey);
    keychain->refuseRemoval(BackupKeyStore::keyEntry);
    EXPECT_THROW(runTask(notifier().deleteAccount()), SecureStoreError);
    EXPECT_TRUE(drained->disposed());
    EXPECT_FALSE(session());
    EXPECT_FALSE(providers->repo());
    EXPECT_FALSE(storedSession()); // a step after the refused one still ran
    EXPECT_TRUE(ApiClient::mediaHeaders.isEmpty());
    EXPECT_FALSE(ApiClient::presignedDownloadHook);
    try {
        runTask(ApiClient(mine).listRooms());
        ADD_FAILURE() << "the account is still there";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status(), 401);
    }
    keychain->allowRemovals();
}

TEST_F(SessionNotifierTest, AccountDeletionAcceptsAnAccountTheServerNoLongerKnows) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    start(mine);
    runTask(ApiClient(mine).deleteAccount()); // gone already: the next DELETE is refused with 401
    runTask(notifier().deleteAccount());
    EXPECT_FALSE(session());
    EXPECT_FALSE(providers->repo());
    EXPECT_FALSE(storedSession());
    EXPECT_TRUE(ApiClient::mediaHeaders.isEmpty());
    EXPECT_FALSE(ApiClient::presignedDownloadHook);
}

TEST_F(SessionNotifierTest, MediaLoadsForTheAccountSignedUpAfterADeletion) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    start(mine);
    runTask(providers->repoStarted());
    runTask(notifier().deleteAccount());
    ASSERT_FALSE(session());
    runTask(notifier().signUp(QStringLiteral("newbie")));
    ASSERT_TRUE(session());
    EXPECT_TRUE(photoLoads(*session()));
}

// A sign-up answered while an account deletion drains the repository waits for the deletion:
// the new account is signed in after the wipe, not wiped by it.
TEST_F(SessionNotifierTest, ASignUpAnsweredWhileADeletionDrainsSignsInAfterTheWipe) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    const Session bystander = storyAccount(QStringLiteral("bystander"));
    keychain->hold(SignerSeal::_key(mine.deviceId())); // keeps the repository busy
    start(mine);
    ASSERT_TRUE(waitUntil([&] { return keychain->heldWrites() == 1; }));
    const auto drained = providers->repo();
    auto deleting = notifier().deleteAccount();
    ASSERT_TRUE(waitUntil([&] { return drained->disposed(); })); // the server took it; the drain waits
    const int users = server->userCount();
    auto signingUp = notifier().signUp(QStringLiteral("newbie"));
    ASSERT_TRUE(waitUntil([&] { return server->userCount() == users + 1; }));
    runTask(ApiClient(bystander).listRooms()); // a later answer: the sign-up's has reached the client
    EXPECT_FALSE(deleting.isReady());

    keychain->releaseAll();
    runTask(std::move(deleting), std::chrono::seconds(10));
    runTask(std::move(signingUp), std::chrono::seconds(10));
    ASSERT_TRUE(session());
    EXPECT_EQ(session()->nickname(), QStringLiteral("newbie"));
    ASSERT_TRUE(storedSession());
    EXPECT_EQ(storedSession()->userId(), session()->userId());
    ASSERT_TRUE(providers->repo());
    EXPECT_EQ(providers->repo()->session().userId(), session()->userId());
    EXPECT_FALSE(providers->repo()->disposed());
}
