// The agents screen as a user goes through it: a bind code typed as the agent's terminal showed
// it (with capitals and blanks), confirmed, checked by the server, listed and unbound; and a bind
// link that opens the screen and resolves its code with no tap.
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "providers.h"
#include "run_task.h"
#include "ui_driver.h"

#include <QDir>
#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Each test gets its own driver and calls startSignedIn before anything else; until then the
// session here is only an empty placeholder.
class AgentsFlows : public ::testing::Test {
protected:
    // The session is stored before the start, so the app opens directly on the rooms list without
    // going through onboarding.
    void startSignedIn() {
        me = ui.storyAccount(QStringLiteral("Mina"));
        ui.storeSession(me);
        ui.answerNotificationPrompts();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
        // Signatures are checked against this device's key, registered at each start.
        ASSERT_TRUE(ui.waitUntil([&] { return !runTask(ApiClient(me).deviceKeys(me.userId())).isEmpty(); }));
    }
    const AppLocalizations& texts() { return ui.providers()->locale().catalog(); }
    // A missing item and an item with empty text both give an empty string.
    QString textOf(const char* objectName) {
        QQuickItem* item = ui.find(QString::fromLatin1(objectName));
        return item ? item->property("text").toString() : QString();
    }

    UiDriver ui;
    Session me{QString(), QString(), QString(), QString()};
};

TEST_F(AgentsFlows, ATypedCodeBindsTheAgentWhichIsListedAndUnbound) {
    startSignedIn();
    // The offer is made on the server only after startSignedIn has seen the device key there,
    // since confirming needs that key.
    const TestServer::BindOffer offer = ui.server().offerBinding(QStringLiteral("Claw"));
    ui.navigator()->pushPage(QStringLiteral("MyAgentsScreen"));
    ASSERT_TRUE(ui.waitForItem("myAgentsEmpty"));

    // Two blanks before the code, one after it and capitals throughout: the confirm sheet opens
    // only if the app or server still matches this to the offer.
    ASSERT_TRUE(
        ui.typeText("bindCodeField", QStringLiteral("  ") + offer.code.toUpper() + QStringLiteral(" ")));
    ASSERT_TRUE(ui.click("bindButton"));
    // Waiting for "opened" rather than for the item alone makes sure the sheet can take the click
    // that follows.
    ASSERT_TRUE(ui.waitForProperty("agentBindConfirmSheet", "opened", true));
    EXPECT_EQ(textOf("bindConfirmNickname"), QStringLiteral("Claw"));
    ASSERT_TRUE(ui.click("bindConfirmButton"));
    ASSERT_TRUE(ui.waitForItem("agentRow"));
    // Ownership is read from the server itself, so a row that existed only in the app's list would
    // not be enough.
    EXPECT_EQ(ui.server().bindingOwner(offer.bindingId), me.userId()) << "the server took the signature";
    // A successful bind also empties the field, ready for another code.
    EXPECT_EQ(textOf("bindCodeField"), QString());
    EXPECT_EQ(ui.find(QStringLiteral("myAgentsEmpty")), nullptr);

    // Tapping a listed agent asks for confirmation first; the row goes only after the confirm
    // button is clicked.
    ASSERT_TRUE(ui.click("agentRow"));
    ASSERT_TRUE(ui.waitForProperty("zConfirmSheet", "opened", true));
    ASSERT_TRUE(ui.click("confirmButton"));
    ASSERT_TRUE(ui.waitForGone("agentRow"));
    ASSERT_TRUE(ui.waitForItem("myAgentsEmpty"));
    EXPECT_TRUE(ui.noQmlWarnings());
}

TEST_F(AgentsFlows, ABindLinkResolvesWithoutATap) {
    startSignedIn();
    const TestServer::BindOffer offer = ui.server().offerBinding(QStringLiteral("Claw"));
    // No page is pushed and no code is typed here: the link alone, its code in capitals, has to
    // lead to the confirm sheet.
    ui.deepLinks().deliver(QStringLiteral("zeltavo://b/") + offer.code.toUpper());
    ASSERT_TRUE(ui.waitForProperty("agentBindConfirmSheet", "opened", true));
    // The agents screen must be there as well as the sheet, because the new row appears on it
    // after confirming.
    EXPECT_NE(ui.find(QStringLiteral("myAgentsScreen")), nullptr);
    EXPECT_EQ(textOf("bindConfirmNickname"), QStringLiteral("Claw"));
    ASSERT_TRUE(ui.click("bindConfirmButton"));
    ASSERT_TRUE(ui.waitForItem("agentRow"));
    EXPECT_EQ(ui.server().bindingOwner(offer.bindingId), me.userId());
    EXPECT_TRUE(ui.noQmlWarnings());
}

} // namespace
