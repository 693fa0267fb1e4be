// The agents screen, the recovery e-mail status and the rekey sheet's endings on the app's
// container against the in-process test server, with the real MLS library: the server checks
// the binding's signature, the status follows the session, and a fresh start deletes the account.
#include "container_on_fixture.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "core/mls/rekey_service.h"
#include "core/mls/signer_seal.h"
#include "core/settings/rekey_state_notifier.h"
#include "data/streams/future_value.h"
#include "features/account/recovery_email_controller.h"
#include "features/agents/my_agents_controller.h"
#include "features/rekey/rekey_controller.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "spine_fixture.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

namespace zeltavo::test {
namespace {

class SettingsSheetsFlow : public SpineFixture {
protected:
    void SetUp() override {
        SpineFixture::SetUp();
        me = storyAccount(QStringLiteral("Mina"));
        start(me);
        RootController::Hooks hooks;
        hooks.importLinkBackup = RootController::importerNotAvailable();
        root = std::make_unique<RootController>(*providers, navigator, std::move(hooks));
        // A signature is checked against this device's key on the server, as after any start.
        ASSERT_TRUE(waitUntil([&] { return !runTask(ApiClient(me).deviceKeys(me.userId())).isEmpty(); }));
    }
    void TearDown() override {
        agents.reset();
        rekey.reset();
        root.reset();
        SpineFixture::TearDown();
    }
    const AppLocalizations& texts() { return providers->locale().catalog(); }
    bool sheetOpens(const char* name) {
        return waitUntil([&] { return !sheets.isEmpty() && sheets.last().name == QLatin1String(name); });
    }
    // The root opens its own rekey sheet on a request: sheets are answered by name.
    void closeSheet(const QVariant& result, const char* name = nullptr) { screens.close(result, name); }
    int opened(const char* name) const { return screens.opened(name); }
    MyAgentsController& openAgents(MyAgentsController::Hooks hooks = {}) {
        agents = std::make_unique<MyAgentsController>(hooks);
        agents->setRoot(root.get());
        EXPECT_TRUE(waitUntil([&] { return !agents->loading(); }));
        return *agents;
    }
    QStringList listed() const {
        QStringList names;
        for (const AgentBinding& b : agents->bindings()->rows())
            names << b.nickname;
        return names;
    }

    Session me{QString(), QString(), QString(), QString()};
    Navigator navigator;
    NavigatorDouble screens{navigator};
    QStringList& snacks = screens.snacks;
    QList<OpenedSheet>& sheets = screens.sheets;
    std::unique_ptr<RootController> root;
    std::unique_ptr<MyAgentsController> agents;
    std::unique_ptr<RekeyController> rekey;
};

TEST_F(SettingsSheetsFlow, AnAgentIsBoundWithThisDevicesSignatureListedAndUnbound) {
    const TestServer::BindOffer offer = server->offerBinding(QStringLiteral("Claw"));
    MyAgentsController& s = openAgents();
    EXPECT_TRUE(s.showEmpty());

    s.setCodeText(QStringLiteral("  ") + offer.code.toUpper() + QStringLiteral(" "));
    s.resolve();
    ASSERT_TRUE(sheetOpens("AgentBindConfirmSheet"));
    EXPECT_EQ(sheets.last().args.value("nickname").toString(), QStringLiteral("Claw"));
    closeSheet(true);
    ASSERT_TRUE(waitUntil([&] { return snacks.contains(texts().bindDone()); }))
        << snacks.join(" | ").toStdString();
    // The server took the signature over the binding's bytes with this device's key.
    EXPECT_EQ(server->bindingOwner(offer.bindingId), me.userId());
    EXPECT_EQ(s.codeText(), QString());
    ASSERT_TRUE(waitUntil([&] { return listed() == QStringList{"Claw"}; }));
    EXPECT_FALSE(s.showEmpty());

    // Unbinding asks first; a dismissal changes nothing.
    s.revoke(s.bindings()->rows().first().id);
    ASSERT_TRUE(sheetOpens("ZConfirmSheet"));
    EXPECT_EQ(sheets.last().args.value("title").toString(), texts().bindRevoke());
    closeSheet(QVariant());
    QTest::qWait(50);
    EXPECT_EQ(server->bindingOwner(offer.bindingId), me.userId());
    s.revoke(s.bindings()->rows().first().id);
    ASSERT_TRUE(waitUntil([&] { return opened("ZConfirmSheet") == 2; }));
    closeSheet(true);
    ASSERT_TRUE(waitUntil([&] { return listed().isEmpty(); }));
    EXPECT_TRUE(s.showEmpty());
}

TEST_F(SettingsSheetsFlow, BindingFailuresKeepTheCode) {
    // An expired code is unknown.
    const TestServer::BindOffer expired = server->offerBinding(QStringLiteral("Old"));
    server->expireBindCode(expired.code);
    MyAgentsController& s = openAgents();
    s.setCodeText(expired.code);
    s.resolve();
    ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }));
    EXPECT_EQ(snacks.last(), texts().bindCodeInvalid());
    EXPECT_TRUE(sheets.isEmpty());

    // Accepted by another device while the sheet is open: the server refuses this one, and the
    // code stays for another try.
    const TestServer::BindOffer offer = server->offerBinding(QStringLiteral("Claw"));
    s.setCodeText(offer.code);
    s.resolve();
    ASSERT_TRUE(sheetOpens("AgentBindConfirmSheet"));
    const Session phone = [&] {
        const TestServer::Account a = server->addDevice(me.userId());
        return Session(a.userId, a.deviceId, a.nickname, a.token);
    }();
    const QJsonObject binding = runTask(ApiClient(phone).resolveBindCode(offer.code));
    const std::optional<QString> signature =
        runTask(providers->mls()->signB64(acceptedBindingBytes(binding, me.userId())));
    ASSERT_TRUE(signature);
    runTask(ApiClient(me).acceptBinding(offer.bindingId, *signature));
    closeSheet(true);
    ASSERT_TRUE(waitUntil([&] { return snacks.size() == 2; }));
    EXPECT_EQ(snacks.last(), texts().bindFailed());
    EXPECT_EQ(s.codeText(), offer.code);
}

