// The rekey sheet as a user meets it: this computer starts again without its MLS store, the
// server refuses the new signing key, and the sheet opens over the rooms list and stays until
// the key is registered, proved by a mailed code, by another device, or, with no proof at all,
// by registering a recovery e-mail from the sheet first.
#include "core/api/api_client.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "core/mls/signer_seal.h"
#include "core/settings/rekey_state_notifier.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "main_host_window.h"
#include "platform/directories.h"
#include "providers.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class RekeyFlows : public ::testing::Test {
protected:
    // Signed in on an earlier start, whose key the server holds; this start comes without the MLS
    // store and its keychain seal, so the new key is refused.
    void startWithAFreshStore(bool verifiedEmail, bool otherDevice) {
        me = ui.storyAccount(QStringLiteral("Mina"));
        ui.storeSession(me);
        ui.answerNotificationPrompts();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
        ASSERT_TRUE(ui.waitUntil([&] { return !runTask(ApiClient(me).deviceKeys(me.userId())).isEmpty(); }));
        ui.stop();
        ASSERT_TRUE(QDir(RootedDirectories(ui.folder()).applicationSupport() + QStringLiteral("/mls"))
                        .removeRecursively());
        runTask(ui.keychain().remove(SignerSeal::keyPrefix + me.deviceId(), SignerSeal::access));
        if (verifiedEmail) {
            runTask(ApiClient(me).setRecoveryEmail(QStringLiteral("mina@example.org")));
            runTask(ApiClient(me).verifyRecoveryEmail(*ui.server().lastRecoveryCode(me.userId())));
        }
        if (otherDevice)
            ui.server().addDevice(me.userId());
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForProperty("rekeySheet", "opened", true));
        EXPECT_NE(ui.find(QStringLiteral("roomsScreen")), nullptr) << "over the rooms list";
    }
    const AppLocalizations& texts() { return ui.providers()->locale().catalog(); }
    QString textOf(const char* objectName) {
        QQuickItem* item = ui.find(QString::fromLatin1(objectName));
        return item ? item->property("text").toString() : QString();
    }
    // A tap outside, a drag down from the sheet's top, Escape and Back: none closes it.
    void tryToDismiss() {
        QQuickWindow* window = ui.window();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(window->width() / 2, 12));
        QQuickItem* title = ui.find(QStringLiteral("rekeyTitle"));
        ASSERT_NE(title, nullptr);
        const QPoint top = title->mapToScene(QPointF(title->width() / 2, -12)).toPoint();
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, top);
        for (int dy = 20; dy <= 400; dy += 20)
            QTest::mouseMove(window, top + QPoint(0, dy), 5);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, top + QPoint(0, 400));
        ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
        ASSERT_TRUE(ui.pressKey(Qt::Key_Back));
        ASSERT_TRUE(ui.waitForFrame());
        ASSERT_TRUE(ui.waitForFrame());
        EXPECT_TRUE(ui.waitForProperty("rekeySheet", "opened", true));
        EXPECT_EQ(ui.navigator()->openSheets(), 1);
    }
    std::optional<QString> rotation() { return ui.server().pendingRotation(me.deviceId()); }
    // Done, then closed by itself, with the new token stored.
    void finishes() {
        ASSERT_TRUE(ui.waitForItem("rekeyDoneIcon"));
        EXPECT_EQ(textOf("rekeyTitle"), texts().rekeyTitleDone());
        ASSERT_TRUE(ui.waitForGone("rekeySheet"));
        EXPECT_EQ(ui.navigator()->openSheets(), 0);
        ASSERT_TRUE(ui.storedSession().has_value());
        EXPECT_NE(ui.storedSession()->accessToken(), me.accessToken());
        EXPECT_FALSE(ui.providers()->rekeyState().state().has_value());
    }

    UiDriver ui;
    Session me{QString(), QString(), QString(), QString()};
};

TEST_F(RekeyFlows, AMailedCodeAfterAWrongOne) {
    startWithAFreshStore(true, false);
    tryToDismiss();
    EXPECT_FALSE(rotation().has_value()) << "opening sends nothing";

    ASSERT_TRUE(ui.click("rekeyCreateButton"));
    ASSERT_TRUE(ui.waitForItem("rekeyOtpField"));
    EXPECT_EQ(textOf("rekeyTitle"), texts().rekeyTitleOtp());
    ASSERT_TRUE(rotation().has_value());
    const QString code = ui.server().rotationCode(*rotation()).value_or(QString());
    ASSERT_EQ(code.size(), 6);
    tryToDismiss();

    ASSERT_TRUE(ui.typeText("rekeyOtpField", code == QLatin1String("000000") ? "111111" : "000000"));
    ASSERT_TRUE(ui.click("rekeyConfirmButton"));
    ASSERT_TRUE(ui.waitUntil([&] { return textOf("rekeyError") == texts().rekeyOtpWrong(); }));
    ASSERT_TRUE(ui.clearText("rekeyOtpField"));
    ASSERT_TRUE(ui.typeText("rekeyOtpField", code));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    finishes();
    EXPECT_TRUE(ui.noQmlWarnings());
}

