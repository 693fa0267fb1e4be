// The settings screen's and the deletion sheet's controllers on the app's container against the
// in-process test server: the deletion refused and retried, the preview mode reaching the server
// (and its failure told only while the screen is there), values read afresh on each opening.
#include "container_on_fixture.h"
#include "core/l10n/app_locale_notifier.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "core/settings/preview_mode_notifier.h"
#include "core/settings/theme_id_notifier.h"
#include "core/settings/theme_mode_notifier.h"
#include "data/streams/future_value.h"
#include "features/account/settings_delete_controller.h"
#include "features/settings/settings_controller.h"
#include "features/shell/app_lifecycle.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "spine_fixture.h"

#include <QSignalSpy>
#include <QTest>

namespace zeltavo::test {
namespace {

// Runs the real controllers on a RootController over the fixture's providers and server. Sheets
// are not drawn: the navigator double records each request, and a test answers the latest one with
// screens.close(result).
class SettingsScreenFlow : public SpineFixture {
protected:
    void SetUp() override {
        SpineFixture::SetUp();
        me = storyAccount(QStringLiteral("Mina Park"));
        start(me);
        RootController::Hooks hooks;
        hooks.importLinkBackup = RootController::importerNotAvailable();
        app = std::make_unique<RootController>(*providers, navigator, std::move(hooks));
        // Without this link the root would not hear the lifecycle updates that the resume test
        // sends.
        app->setLifecycle(&lifecycle);
    }
    // The order matters: the controllers were given a raw pointer to app, and app was built on the
    // providers and the navigator. So the controllers go first, then app, then the base fixture.
    void TearDown() override {
        screen.reset();
        sheet.reset();
        app.reset();
        SpineFixture::TearDown();
    }
    const AppLocalizations& texts() { return providers->locale().catalog(); }
    // A second call replaces the screen, so references from an earlier call are dead afterwards.
    // Tests that need the old one gone before the new one exists reset screen themselves.
    SettingsController& open() {
        screen = std::make_unique<SettingsController>();
        screen->setRoot(app.get());
        return *screen;
    }
    // The double only records that the sheet was asked for, so its controller is made here by
    // hand, with the nickname the sheet would have received.
    SettingsDeleteController& openDeleteSheet(const QString& nickname) {
        sheet = std::make_unique<SettingsDeleteController>();
        sheet->setRoot(app.get());
        sheet->setNickname(nickname);
        return *sheet;
    }
    // The count covers all openings of that name since the test began, so a second question is
    // awaited with 2. It is compared for equality: one opening too many fails as well.
    bool sheetOpens(const char* name, int count = 1) {
        return waitUntil([&] { return screens.opened(name) == count; });
    }

