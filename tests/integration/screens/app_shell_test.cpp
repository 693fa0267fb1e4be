/*
 * Runs the whole app through a UiDriver and checks its shell: which screen a session leads to,
 * what survives a restart, and how pages and sheets stack. Dialog helpers return tasks that stay
 * pending while a sheet is open, so a test starts one, waits for the sheet's "opened" property or
 * its item, acts as the user and only then collects the answer with runTask. Closing a sheet
 * without confirming gives false or an empty optional. Most tests store a session, if they need
 * one, before starting the app, since the start decides between onboarding and the rooms list.
 */
#include "features/shared/shared_dialogs.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "main_host_window.h"
#include "providers.h"
#include "run_task.h"
#include "session_notifier.h"
#include "ui_driver.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// The fixture does not start the app, which leaves each test free to prepare stored state first.
class AppShell : public ::testing::Test {
protected:
    // Gives an empty string while there is no navigator or no current page, so it can be polled
    // inside waitUntil.
    QString topPageName() {
        QObject* page = ui.navigator() ? ui.navigator()->currentPage() : nullptr;
        return page ? page->objectName() : QString();
    }
    // Looked up afresh on each call, so it belongs to the root of the app now running, even after
    // a restart.
    QObject* catalog() { return ui.root()->l10n()->property("catalog").value<QObject*>(); }
    // Needs a started app, as the stack item is used directly.
    int stackDepth() { return ui.find(QStringLiteral("stack"))->property("depth").toInt(); }

    UiDriver ui;
};

} // namespace

TEST_F(AppShell, SignedOutTheOnboardingShowsAndASignUpIsKeptOverARestart) {
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("onboardingScreen"));
    EXPECT_EQ(ui.find("roomsScreen"), nullptr);
    EXPECT_FALSE(ui.storedSession().has_value());

    // The sign-up goes straight to the session notifier, not through the onboarding form, so the
    // screen change that follows comes from the session state alone.
    runTask(ui.providers()->sessionNotifier().signUp(QStringLiteral("Ana")));
    ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    ASSERT_TRUE(ui.waitForGone("onboardingScreen"));
    // A copy taken before the restart, to compare with what the new run loads.
    const std::optional<Session> kept = ui.storedSession();
    ASSERT_TRUE(kept.has_value());

    ASSERT_TRUE(ui.restart());
    ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    EXPECT_EQ(ui.find("onboardingScreen"), nullptr);
    ASSERT_TRUE(ui.providers()->session().has_value());
    EXPECT_EQ(ui.providers()->session()->userId(), kept->userId());
    // The same device id as well as the same user id shows that the session was restored, not
    // replaced by a new sign-up.
    EXPECT_EQ(ui.providers()->session()->deviceId(), kept->deviceId());
}

TEST_F(AppShell, ASessionStoredBeforeTheStartOpensTheRoomsAndPreferencesLastOverARestart) {
    ui.storeSession(ui.storyAccount(QStringLiteral("Ben")));
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    ui.preferences().setString(QStringLiteral("road_probe"), QStringLiteral("kept"));

    ASSERT_TRUE(ui.restart());
    ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    EXPECT_EQ(ui.preferences().getString(QStringLiteral("road_probe")), QStringLiteral("kept"));
}