TEST_F(RekeyFlows, AnotherDeviceApproves) {
    startWithAFreshStore(false, true);
    ASSERT_TRUE(ui.click("rekeyCreateButton"));
    ASSERT_TRUE(ui.waitForItem("rekeyWaitingRing"));
    EXPECT_EQ(textOf("rekeyTitle"), texts().rekeyTitleWaiting());
    tryToDismiss();
    ASSERT_TRUE(rotation().has_value());
    ASSERT_TRUE(ui.server().approveRotation(*rotation()));
    finishes();
    EXPECT_TRUE(ui.noQmlWarnings());
}

// No proof at all: the sheet registers a recovery e-mail (a bad address and a wrong code first,
// as the test server refuses them), then tries again and goes on with a mailed code.
TEST_F(RekeyFlows, NoWayToProveItUntilARecoveryEmailIsRegistered) {
    startWithAFreshStore(false, false);
    ASSERT_TRUE(ui.click("rekeyCreateButton"));
    ASSERT_TRUE(ui.waitForItem("registerRecoveryEmailButton"));
    EXPECT_EQ(textOf("rekeyTitle"), texts().rekeyTitleNoAnchor());
    tryToDismiss();

    ASSERT_TRUE(ui.click("registerRecoveryEmailButton"));
    ASSERT_TRUE(ui.waitForProperty("recoveryEmailSheet", "opened", true));
    ASSERT_TRUE(ui.click("registerEmailButton"));
    ASSERT_TRUE(ui.waitForItem("recoveryEmailField"));
    ASSERT_TRUE(ui.typeText("recoveryEmailField", QStringLiteral("mina at example")));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    ASSERT_TRUE(ui.waitUntil([&] { return textOf("recoveryEmailError") == texts().emailInvalid(); }));
    ASSERT_TRUE(ui.clearText("recoveryEmailField"));
    ASSERT_TRUE(ui.typeText("recoveryEmailField", QStringLiteral("  mina@example.org ")));
    ASSERT_TRUE(ui.click("sendVerifyCodeButton"));
    ASSERT_TRUE(ui.waitForItem("recoveryCodeField"));
    const QString code = ui.server().lastRecoveryCode(me.userId()).value_or(QString());
    ASSERT_EQ(code.size(), 6);
    ASSERT_TRUE(ui.typeText("recoveryCodeField", code == QLatin1String("000000") ? "111111" : "000000"));
    ASSERT_TRUE(ui.click("verifyButton"));
    ASSERT_TRUE(ui.waitUntil([&] { return textOf("recoveryCodeError") == texts().recoveryCodeWrong(); }));
    ASSERT_TRUE(ui.clearText("recoveryCodeField"));
    ASSERT_TRUE(ui.typeText("recoveryCodeField", code));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    ASSERT_TRUE(ui.waitForGone("recoveryEmailSheet"));

    // The rekey sheet waited on its step; trying again starts a rotation proved by mail.
    EXPECT_EQ(textOf("rekeyTitle"), texts().rekeyTitleNoAnchor());
    ASSERT_TRUE(ui.click("registeredRetryButton"));
    ASSERT_TRUE(ui.waitForItem("rekeyOtpField"));
    ASSERT_TRUE(rotation().has_value());
    ASSERT_TRUE(ui.typeText("rekeyOtpField", ui.server().rotationCode(*rotation()).value_or(QString())));
    ASSERT_TRUE(ui.click("rekeyConfirmButton"));
    finishes();
    EXPECT_TRUE(ui.noQmlWarnings());
}

// No proof and no wish to register one: the account goes after a question, and the app is back
// at its start.
TEST_F(RekeyFlows, AFreshStartDeletesTheAccountAfterAsking) {
    startWithAFreshStore(false, false);
    ASSERT_TRUE(ui.click("rekeyCreateButton"));
    ASSERT_TRUE(ui.waitForItem("freshStartButton"));

    ASSERT_TRUE(ui.click("freshStartButton"));
    ASSERT_TRUE(ui.waitForProperty("freshStartDialog", "opened", true));
    ASSERT_TRUE(ui.click("freshStartCancelButton"));
    ASSERT_TRUE(ui.waitForGone("freshStartDialog"));
    EXPECT_TRUE(ui.waitForProperty("rekeySheet", "opened", true));
    EXPECT_EQ(textOf("rekeyTitle"), texts().rekeyTitleNoAnchor());
    EXPECT_EQ(ui.server().userCount(), 1);

    ASSERT_TRUE(ui.click("freshStartButton"));
    ASSERT_TRUE(ui.waitForProperty("freshStartDialog", "opened", true));
    ASSERT_TRUE(ui.click("freshStartConfirmButton"));
    ASSERT_TRUE(ui.waitForItem("onboardingScreen"));
    ASSERT_TRUE(ui.waitForGone("rekeySheet"));
    EXPECT_EQ(ui.server().userCount(), 0);
    EXPECT_FALSE(ui.storedSession().has_value());
    EXPECT_TRUE(ui.noQmlWarnings());
}

} // namespace
