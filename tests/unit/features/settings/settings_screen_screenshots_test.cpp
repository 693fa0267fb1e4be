// The settings screen in every theme and mode, its pickers, its information sheets and the
// deletion sheet (disabled, enabled, busy), on fixed data in English.
#include "core/l10n/app_locale.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/catalog_object.h"
#include "features/account/settings_delete_controller.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_rules.h"
#include "screenshot.h"

#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::matchesReference;
using zeltavo::test::ScreenshotScene;
using zeltavo::test::viewsGiven;

namespace {

// Gives null when no object below the frame has the name; the check in DeletionSheet relies on
// that to wait.
QObject* named(QQuickItem* frame, const char* name) {
    return frame->findChild<QObject*>(QString::fromLatin1(name));
}

// The controllers are never connected to a root. Tests fill them with present() or setters, so the
// pictures depend on no server and no stored settings.
class SettingsScreenScreenshots : public ::testing::Test {
protected:
    // The catalog and the screen are passed on as plain pointers, so both must live until the
    // comparison is over. Without popup there is nothing to open.
    std::function<bool(QQuickItem*)> given(std::vector<const char*> names, QObject* screen,
                                           const char* popup = nullptr) {
        return viewsGiven(&catalog, std::move(names), screen, popup);
    }
    // The theme of the drawing is given apart from the one in the controller's state. A test that
    // changes it must pass the same id to both.
    void expectBothModes(const ScreenshotScene& scene, ZThemeId id = ZThemeId::quietTeal) {
        // A focused field's cursor blinks: a few more pixels may differ.
        EXPECT_TRUE(matchesReference(scene, id, Brightness::light, {24, 0.01}));
        EXPECT_TRUE(matchesReference(scene, id, Brightness::dark, {24, 0.01}));
    }
    // The base state that tests change in single fields. The recovery and backup rows are finished
    // texts and not codes, so a test in another language has to replace them, or they stay
    // English.
    static SettingsController::State fixed(ZThemeId id) {
        SettingsController::State state;
        state.session = Session(QStringLiteral("u1"), QStringLiteral("d1"), QStringLiteral("Mina Park"),
                                QStringLiteral("token"), QStringLiteral("Tea, trains and long walks"));
        state.themeId = id;
        state.themeMode = ThemeMode::system;
        state.previewMode = QStringLiteral("sender");
        state.inviteTtlDays = 3;
        state.recoveryValue = texts().recoveryEmailNotSet();
        state.backupValue = texts().coldBackupOff();
        state.pushStatus = QStringLiteral("notDetermined");
        state.version = QStringLiteral("0.1.0");
        return state;
    }
    // One instance for the whole run, used both for the catalog object and for the controllers'
    // state, so views and row values speak the same language.
    static const AppLocalizations& texts() {
        static const AppLocalizations en = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
        return en;
    }