    // Empty until SetUp puts the story account's session here.
    Session me{QString(), QString(), QString(), QString()};
    Navigator navigator;
    // Must stay below navigator, which it is built on, and above snacks, which refers to a list
    // inside it.
    NavigatorDouble screens{navigator};
    QStringList& snacks = screens.snacks;
    AppLifecycle lifecycle;
    std::unique_ptr<RootController> app;
    std::unique_ptr<SettingsController> screen;
    std::unique_ptr<SettingsDeleteController> sheet;
};

TEST_F(SettingsScreenFlow, ARefusedDeletionKeepsTheSheetThenTheNicknameDeletesTheAccount) {
    SettingsController& s = open();
    QSignalSpy popped(&navigator, &Navigator::popToFirstRequested);

    // The first question, dismissed: nothing more.
    s.deleteAccount();
    ASSERT_TRUE(sheetOpens("ZConfirmSheet"));
    EXPECT_TRUE(screens.sheets.last().args.value("danger").toBool());
    EXPECT_EQ(screens.sheets.last().args.value("title").toString(), texts().deleteAccountConfirmTitle());
    // false is the confirm sheet's result for a dismissal; true, further down, is the consent.
    screens.close(false);
    // An absence cannot be waited for, so the test gives a wrongly opened sheet 50 ms to show up.
    QTest::qWait(50);
    EXPECT_EQ(screens.opened("DeleteAccountSheet"), 0);

    // Confirmed: the sheet asks for the nickname.
    s.deleteAccount();
    ASSERT_TRUE(sheetOpens("ZConfirmSheet", 2));
    screens.close(true);
    ASSERT_TRUE(sheetOpens("DeleteAccountSheet"));
    EXPECT_EQ(screens.sheets.last().args.value("nickname").toString(), QStringLiteral("Mina Park"));

    SettingsDeleteController& d = openDeleteSheet(QStringLiteral("Mina Park"));
    QSignalSpy closed(&d, &SettingsDeleteController::closeRequested);
    d.setText(QStringLiteral("mina park"));
    EXPECT_FALSE(d.canDelete());
    // confirm is called although canDelete is false: the controller has to guard itself and not
    // rely on a disabled button.
    d.confirm();
    EXPECT_FALSE(d.busy()) << "another case is refused";

    // The server refuses: signed in still, the sheet with its text and the button again.
    server->refuseAccountDeletions();
    // The spaces around the name do not count for the match, yet they stay in the text: after the
    // refusal the field still reads exactly as typed.
    d.setText(QStringLiteral("  Mina Park "));
    ASSERT_TRUE(d.canDelete());
    d.confirm();
    EXPECT_TRUE(d.busy());
    EXPECT_FALSE(d.canDelete());
    d.confirm(); // pressed again while it runs: nothing
    ASSERT_TRUE(waitUntil([&] { return !d.busy(); }));
    // Exactly one message, although confirm was called twice: the second press started no deletion
    // of its own.
    EXPECT_EQ(snacks, QStringList{texts().deleteFailedRetry()});
    EXPECT_TRUE(session().has_value());
    EXPECT_TRUE(server->hasUser(me.userId()));
    EXPECT_EQ(d.text(), QStringLiteral("  Mina Park "));
    EXPECT_TRUE(d.canDelete());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(s.signedIn());

    // Again: gone on the server and here; the sheet closes and the screen leaves.
    d.confirm();
    // Success is awaited through closeRequested, since busy does not fall back to false as it does
    // after a refusal.
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }));
    EXPECT_TRUE(d.busy()) << "stays busy while the sheet goes";
    EXPECT_FALSE(session().has_value());
    EXPECT_FALSE(server->hasUser(me.userId()));
    EXPECT_FALSE(s.signedIn());
    // Leaving the screen is awaited separately, so the test does not depend on it happening
    // together with the close request.
    ASSERT_TRUE(waitUntil([&] { return popped.count() == 1; }));
    // The one message is still that of the earlier refusal; the successful deletion adds none.
    EXPECT_EQ(snacks.size(), 1);
}

TEST_F(SettingsScreenFlow, ASignOutWhoseLocalWipeFailedStillClosesTheSheet) {
    // The keychain refuses to let the stored session go: the account is gone on the server and
    // this computer signs out all the same, but the deletion reports the failure.
    keychain->refuseRemoval(QStringLiteral("zeltavo_session_v2"));
    open();
    // The confirm question is skipped here; the test starts at the nickname sheet.
    SettingsDeleteController& d = openDeleteSheet(QStringLiteral("Mina Park"));
    QSignalSpy closed(&d, &SettingsDeleteController::closeRequested);
    d.setText(QStringLiteral("Mina Park"));
    d.confirm();
    // The sheet closes because the session is gone, even though the deletion reported a failure.
    // Offering a retry would make no sense with no account left on the server.
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }));
    EXPECT_FALSE(session().has_value());
    EXPECT_FALSE(server->hasUser(me.userId()));
    EXPECT_TRUE(snacks.isEmpty()) << "nothing left to retry";
}

