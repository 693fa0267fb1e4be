#include "core/backup_key_store.h"
#include "core/cold_backup_store.h"
#include "core/mls/mls_service.h"
#include "core/mls/rekey_service.h"
#include "core/mls/signer_seal.h"
#include "core/settings/rejoin_notice_notifier.h"
#include "core/settings/rekey_state_notifier.h"
#include "data/cold_backup_service.h"
#include "spine_fixture.h"

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class ProviderGraphTest : public SpineFixture {};

std::optional<QByteArray> authorizationOf(const ApiClient& api) {
    for (const auto& [name, value] : api.httpOptions().headers)
        if (name.compare("authorization", Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

} // namespace

TEST_F(ProviderGraphTest, SignedOutEveryPerSessionServiceIsNone) {
    Providers& p = start();
    EXPECT_FALSE(p.session());
    EXPECT_FALSE(p.repo());
    EXPECT_FALSE(p.mls());
    EXPECT_FALSE(p.coldBackup());
    EXPECT_FALSE(p.rekey());
    EXPECT_FALSE(authorizationOf(p.api()));
    EXPECT_FALSE(authorizationOf(p.signedOutApi()));
    EXPECT_TRUE(p.db()); // opened on first use
    EXPECT_EQ(p.db(), p.db());
}

TEST_F(ProviderGraphTest, PreferencesAreInjectedOrTheContainerRefusesToStart) {
    ProvidersOptions options;
    options.secureStore = keychain;
    options.directories = dirs;
    try {
        Providers missing(std::move(options));
        FAIL() << "built without preferences";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("main()에서 주입"));
    }
}

TEST_F(ProviderGraphTest, EveryNewSessionValueRebuildsEveryPerSessionService) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    Providers& p = start(mine);
    runTask(p.repoStarted());
    EXPECT_EQ(authorizationOf(p.api()), "Bearer " + mine.accessToken().toUtf8());
    EXPECT_EQ(ApiClient::mediaHeaders.value(QStringLiteral("authorization")), "Bearer " + mine.accessToken());

    struct Step {
        const char* what;
        std::function<QCoro::Task<>()> change;
    };
    const Step steps[] = {
        {"profile change", [&] { return notifier().updateProfile(std::nullopt, QStringLiteral("bio")); }},
        {"token rotation", [&] { return notifier().rotateToken(QStringLiteral("rotated")); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const auto repo = p.repo();
        const auto mls = p.mls();
        const auto cold = p.coldBackup();
        const auto rekey = p.rekey();
        std::optional<QString> headerWhenRebuilt;
        auto seen = QObject::connect(&p, &Providers::repoChanged, [&] {
            headerWhenRebuilt = ApiClient::mediaHeaders.value(QStringLiteral("authorization"));
        });
        runTask(step.change());
        QObject::disconnect(seen);
        EXPECT_TRUE(repo->disposed());
        EXPECT_NE(p.repo(), repo);
        EXPECT_NE(p.mls(), mls);
        EXPECT_NE(p.coldBackup(), cold);
        EXPECT_NE(p.rekey(), rekey);
        EXPECT_EQ(p.repo()->session().accessToken(), p.session()->accessToken());
        EXPECT_EQ(p.mls()->session().accessToken(), p.session()->accessToken());
        EXPECT_EQ(headerWhenRebuilt, QStringLiteral("Bearer ") + p.session()->accessToken());
        runTask(p.repoStarted());
        EXPECT_FALSE(p.repo()->disposed());
    }
}

// The new repository starts only once the old one has stopped: two never run at once.
TEST_F(ProviderGraphTest, TheNewRepositoryStartsAfterTheOldOneIsDisposed) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    Providers& p = start(mine);
    runTask(p.repoStarted());
    ASSERT_TRUE(waitUntil([&] { return server->realtimeConnectionCount() == 1; }));
    for (int i = 0; i < 3; ++i) // a burst of changes: only the last repository runs
        auto rotating = notifier().rotateToken(mine.accessToken());
    ASSERT_TRUE(waitUntil([&] { return p.repo() && p.repo()->connected(); }));
    EXPECT_TRUE(waitUntil([&] { return server->realtimeConnectionCount() == 1; }));
    runTask(p.repoStarted());
    EXPECT_EQ(server->realtimeConnectionCount(), 1);
}

// A held start (the app holds it for its first frame) neither syncs nor connects until it is
// released, and then does both.
TEST_F(ProviderGraphTest, AHeldRepositoryStartsOnlyOnceReleased) {
    const auto gate = std::make_shared<PhoenixCompletion<bool>>();
    Providers& p = start(storyAccount(QStringLiteral("mina")), gate);
    auto started = p.repoStarted();
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
    EXPECT_FALSE(started.isReady());
    EXPECT_EQ(server->realtimeConnectionCount(), 0);
    EXPECT_FALSE(p.repo()->connected());

    gate->complete(true);
    runTask(std::move(started));
    EXPECT_TRUE(waitUntil([&] { return p.repo()->connected(); }));
    EXPECT_EQ(server->realtimeConnectionCount(), 1);
}

// The first repository is slow to stop (its key registration waits on the keychain) and two
// session changes follow at once. The second repository, never started, stops at once; the
// third must still wait for the first.
TEST_F(ProviderGraphTest, AQuickSecondChangeDoesNotLetTheThirdRepositoryPassASlowFirstOne) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    keychain->hold(SignerSeal::_key(mine.deviceId()));
    Providers& p = start(mine);
    ASSERT_TRUE(waitUntil([&] { return keychain->heldWrites() == 1; }));
    const auto first = p.repo();
    runTask(notifier().rotateToken(mine.accessToken()));
    const auto second = p.repo();
    runTask(notifier().rotateToken(mine.accessToken()));
    const auto third = p.repo();
    ASSERT_NE(second, first);
    ASSERT_NE(third, second);

    runTask(second->dispose());
    auto thirdStarted = p.repoStarted();
    for (int turn = 0; turn < 10; ++turn) // what the second one's end set off, without any I/O
        QCoreApplication::processEvents();
    EXPECT_FALSE(thirdStarted.isReady());
    EXPECT_FALSE(third->connected());

    keychain->releaseAll();
    runTask(std::move(thirdStarted));
    EXPECT_TRUE(waitUntil([&] { return third->connected(); }));
    EXPECT_FALSE(third->disposed());
}