TEST_F(SettingsSheetsFlow, WithoutASigningClientNothingIsSent) {
    const TestServer::BindOffer offer = server->offerBinding(QStringLiteral("Claw"));
    MyAgentsController::Hooks hooks;
    hooks.mls = [] { return std::shared_ptr<MlsService>(); };
    MyAgentsController& s = openAgents(hooks);
    s.setCodeText(offer.code);
    s.resolve();
    ASSERT_TRUE(sheetOpens("AgentBindConfirmSheet"));
    closeSheet(true);
    ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }));
    EXPECT_EQ(snacks, QStringList{texts().approvalCantSignHere()});
    EXPECT_FALSE(server->bindingOwner(offer.bindingId).has_value());
}

TEST_F(SettingsSheetsFlow, TheRecoveryStatusFollowsTheSessionWhileHeld) {
    std::shared_ptr<RecoveryEmailStatusValue> status = providers->recoveryEmailStatus();
    ASSERT_TRUE(waitUntil([&] { return status->hasValue(); }));
    EXPECT_EQ(recoveryEmailLabel(*status, texts()), texts().recoveryEmailNotSet());

    // Changed elsewhere: the next session value (here a profile change) loads it again.
    runTask(ApiClient(me).setRecoveryEmail(QStringLiteral("mina@example.org")));
    EXPECT_EQ(recoveryEmailLabel(*status, texts()), texts().recoveryEmailNotSet());
    runTask(notifier().updateProfile(std::nullopt, QStringLiteral("reading")));
    ASSERT_TRUE(waitUntil(
        [&] { return recoveryEmailLabel(*status, texts()) == texts().recoveryEmailPendingVerify(); }));

    // Let go, it is gone: the next holder asks afresh.
    const std::optional<QString> code = server->lastRecoveryCode(me.userId());
    ASSERT_TRUE(code);
    runTask(ApiClient(providers->session().value()).verifyRecoveryEmail(*code));
    const std::weak_ptr<RecoveryEmailStatusValue> old = status;
    status.reset();
    EXPECT_TRUE(old.expired());
    status = providers->recoveryEmailStatus();
    ASSERT_TRUE(waitUntil([&] { return status->hasValue(); }));
    EXPECT_EQ(recoveryEmailLabel(*status, texts()), QStringLiteral("mina@example.org"));
}