TEST_F(SettingsScreenFlow, ThePreviewModeReachesTheServerAndAFailureIsToldOnlyWhileTheScreenIsThere) {
    SettingsController& s = open();
    // A fresh account starts with the content mode, which is why the first row is the ticked one
    // below.
    EXPECT_EQ(s.previewValue(), texts().previewContent());
    s.pickPreviewMode();
    ASSERT_TRUE(sheetOpens("SettingsPreviewPicker"));
    const QVariantList rows = screens.sheets.last().args.value("choices").toList();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].toMap().value("ticked").toBool());
    EXPECT_FALSE(rows[1].toMap().value("ticked").toBool());
    // The picker's result is the mode's stored name. The server keeps the mode per device, so it
    // is looked up by the session's device id.
    screens.close(QStringLiteral("sender"));
    ASSERT_TRUE(waitUntil([&] { return server->previewModeOf(me.deviceId()) == QStringLiteral("sender"); }));
    EXPECT_EQ(s.previewValue(), texts().previewSenderOnly());
    EXPECT_TRUE(snacks.isEmpty());

    // Dismissed: nothing changes.
    s.pickPreviewMode();
    ASSERT_TRUE(sheetOpens("SettingsPreviewPicker", 2));
    // An empty QVariant is the result of a picker closed without a choice; it must not be taken
    // for a mode.
    screens.close(QVariant());
    QTest::qWait(50);
    EXPECT_EQ(providers->previewMode().state(), QStringLiteral("sender"));

    // The server cannot be reached: the mode stays changed here, and the screen says so.
    server->stop();
    s.pickPreviewMode();
    ASSERT_TRUE(sheetOpens("SettingsPreviewPicker", 3));
    screens.close(QStringLiteral("off"));
    // The message is the last thing to happen, so once it is there the label can be checked: it
    // reads off, which shows that the failure did not roll the local change back.
    ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }));
    EXPECT_EQ(snacks, QStringList{texts().settingChangeFailed()});
    EXPECT_EQ(s.previewValue(), texts().previewOff());

    // The screen left before the answer: the change still goes out, but nobody is told.
    s.pickPreviewMode();
    ASSERT_TRUE(sheetOpens("SettingsPreviewPicker", 4));
    // The picker is still open when its screen goes, so the answer arrives without a controller.
    // From here on s must not be used.
    screen.reset();
    screens.close(QStringLiteral("content"));
    ASSERT_TRUE(waitUntil([&] { return providers->previewMode().state() == QStringLiteral("content"); }));
    // The server is still stopped, so this change fails too. The wait leaves time for a message
    // that must not come; the one counted below belongs to the off choice.
    QTest::qWait(200);
    EXPECT_EQ(snacks.size(), 1);
}

TEST_F(SettingsScreenFlow, TheRecoveryAndBackupValuesAreReadAgainAtEachOpening) {
    // Someone else holds the status, so it is not dropped between two openings.
    const std::shared_ptr<RecoveryEmailStatusValue> held = providers->recoveryEmailStatus();
    SettingsController& first = open();
    // Both values arrive from the server after the screen opens, so they are awaited and not read
    // at once.
    ASSERT_TRUE(waitUntil([&] { return first.recoveryValue() == texts().recoveryEmailNotSet(); }));
    ASSERT_TRUE(waitUntil([&] { return first.backupValue() == texts().coldBackupOff(); }));

    // The address is set through a separate client, behind the back of the held status, which
    // still says that none is set. Only a fresh read can turn the row into the pending text.
    runTask(ApiClient(me).setRecoveryEmail(QStringLiteral("mina@example.org")));
    screen.reset();
    SettingsController& second = open();
    ASSERT_TRUE(waitUntil([&] { return second.recoveryValue() == texts().recoveryEmailPendingVerify(); }));
}

TEST_F(SettingsScreenFlow, ThePermissionIsReadAgainOnEveryResume) {
    SettingsController& s = open();
    FutureValue<QString>* push = providers->pushPermission();
    // Waits for the first read to finish, so that the spy created below does not count its
    // changes.
    ASSERT_TRUE(waitUntil([&] { return push->hasValue(); }));
    EXPECT_EQ(s.pushSubtitle(), texts().pushPermAskSubtitle());
    EXPECT_EQ(s.pushValue(), QString());

    // The value from the first read is still there, so hasValue alone would pass at once. Asking
    // for two changes as well proves that a new read ran and ended with a value.
    QSignalSpy reloads(push, &ValueStreamBase::stateChanged);
    // A resume is a change from hidden to active, so both updates are sent, in this order.
    lifecycle.update(Qt::ApplicationHidden, QWindow::Hidden);
    lifecycle.update(Qt::ApplicationActive, QWindow::Windowed);
    ASSERT_TRUE(waitUntil([&] { return reloads.count() >= 2 && push->hasValue(); }));

    // Gone with the screen.
    screen.reset();
    // Counting starts at zero again, so one more reload after the screen is gone would show.
    reloads.clear();
    lifecycle.update(Qt::ApplicationHidden, QWindow::Hidden);
    lifecycle.update(Qt::ApplicationActive, QWindow::Windowed);
    QTest::qWait(50);
    EXPECT_EQ(reloads.count(), 0);
}

