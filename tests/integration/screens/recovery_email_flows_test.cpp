// The recovery e-mail sheet against the test server, which answers as the real one does: each
// refusal shows its own text under its field (an address that is none, one another account has,
// a server whose mail is not ready, a wrong code, an expired one), and the right code verifies.
#include "core/api/api_client.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "features/rooms/rooms_rules.h"
#include "providers.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class RecoveryEmailFlows : public ::testing::Test {
protected:
    const AppLocalizations& texts() { return ui.providers()->locale().catalog(); }
    QString rowValue() {
        QQuickItem* row = ui.find(QStringLiteral("recoveryEmailRow"));
        return row ? row->property("value").toString() : QString();
    }
    ::testing::AssertionResult openSheet() {
        if (auto ok = ui.clickInList(QStringLiteral("settingsList"), QStringLiteral("recoveryEmailRow")); !ok)
            return ok;
        return ui.waitForProperty("recoveryEmailSheet", "opened", true);
    }
    // Types into an emptied field and taps the step's button.
    void send(const char* field, const QString& text, const char* button) {
        ASSERT_TRUE(ui.clearText(QString::fromLatin1(field)));
        ASSERT_TRUE(ui.typeText(QString::fromLatin1(field), text));
        ASSERT_TRUE(ui.click(QString::fromLatin1(button)));
    }

    UiDriver ui;
};

TEST_F(RecoveryEmailFlows, EachRefusalSaysWhatWentWrongThenTheRightCodeVerifies) {
    const Session me = ui.storyAccount(QStringLiteral("Mina"));
    const Session ode = ui.storyAccount(QStringLiteral("Ode"));
    runTask(ApiClient(ode).setRecoveryEmail(QStringLiteral("ode@example.org")));
    runTask(ApiClient(ode).verifyRecoveryEmail(*ui.server().lastRecoveryCode(ode.userId())));
    ui.storeSession(me);
    ui.answerNotificationPrompts();
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    ASSERT_TRUE(ui.click("settingsButton"));
    ASSERT_TRUE(ui.waitForItem("settingsScreen"));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    EXPECT_TRUE(ui.waitUntil([&] { return rowValue() == texts().recoveryEmailNotSet(); }));

    ASSERT_TRUE(openSheet());
    ASSERT_TRUE(ui.click("registerEmailButton"));
    const struct {
        const char* what;
        QString address;
        bool mailReady;
        QString shown;
    } refusals[] = {
        {"not an address (422)", QStringLiteral("mina at example"), true, texts().emailInvalid()},
        {"another account's (409)", QStringLiteral("Ode@example.org"), true, texts().emailInUse()},
        {"mail not ready (503)", QStringLiteral("mina@example.org"), false,
         texts().recoveryEmailFeatureNotReady()},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        ui.server().setRecoveryEmailReady(r.mailReady);
        send("recoveryEmailField", r.address, "sendVerifyCodeButton");
        EXPECT_TRUE(ui.waitForProperty("recoveryEmailError", "text", r.shown));
        EXPECT_NE(ui.find(QStringLiteral("recoveryEmailStep")), nullptr) << "the step stays";
    }
    ui.server().setRecoveryEmailReady(true);
    send("recoveryEmailField", QStringLiteral("mina@example.org"), "sendVerifyCodeButton");
    ASSERT_TRUE(ui.waitForItem("recoveryCodeField"));
    const QString code = *ui.server().lastRecoveryCode(me.userId());

    // A wrong code, then the right one past its lifetime: both read as wrong or expired (404).
    send("recoveryCodeField",
         code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000"),
         "verifyButton");
    EXPECT_TRUE(ui.waitForProperty("recoveryCodeError", "text", texts().recoveryCodeWrong()));
    ui.server().expireRecoveryCode(me.userId());
    send("recoveryCodeField", code, "verifyButton");
    ASSERT_TRUE(ui.waitForProperty("verifyButton", "enabled", true));
    EXPECT_TRUE(ui.waitForProperty("recoveryCodeError", "text", texts().recoveryCodeWrong()));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    ASSERT_TRUE(ui.waitForGone("recoveryEmailSheet"));
    EXPECT_TRUE(ui.waitUntil([&] { return rowValue() == texts().recoveryEmailPendingVerify(); }));

    // A new code for the same address verifies it.
    ASSERT_TRUE(openSheet());
    ASSERT_TRUE(ui.click("changeEmailButton"));
    send("recoveryEmailField", QStringLiteral("mina@example.org"), "sendVerifyCodeButton");
    ASSERT_TRUE(ui.waitForItem("recoveryCodeField"));
    send("recoveryCodeField", *ui.server().lastRecoveryCode(me.userId()), "verifyButton");
    ASSERT_TRUE(ui.waitForGone("recoveryEmailSheet"));
    EXPECT_TRUE(ui.waitUntil([&] { return rowValue() == QLatin1String("mina@example.org"); }))
        << rowValue().toStdString();
    EXPECT_TRUE(ui.noQmlWarnings());
}

} // namespace