TEST_F(SettingsSheetsFlow, ARotationApprovedElsewhereClearsTheRequestAndRenewsTheToken) {
    // This computer starts again without its MLS store: the server refuses the new key.
    root.reset();
    runTask(providers->shutdown());
    providers.reset();
    ASSERT_TRUE(QDir(dirs->applicationSupport() + QStringLiteral("/mls")).removeRecursively());
    runTask(SignerSeal::clear(keychain, me.deviceId()));
    start(me);
    root = std::make_unique<RootController>(*providers, navigator, RootController::Hooks{});
    ASSERT_TRUE(waitUntil([&] { return providers->rekeyState().state().has_value(); }));
    server->addDevice(me.userId()); // the phone that approves

    std::function<void()> tick;
    RekeyController::Hooks hooks;
    hooks.every = [&tick](std::chrono::milliseconds, std::function<void()> t) {
        tick = std::move(t);
        return std::make_unique<QObject>();
    };
    hooks.after = [](std::chrono::milliseconds, std::function<void()>) {};
    rekey = std::make_unique<RekeyController>(hooks);
    rekey->setRoot(root.get());
    rekey->setNewPublicKey(providers->rekeyState().state()->newPublicKeyB64);
    rekey->begin();
    ASSERT_TRUE(waitUntil([&] { return rekey->step() == RekeyController::Waiting; }));
    ASSERT_TRUE(server->approveRotation(*rekey->rotationId()));
    const QString oldToken = providers->session()->accessToken();
    tick();
    ASSERT_TRUE(waitUntil([&] { return rekey->step() == RekeyController::Done; }));
    EXPECT_FALSE(providers->rekeyState().state().has_value());
    EXPECT_TRUE(waitUntil([&] { return providers->session()->accessToken() != oldToken; }));
    EXPECT_EQ(storedSession()->accessToken(), providers->session()->accessToken());
    // The rebuilt repository's key is the server's now: no new request.
    runTask(providers->repoStarted());
    EXPECT_TRUE(waitUntil([&] { return providers->repo()->connected(); }));
    EXPECT_FALSE(providers->rekeyState().state().has_value());
}

TEST_F(SettingsSheetsFlow, AFreshStartAsksThenDeletesTheAccount) {
    providers->rekeyState().setState(RekeyNeeded{QStringLiteral("x")});
    rekey = std::make_unique<RekeyController>();
    QSignalSpy closes(rekey.get(), &RekeyController::closeRequested);
    rekey->setRoot(root.get());
    rekey->present(RekeyController::NoAnchor);

    // Cancelled: nothing changes.
    rekey->freshStart();
    ASSERT_TRUE(sheetOpens("RekeyFreshStartDialog"));
    closeSheet(false, "RekeyFreshStartDialog");
    QTest::qWait(50);
    EXPECT_TRUE(providers->session().has_value());
    EXPECT_TRUE(providers->rekeyState().state().has_value());
    EXPECT_EQ(rekey->step(), RekeyController::NoAnchor);
    EXPECT_FALSE(rekey->busy());

    // The server cannot be reached: the request is cleared all the same, the sheet stays.
    server->stop();
    rekey->freshStart();
    ASSERT_TRUE(waitUntil([&] { return opened("RekeyFreshStartDialog") == 2; }));
    closeSheet(true, "RekeyFreshStartDialog");
    ASSERT_TRUE(waitUntil([&] { return !rekey->errorKey().isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(rekey->errorKey(), QStringLiteral("rekeyErrorRetry"));
    EXPECT_EQ(rekey->step(), RekeyController::NoAnchor);
    EXPECT_FALSE(providers->rekeyState().state().has_value());
    EXPECT_TRUE(providers->session().has_value());
    EXPECT_EQ(closes.size(), 0);

    // Again, with the server back: the account goes, and the sheet with it.
    ASSERT_TRUE(server->restart());
    rekey->freshStart();
    ASSERT_TRUE(waitUntil([&] { return opened("RekeyFreshStartDialog") == 3; }));
    closeSheet(true, "RekeyFreshStartDialog");
    ASSERT_TRUE(waitUntil([&] { return closes.size() == 1; }));
    EXPECT_FALSE(providers->session().has_value());
    EXPECT_EQ(server->userCount(), 0);
}

} // namespace
} // namespace zeltavo::test