    CatalogObject catalog{texts()};
};

TEST_F(SettingsScreenScreenshots, ScreenInEveryTheme) {
    for (const ZThemeId id : allThemeIds) {
        SCOPED_TRACE(storageOf(id).toStdString());
        // A new controller for each theme, declared before the scene, so it is still alive while
        // the views that point to it are drawn.
        SettingsController screen;
        // The same id goes into the state here and to expectBothModes below, so the theme named in
        // the row is the one drawn.
        screen.present(fixed(id), texts());
        expectBothModes({"settings_screen",
                         R"(SettingsScreen { objectName: "page"; width: 344; height: 2240 })",
                         QSize(360, 2256), given({"page"}, &screen)},
                        id);
    }
}

TEST_F(SettingsScreenScreenshots, ScreenWithoutABio) {
    SettingsController screen;
    SettingsController::State state = fixed(ZThemeId::quietTeal);
    // The fifth argument, the bio, is left out; the rest equals the session in fixed().
    state.session = Session(QStringLiteral("u1"), QStringLiteral("d1"), QStringLiteral("Mina Park"),
                            QStringLiteral("token"));
    screen.present(state, texts());
    expectBothModes({"settings_screen_top_no_bio",
                     R"(SettingsScreen { objectName: "page"; width: 344; height: 300 })", QSize(360, 316),
                     given({"page"}, &screen)});
}

// Languages whose row values run long: each keeps the whole value where the row has room for it.
TEST_F(SettingsScreenScreenshots, TopInLanguagesWithLongValues) {
    // The base state is English, so the locale and the two ready-made texts are replaced one by
    // one below.
    for (const char* language : {"es", "fr"}) {
        SCOPED_TRACE(language);
        const std::optional<AppLocale> locale = AppLocale::parse(QString::fromLatin1(language));
        ASSERT_TRUE(locale);
        const AppLocalizations local = lookupAppLocalizations(*locale);
        // given() would hand out the English catalog, so this test calls viewsGiven itself with
        // its own. It lives for one round of the loop, which covers both comparisons.
        CatalogObject localCatalog{local};
        SettingsController::State state = fixed(ZThemeId::quietTeal);
        state.locale = locale;
        state.recoveryValue = local.recoveryEmailNotSet();
        state.backupValue = local.coldBackupOff();
        SettingsController screen;
        screen.present(state, local);
        expectBothModes({QStringLiteral("settings_screen_top_") + QString::fromLatin1(language),
                         R"(SettingsScreen { objectName: "page"; width: 344; height: 640 })", QSize(360, 656),
                         viewsGiven(&localCatalog, {"page"}, &screen)});
    }
}

TEST_F(SettingsScreenScreenshots, Pickers) {
    SettingsController screen;
    SettingsController::State state = fixed(ZThemeId::quietTeal);
    // Some language is chosen here, since fixed() leaves the locale unset and the picker would
    // then tick the row that follows the system.
    state.locale = AppLocale::parse(QStringLiteral("zh-Hant"));
    screen.present(state, texts());
    // The pickers bind settings to the name screen in their QML, so the controller has to be known
    // when the QML is loaded. It goes in with the scene's values instead of through the ready
    // check.
    const QVariant settings = QVariant::fromValue<QObject*>(&screen);
    expectBothModes({"settings_theme_mode_picker",
                     R"(Item {
            width: 344; height: 400
            SettingsThemeModePicker { objectName: "sheet"; settings: screen }
        })",
                     QSize(360, 416),
                     given({"sheet"}, nullptr, "sheet"),
                     {{"screen", settings}}});
    expectBothModes({"settings_language_picker",
                     R"(Item {
            width: 344; height: 640
            SettingsLanguagePicker { objectName: "sheet"; settings: screen }
        })",
                     QSize(360, 656),
                     given({}, nullptr, "sheet"),
                     {{"screen", settings}}});

    // QML reads each choice by key, so the rows are turned into maps with the names the picker
    // uses. They come from the real rule: with sender stored, the second row is the ticked one.
    QVariantList choices;
    for (const PreviewChoice& c : previewChoices(QStringLiteral("sender"), texts()))
        choices.append(QVariantMap{
            {"mode", c.mode}, {"title", c.title}, {"subtitle", c.subtitle}, {"ticked", c.ticked}});
    expectBothModes({"settings_preview_picker",
                     R"(Item {
            width: 344; height: 420
            SettingsPreviewPicker { objectName: "sheet"; choices: previewChoices }
        })",
                     QSize(360, 436),
                     given({}, nullptr, "sheet"),
                     {{"previewChoices", choices}}});
}

TEST_F(SettingsScreenScreenshots, InformationSheets) {
    // Title and body enter the QML as named values, not as text pasted into the source, so quotes
    // or line breaks in them cannot break it.
    struct Case {
        const char* name;
        QString title;
        QString body;
    };
    const Case cases[] = {
        {"settings_account_info_sheet", texts().accountOnPhoneTitle(), texts().accountSheetBody()},
        {"settings_promise_sheet", texts().promiseSheetTitle(), texts().promiseSheetBody()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectBothModes({c.name,
                         R"(Item {
                width: 344; height: 560
                SettingsInfoSheet { objectName: "sheet"; title: infoTitle; body: infoBody }
            })",
                         QSize(360, 576),
                         given({}, nullptr, "sheet"),
                         {{"infoTitle", c.title}, {"infoBody", c.body}}});
    }
}

TEST_F(SettingsScreenScreenshots, DeletionSheet) {
    struct Case {
        const char* name;
        const char* typed;
        bool busy;
    };
    // The button's state follows from the typed text: "mina park" differs in case and leaves it
    // disabled, while " Mina Park" matches once the leading blank is dropped.
    const Case cases[] = {
        {"settings_delete_sheet_disabled", "mina park", false},
        {"settings_delete_sheet_enabled", " Mina Park", false},
        {"settings_delete_sheet_busy", "Mina Park", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsDeleteController sheet;
        sheet.setNickname(QStringLiteral("Mina Park"));
        sheet.setText(QString::fromUtf8(c.typed));
        if (c.busy)
            sheet.presentBusy();
        // The usual check sets up and opens the sheet; still wraps it and adds the work on the
        // ring.
        const auto open = given({"sheet"}, &sheet, "sheet");
        // The busy ring holds still for the picture.
        const auto still = [open](QQuickItem* frame) {
            // The ring is not looked for until the sheet is open.
            if (!open(frame))
                return false;
            // Both objects are needed in all three cases, not just the busy one. If either is
            // missing the scene never counts as ready.
            QObject* spin = named(frame, "deleteBusySpin");
            auto* ring = qobject_cast<QQuickItem*>(named(frame, "deleteBusy"));
            if (!spin || !ring)
                return false;
            // The animation is stopped first, or it could turn the ring again after the reset.
            // Stopping alone would leave the ring at whatever angle it had reached, and the
            // picture would differ from run to run.
            spin->setProperty("running", false);
            ring->setRotation(0);
            return true;
        };
        expectBothModes({c.name, R"(Item {
                width: 344; height: 420
                DeleteAccountSheet { objectName: "sheet"; nickname: "Mina Park" }
            })",
                         QSize(360, 436), still});
    }
}

} // namespace