TEST_F(SettingsScreenFlow, ThemeModeAndLanguageRowsChangeTheirSettings) {
    SettingsController& s = open();
    QSignalSpy changed(&s, &SettingsController::changed);
    s.setThemeId(QStringLiteral("ink_hanji"));
    EXPECT_EQ(providers->themeId().state(), ZThemeId::inkHanji);
    EXPECT_EQ(s.themeId(), QStringLiteral("ink_hanji"));

    // The mode is handed over as a plain int, so a number outside the enum can arrive too; see the
    // call with 7 below.
    s.setThemeMode(int(ThemeMode::system));
    // setDark tells the controller the brightness now in force. In the system mode it picks the
    // row's text without changing the stored mode.
    s.setDark(true);
    EXPECT_EQ(s.appearanceValue(), texts().themeModeSystemDark());
    s.setDark(false);
    EXPECT_EQ(s.appearanceValue(), texts().themeModeSystemLight());
    s.setThemeMode(int(ThemeMode::dark));
    EXPECT_EQ(providers->themeMode().state(), ThemeMode::dark);
    // 7 is no theme mode, so the call is ignored and the dark mode set before stays.
    s.setThemeMode(7);
    EXPECT_EQ(providers->themeMode().state(), ThemeMode::dark);

    s.setLanguage(QStringLiteral("zh-Hant"));
    EXPECT_EQ(providers->appLocale().state(), AppLocale::parse(QStringLiteral("zh-Hant")));
    // The catalog in force follows, and the row reads in it.
    EXPECT_EQ(s.languageValue(), QStringLiteral("中文（繁體）"));
    // texts() asks for the catalog again at each call, so this compares with the Chinese wording
    // and not with the one from the start of the test.
    EXPECT_EQ(s.previewValue(), texts().previewContent());
    // An unknown tag leaves the choice as it was, while the empty string below is a real choice:
    // no own locale, follow the system.
    s.setLanguage(QStringLiteral("xx"));
    EXPECT_EQ(providers->appLocale().state(), AppLocale::parse(QStringLiteral("zh-Hant")));
    s.setLanguage(QString());
    EXPECT_EQ(providers->appLocale().state(), std::nullopt);
    // Seven of the calls above set an acceptable value and two are refused. The lower bound leaves
    // room for one that sets what was already in force.
    EXPECT_GE(changed.count(), 6);
}

TEST_F(SettingsScreenFlow, RowsOpenTheirScreensAndSheets) {
    SettingsController& s = open();
    QStringList pages;
    QObject::connect(&navigator, &Navigator::pageRequested,
                     [&](const QString& name, const QVariantMap& args) {
                         pages << name;
                         EXPECT_TRUE(args.isEmpty()) << name.toStdString();
                     });
    // The export is neither a page nor a sheet of the navigator: the controller only emits a
    // signal, so it needs its own spy.
    QSignalSpy exported(&s, &SettingsController::exportRequested);
    s.openDeviceLink();
    s.openStorage();
    s.openDevices();
    s.openAgents();
    s.openInviteQuiz();
    // The lists are compared without waiting, so each request must be made within the call itself,
    // in the order of the calls.
    EXPECT_EQ(pages, (QStringList{"DeviceLinkScreen", "StorageScreen", "DevicesScreen", "MyAgentsScreen",
                                  "InviteQuizScreen"}));

    s.editProfile();
    s.openRecoveryEmail();
    s.openColdBackup();
    s.pickThemeMode();
    s.pickLanguage();
    s.pickInviteTtl();
    s.showAccountInfo();
    s.showPromise();
    QStringList sheets;
    for (const OpenedSheet& sheet : screens.sheets)
        sheets << sheet.name;
    EXPECT_EQ(sheets, (QStringList{"ProfileSheet", "RecoveryEmailSheet", "ColdBackupSheet",
                                   "SettingsThemeModePicker", "SettingsLanguagePicker", "InviteTtlPicker",
                                   "SettingsInfoSheet", "SettingsInfoSheet"}));
    // Entries 6 and 7 are the same kind of sheet and differ in their arguments alone, so the names
    // above cannot tell them apart.
    EXPECT_EQ(screens.sheets[6].args.value("body").toString(), texts().accountSheetBody());
    EXPECT_EQ(screens.sheets[7].args.value("title").toString(), texts().promiseSheetTitle());
    s.exportChats();
    EXPECT_EQ(exported.count(), 1);
}

} // namespace
} // namespace zeltavo::test