TEST_F(AppShell, PagesAndSheetsOfTheNavigatorTellWhatIsOnTop) {
    ui.storeSession(ui.storyAccount(QStringLiteral("Cleo")));
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    Navigator& nav = *ui.navigator();
    // Kept to prove at the end that popping returns to this very page object, not to a rebuilt
    // one.
    QObject* home = nav.currentPage();
    ASSERT_NE(home, nullptr);

    nav.pushPage(QStringLiteral("OnboardingScreen"));
    ASSERT_TRUE(ui.waitForItem("onboardingScreen"));
    // The item can exist before the navigator counts it as current, so both are waited for before
    // the pointer is taken.
    ASSERT_TRUE(ui.waitUntil([&] { return topPageName() == QLatin1String("onboardingScreen"); }));
    QObject* pushed = nav.currentPage();
    EXPECT_TRUE(nav.isOnTop(pushed));
    EXPECT_FALSE(nav.isOnTop(home));

    // The task is held, not awaited: it cannot finish until the sheet is answered further down.
    auto confirming = showZConfirmSheet(nav, catalog(), QStringLiteral("Leave?"), QStringLiteral("Body"),
                                        QStringLiteral("Leave"), false);
    ASSERT_TRUE(ui.waitForProperty("zConfirmSheet", "opened", true));
    EXPECT_EQ(nav.openSheets(), 1);
    // An open sheet covers the page: the pushed page stops being on top although no other page was
    // pushed over it.
    EXPECT_FALSE(nav.isOnTop(pushed));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    // Escape counts as declining, so the answer is false.
    EXPECT_FALSE(runTask(std::move(confirming)));
    ASSERT_TRUE(ui.waitForGone("zConfirmSheet"));
    EXPECT_EQ(nav.openSheets(), 0);
    EXPECT_TRUE(nav.isOnTop(pushed));

    // A long press is not a click: the sheet stays until the button is clicked.
    auto confirmed = showZConfirmSheet(nav, catalog(), QStringLiteral("Leave?"), QStringLiteral("Body"),
                                       QStringLiteral("Leave"), false);
    ASSERT_TRUE(ui.waitForItem("confirmButton"));
    // The spy attaches to an existing object, hence the wait for the button just before.
    QSignalSpy held(ui.find("confirmButton"), SIGNAL(pressAndHold()));
    ASSERT_TRUE(ui.longPress("confirmButton"));
    EXPECT_EQ(held.count(), 1);
    // One more frame gives a mistaken click the chance to close the sheet before the checks that
    // it is still open.
    ASSERT_TRUE(ui.waitForFrame());
    EXPECT_FALSE(confirmed.isReady());
    EXPECT_EQ(nav.openSheets(), 1);
    const QImage withSheet = ui.grab();
    EXPECT_EQ(withSheet.size(), MainHostWindow::startSize);
    ASSERT_TRUE(ui.click("confirmButton"));
    EXPECT_TRUE(runTask(std::move(confirmed)));
    ASSERT_TRUE(ui.waitForGone("zConfirmSheet"));
    ASSERT_TRUE(ui.waitForFrame());
    // The picture must change once the sheet has gone, which shows that the window was really
    // redrawn.
    EXPECT_NE(ui.grab(), withSheet);

    nav.popToFirst();
    ASSERT_TRUE(ui.waitForGone("onboardingScreen"));
    EXPECT_EQ(nav.currentPage(), home);
    EXPECT_TRUE(nav.isOnTop(home));
    EXPECT_EQ(stackDepth(), 1);
}

TEST_F(AppShell, APageNameTheAppDoesNotHaveIsIgnored) {
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("onboardingScreen"));
    QObject* home = ui.navigator()->currentPage();

    ui.navigator()->pushPage(QStringLiteral("NoSuchScreen"));
    // An ignored name gives no event to wait for, so two frames pass before checking that nothing
    // changed.
    ASSERT_TRUE(ui.waitForFrame());
    ASSERT_TRUE(ui.waitForFrame());
    EXPECT_EQ(ui.navigator()->currentPage(), home);
    EXPECT_EQ(stackDepth(), 1);
    EXPECT_TRUE(ui.navigator()->isOnTop(home));
}

// Text arrives as the input method commits it: whole characters, through the field's own
// handling, so a limit never keeps half of a pasted emoji.
TEST_F(AppShell, TypedAndPastedTextKeepsWholeCharactersWithinALimit) {
    struct Case {
        const char* typed;
        const char* pasted;
        int limit;
        const char* shown;
    };
    // The limit counts characters as a reader sees them, not UTF-16 units. In the first case "ab"
    // plus the emoji is three characters but four units, and the "d" is dropped. In the third,
    // "Zoë " takes four places and the joined family takes the fifth, though it is five units long
    // by itself.
    const Case cases[] = {
        {"ab", "\U0001F600d", 3, "ab\U0001F600"}, // the emoji fills the last place
        {"abc", "\U0001F600", 3, "abc"},          // no room: nothing of it is kept
        {"Zo\u00EB ", "\U0001F468\u200D\U0001F469", 5, "Zo\u00EB \U0001F468\u200D\U0001F469"}, // one family
        {"", "\u65E5\u672C\u8A9E", 2, "\u65E5\u672C"},
    };
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("onboardingScreen"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        auto prompting = showZTextPrompt(*ui.navigator(), QStringLiteral("Name"), QString(), std::nullopt,
                                         c.limit, QStringLiteral("OK"));
        ASSERT_TRUE(ui.waitForProperty("zTextPrompt", "opened", true));
        QSignalSpy edits(ui.find("promptField"), SIGNAL(textEdited()));
        ASSERT_TRUE(ui.typeText("promptField", QString::fromUtf8(c.typed)));
        ASSERT_TRUE(ui.typeText("promptField", QString::fromUtf8(c.pasted)));
        // The last case types nothing first, so only its paste counts. In the second case the
        // paste changes nothing, yet still counts as an edit.
        EXPECT_EQ(edits.count(), QString::fromUtf8(c.typed).isEmpty() ? 1 : 2); // edits, not set texts
        ASSERT_TRUE(ui.waitForProperty("promptField", "text", QString::fromUtf8(c.shown)));
        ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
        // Return submits the text with outer blanks trimmed; the blank inside the third case
        // stays.
        EXPECT_EQ(runTask(std::move(prompting)),
                  std::optional<QString>(QString::fromUtf8(c.shown).trimmed()));
        ASSERT_TRUE(ui.waitForGone("zTextPrompt"));
    }
}

