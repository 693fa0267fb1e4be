// The settings screen as a user goes through it: the theme, the appearance and the language
// restyle it at once; the preview picker sets the mode, which the server then holds; and the
// account is deleted by its nickname (another case refused), which ends on onboarding.
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "core/theme/z_colors.h"
#include "features/rooms/rooms_rules.h"
#include "providers.h"
#include "ui_driver.h"

#include <QColor>
#include <QDir>
#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Each test gets a fixture of its own, so its app, server and stored files start fresh;
// openSettings() has to run first, since the other helpers look up items on the screen it opens.
class SettingsFlows : public ::testing::Test {
protected:
    // Stores the session and the preferences before ui.start(), so the app comes up signed in and
    // goes to the rooms screen instead of onboarding.
    void openSettings() {
        me = ui.storyAccount(QStringLiteral("Mina Park"));
        ui.storeSession(me);
        {
            // The inner scope ends this object before the app starts, and sync() has written the
            // file by then, so the app reads finished preferences.
            SettingsPreferences prefs(QDir(ui.folder()).filePath(QStringLiteral("preferences.ini")));
            prefs.setBool(pushPromptedKey, true);
            prefs.setBool(pushPromptedKnockKey, true);
            // Language and mode are fixed because the tests expect the tick on the English row and
            // the light colours, whatever the machine's own settings are.
            prefs.setString(QStringLiteral("app_locale"), QStringLiteral("en"));
            prefs.setString(QStringLiteral("theme_mode"), QStringLiteral("light"));
            prefs.sync();
        }
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
        ASSERT_TRUE(ui.click("settingsButton"));
        ASSERT_TRUE(ui.waitForItem("settingsScreen"));
    }
    const AppLocalizations& texts() { return ui.providers()->locale().catalog(); }
    // A missing item gives an invalid QVariant, which reads as an empty string or an invalid
    // colour, so a comparison with a real text or colour fails instead of crashing.
    QVariant propertyOf(const char* objectName, const char* property) {
        QQuickItem* item = ui.find(QString::fromLatin1(objectName));
        return item ? item->property(property) : QVariant();
    }
    // Looks the item up again on each poll, as a restyle need not be done when the tap returns.
    // fromRgba keeps the alpha of the expected colour, which the plain QRgb constructor would
    // drop.
    bool colourBecomes(const char* objectName, QRgb colour) {
        return ui.waitUntil(
            [&] { return propertyOf(objectName, "color").value<QColor>() == QColor::fromRgba(colour); });
    }
    // Taps a row further down the list once it is scrolled into view.
    ::testing::AssertionResult tapRow(const char* objectName) {
        QQuickItem* list = ui.find(QStringLiteral("settingsList"));
        QQuickItem* row = ui.find(QString::fromLatin1(objectName));
        if (!list || !row)
            return ::testing::AssertionFailure() << "no " << objectName;
        // Measured against the list's content, not the window, so the row's position does not
        // depend on how far the list is already scrolled.
        const QPointF at = row->mapToItem(list->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
        const qreal contentHeight = list->property("contentHeight").toReal();
        // Leaves 80 above the row, within the scroll range. In a list 600 high with content 1200,
        // a row at 900 gives 820, held to 600; a row at 50 gives -30, held to 0. The inner max
        // keeps the upper bound from going below the lower one, which std::clamp does not allow,
        // when the content is shorter than the list.
        const qreal target = std::clamp(at.y() - 80, 0.0, std::max(0.0, contentHeight - list->height()));
        list->setProperty("contentY", target);
        // The click needs the row where the new scroll position puts it, so a frame has to pass
        // first.
        if (!ui.waitForFrame())
            return ::testing::AssertionFailure() << "no frame";
        return ui.click(QString::fromLatin1(objectName));
    }

    UiDriver ui;
    // Empty until openSettings() fills it; the tests then use its user and device ids to ask the
    // server.
    Session me{QString(), QString(), QString(), QString()};
};

TEST_F(SettingsFlows, ThemeAppearanceAndLanguageRestyleTheScreen) {
    openSettings();
    ASSERT_TRUE(colourBecomes("themeGroup", ZColors::of(ZThemeId::quietTeal, Brightness::light).raised));
    EXPECT_EQ(propertyOf("themeRowQuietTeal", "value").toString(), QStringLiteral("\u2713"));

    // Another theme: its colours, its tick.
    ASSERT_TRUE(ui.click("themeRowInkHanji"));
    // The colour is waited for first; the ticks below are then read once, without polling.
    ASSERT_TRUE(colourBecomes("themeGroup", ZColors::of(ZThemeId::inkHanji, Brightness::light).raised));
    EXPECT_EQ(propertyOf("themeRowInkHanji", "value").toString(), QStringLiteral("\u2713"));
    EXPECT_EQ(propertyOf("themeRowQuietTeal", "value").toString(), QString());

    // Dark: the picker ticks the mode in force, then closes on a tap.
    EXPECT_EQ(propertyOf("appearanceRow", "value").toString(), texts().themeModeLight());
    ASSERT_TRUE(ui.click("appearanceRow"));
    ASSERT_TRUE(ui.waitForProperty("themeModePicker", "opened", true));
    EXPECT_EQ(propertyOf("themeModeLightRow", "value").toString(), QStringLiteral("\u2713"));
    ASSERT_TRUE(ui.click("themeModeDarkRow"));
    ASSERT_TRUE(ui.waitForGone("themeModeDarkRow"));
    ASSERT_TRUE(colourBecomes("themeGroup", ZColors::of(ZThemeId::inkHanji, Brightness::dark).raised));
    EXPECT_EQ(propertyOf("appearanceRow", "value").toString(), texts().themeModeDark());

    // Japanese: the screen's texts change with it.
    ASSERT_TRUE(ui.click("languageRow"));
    ASSERT_TRUE(ui.waitForProperty("languagePicker", "opened", true));
    EXPECT_EQ(propertyOf("languageRow_en", "value").toString(), QStringLiteral("\u2713"));
    ASSERT_TRUE(ui.click("languageRow_ja"));
    ASSERT_TRUE(ui.waitForGone("languageRow_ja"));
    // The expected Japanese texts are looked up apart from the running app, so the check does not
    // depend on the app having switched.
    const AppLocalizations ja = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("ja")));
    ASSERT_TRUE(
        ui.waitUntil([&] { return propertyOf("settingsAppBar", "title").toString() == ja.settingsTitle(); }));
    EXPECT_EQ(propertyOf("languageRow", "value").toString(), QStringLiteral("日本語"));
    // The dark mode chosen earlier outlasts the change of language; only its label is translated.
    EXPECT_EQ(propertyOf("appearanceRow", "value").toString(), ja.themeModeDark());
    EXPECT_TRUE(ui.noQmlWarnings());
}