TEST_F(ProviderGraphTest, RekeyRequestsReachTheRekeyState) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    Providers& p = start(mine);
    ASSERT_FALSE(p.rekeyState().state());
    p.repo()->onRekeyNeeded(RekeyNeeded{QStringLiteral("new-key")});
    ASSERT_TRUE(p.rekeyState().state());
    EXPECT_EQ(p.rekeyState().state()->newPublicKeyB64, QStringLiteral("new-key"));
}

// What the keychain held when the repository was built decides whether a completed device join
// raises the rejoin notice.
TEST_F(ProviderGraphTest, DeviceJoinRaisesTheRejoinNoticeOnlyWithoutABackup) {
    struct Case {
        const char* what;
        std::function<void(const std::shared_ptr<GatedSecureStore>&)> before;
        bool notice;
    };
    const Case cases[] = {
        {"neither key nor kit", [](const auto&) {}, true},
        {"a link-backup key", [](const auto& k) { runTask(BackupKeyStore(k).save(QStringLiteral("key"))); },
         false},
        {"a recovery kit",
         [](const auto& k) { k->inner.set(ColdBackupStore::kitEntry, QStringLiteral("kit")); }, false},
        {"a keychain that fails", [](const auto& k) { k->inner.setUnavailable(true); }, true},
    };
    const Session mine = storyAccount(QStringLiteral("mina"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (providers)
            runTask(providers->shutdown());
        keychain = std::make_shared<GatedSecureStore>();
        QTemporaryDir own;
        prefs = std::make_shared<SettingsPreferences>(own.filePath(QStringLiteral("prefs.ini")));
        c.before(keychain);
        Providers& p = start(mine);
        keychain->inner.setUnavailable(false);
        // Used and cleared since the repository was built: still counts as there.
        runTask(BackupKeyStore(keychain).clear());
        p.repo()->onDeviceJoined();
        if (c.notice) {
            EXPECT_TRUE(waitUntil([&] { return p.rejoinNotice().state(); }));
            EXPECT_EQ(prefs->getBool(RejoinNoticeNotifier::key), true);
        } else {
            runTask(p.repoStarted()); // a few turns of the loop for the check to settle
            EXPECT_FALSE(p.rejoinNotice().state());
        }
    }
}

// A rotation completed through the rekey service reaches the session notifier: the new token
// is stored and published, and the rebuilt repository talks to the server with it.
TEST_F(ProviderGraphTest, ARotationCompletedByTheRekeyServiceStoresAndPublishesTheNewToken) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    server->addDevice(mine.userId()); // the phone that approves
    Providers& p = start(mine);
    runTask(p.repoStarted());
    const std::optional<QString> key = runTask(p.mls()->signingPublicKeyB64());
    ASSERT_TRUE(key);
    const RekeyStarted started = runTask(p.rekey()->start(*key + QStringLiteral("x")));
    ASSERT_TRUE(started.needsApproval());
    ASSERT_TRUE(server->approveRotation(*started.id()));
    ASSERT_TRUE(runTask(p.rekey()->pollCompletion(*started.id())));
    ASSERT_NE(p.session()->accessToken(), mine.accessToken());
    EXPECT_EQ(storedSession()->accessToken(), p.session()->accessToken());
    EXPECT_EQ(p.repo()->session().accessToken(), p.session()->accessToken());
    EXPECT_TRUE(runTask(p.repo()->syncRooms()));
}