TEST_F(AppShell, TheScannerAnswersFromItsQueue) {
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("onboardingScreen"));
    // Queued before the page opens, so the scan finishes by itself without a click.
    ui.scanner().answer(QStringLiteral("zeltavo://link/ABC"));
    auto scanning = scanQrCode(*ui.navigator(), ui.scannerPtr(), catalog(), QStringLiteral("Hint"),
                               QStringLiteral("Scan"));
    EXPECT_EQ(runTask(std::move(scanning)), std::optional<QString>(QStringLiteral("zeltavo://link/ABC")));
    ASSERT_TRUE(ui.waitForGone("qrScanPage"));
    // However a scan ends, the camera has to be released; each part of this test checks for zero.
    EXPECT_EQ(ui.scanner().camerasRunning(), 0);

    // Nothing queued: the camera finds nothing until the user leaves.
    auto leaving = scanQrCode(*ui.navigator(), ui.scannerPtr(), catalog(), QStringLiteral("Hint"),
                              QStringLiteral("Scan"));
    ASSERT_TRUE(ui.waitForProperty("qrScanPage", "opened", true));
    // With an empty queue the page stays open and its camera keeps running, the state that leaving
    // must end.
    EXPECT_EQ(ui.scanner().camerasRunning(), 1);
    ASSERT_TRUE(ui.click("scanClose"));
    EXPECT_EQ(runTask(std::move(leaving)), std::nullopt);
    EXPECT_EQ(ui.scanner().camerasRunning(), 0);

    // Escape leaves as the close button does: the page takes the keyboard when it opens.
    auto escaping = scanQrCode(*ui.navigator(), ui.scannerPtr(), catalog(), QStringLiteral("Hint"),
                               QStringLiteral("Scan"));
    ASSERT_TRUE(ui.waitForProperty("qrScanPage", "opened", true));
    ASSERT_TRUE(ui.pressKey(Qt::Key_Escape));
    EXPECT_EQ(runTask(std::move(escaping)), std::nullopt);
    EXPECT_EQ(ui.scanner().camerasRunning(), 0);
}

// Closed first as a user would, or taken down with the window as at the program's quit: either
// way the callers get a dismissal's answer, nothing of the sheets runs on, and nothing warns.
TEST_F(AppShell, AnAppStoppedWithSheetsOpenAnswersTheirCallersAndStartsAgain) {
    // Both ways of stopping run in one test, so the second also starts from an app that has
    // already been stopped and started.
    for (const UiDriver::OpenSheets sheets :
         {UiDriver::OpenSheets::Close, UiDriver::OpenSheets::GoWithTheWindow}) {
        SCOPED_TRACE(sheets == UiDriver::OpenSheets::Close ? "closed first" : "taken down with the window");
        ASSERT_TRUE(ui.start());
        auto scanning = scanQrCode(*ui.navigator(), ui.scannerPtr(), catalog(), QStringLiteral("Hint"),
                                   QStringLiteral("Scan"));
        ASSERT_TRUE(ui.waitForProperty("qrScanPage", "opened", true));
        // The prompt opens over the scanner page, so two callers are waiting when the app stops.
        auto prompting = showZTextPrompt(*ui.navigator(), QStringLiteral("Name"), QString(), std::nullopt, 10,
                                         QStringLiteral("OK"));
        ASSERT_TRUE(ui.waitForProperty("zTextPrompt", "opened", true));

        ui.stop(sheets);
        EXPECT_FALSE(ui.running());
        EXPECT_TRUE(ui.noQmlWarnings());
        // The answers may arrive after stop has returned, so they are waited for before being
        // collected.
        ASSERT_TRUE(ui.waitUntil([&] { return scanning.isReady() && prompting.isReady(); }));
        EXPECT_EQ(ui.scanner().camerasRunning(), 0);
        EXPECT_EQ(runTask(std::move(scanning)), std::nullopt);
        EXPECT_EQ(runTask(std::move(prompting)), std::nullopt);

        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("onboardingScreen"));
        // The new run must not inherit the sheets that were open when the previous one stopped.
        EXPECT_EQ(ui.navigator()->openSheets(), 0);
        // Leaves the driver stopped, so that the next pass can start it again.
        ui.stop();
    }
}

TEST(UiDriverLimits, ASecondAppInTheSameProcessIsRefused) {
    // Constructing the first driver is enough to claim the process; it is never started.
    UiDriver first;
    EXPECT_THROW(UiDriver second, std::logic_error);
}