TEST_F(SettingsFlows, ThePreviewPickerSetsTheModeTheServerThenHolds) {
    openSettings();
    EXPECT_EQ(propertyOf("previewRow", "value").toString(), texts().previewContent());
    ASSERT_TRUE(tapRow("previewRow"));
    ASSERT_TRUE(ui.waitForProperty("previewPicker", "opened", true));
    EXPECT_EQ(propertyOf("previewRow_content", "value").toString(), QStringLiteral("\u2713"));
    ASSERT_TRUE(ui.click("previewRow_off"));
    ASSERT_TRUE(ui.waitForGone("previewRow_off"));
    // The picker can close before the server has the new mode, so the server is polled. It is
    // asked by device id, not by user id.
    ASSERT_TRUE(
        ui.waitUntil([&] { return ui.server().previewModeOf(me.deviceId()) == QStringLiteral("off"); }));
    EXPECT_EQ(propertyOf("previewRow", "value").toString(), texts().previewOff());
    EXPECT_TRUE(ui.noQmlWarnings());
}

TEST_F(SettingsFlows, TheAccountIsDeletedByItsNicknameAndOnboardingFollows) {
    openSettings();
    ASSERT_TRUE(tapRow("deleteAccountRow"));
    ASSERT_TRUE(ui.waitForProperty("zConfirmSheet", "opened", true));
    ASSERT_TRUE(ui.click("confirmButton"));
    ASSERT_TRUE(ui.waitForProperty("deleteAccountSheet", "opened", true));

    // The same letters in another case leave the button off.
    ASSERT_TRUE(ui.typeText("deleteNicknameField", QStringLiteral("mina park")));
    ASSERT_TRUE(ui.waitForProperty("deleteAccountButton", "enabled", false));
    // Return must not get round the disabled button: a frame later the user still exists and the
    // sheet is still there.
    ASSERT_TRUE(ui.pressKey(Qt::Key_Return));
    ASSERT_TRUE(ui.waitForFrame());
    EXPECT_TRUE(ui.server().hasUser(me.userId()));
    EXPECT_NE(ui.findObject(QStringLiteral("deleteAccountSheet")), nullptr);
    // Nine presses empty the field: "mina park" is four letters, a space and four letters.
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(ui.pressKey(Qt::Key_Backspace));
    // The trailing space is deliberate: the button comes on all the same, so a space at the end
    // does not count against the match while letter case does.
    ASSERT_TRUE(ui.typeText("deleteNicknameField", QStringLiteral("Mina Park ")));
    ASSERT_TRUE(ui.waitForProperty("deleteAccountButton", "enabled", true));
    ASSERT_TRUE(ui.click("deleteAccountButton"));

    ASSERT_TRUE(ui.waitForItem("onboardingScreen"));
    // The sheet may outlast the change of screen for a moment, so its removal is waited for.
    ASSERT_TRUE(ui.waitUntil([&] { return !ui.findObject(QStringLiteral("deleteAccountSheet")); }));
    EXPECT_EQ(ui.find(QStringLiteral("settingsScreen")), nullptr);
    EXPECT_FALSE(ui.server().hasUser(me.userId()));
    EXPECT_FALSE(ui.storedSession().has_value());
    EXPECT_TRUE(ui.noQmlWarnings());
}

} // namespace
