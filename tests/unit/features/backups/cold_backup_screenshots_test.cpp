// The chat-backup sheet on fixed data, in English, light and dark: every state of the status
// step, every other step, busy, and a failure shown.
#include "cold_backup_sheet_scene.h"
#include "core/l10n/app_locale.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/catalog_object.h"
#include "features/backups/cold_backup_controller.h"
#include "screenshot.h"

#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::matchesReference;

namespace {

// Draws the sheet from ready-made states, without running any backup work. Each case puts a
// Presented value into a new ColdBackupController through present(), and the opened sheet reads
// that controller and the English catalog. The same scene is then compared with its reference in
// light and in dark, and the case name serves both as the scene's name and as the trace shown on a
// failure.
TEST(ColdBackupSheetScreenshots, StepsAndStates) {
    CatalogObject catalog{lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")))};
    using C = ColdBackupController;
    const QString kit = QStringLiteral("7K2M-QX4P-9RTV-H3WD-8NZB-C5JE-6F");
    // The defaults describe an idle sheet with no error, so a case names only what differs. The
    // kit parameter hides the outer constant of the same name, and the recovery text therefore
    // appears only where a case passes it.
    const auto shown = [](int step, std::optional<ColdBackupState> state, QString error = {},
                          QString kit = {}, QString done = {}, QVariantList args = {}, bool busy = false) {
        C::Presented p;
        p.step = step;
        p.state = state;
        p.errorKey = std::move(error);
        p.kit = std::move(kit);
        p.doneKey = std::move(done);
        p.doneArgs = std::move(args);
        p.busy = busy;
        return p;
    };
    struct Case {
        const char* name;
        C::Presented shown;
    };
    // Errors and the closing message are given as catalog keys, not as finished text; the 5 is the
    // argument for restoreCount. An empty state stands for one not yet read, which gives the
    // loading picture.
    const Case cases[] = {
        {"cold_backup_loading", shown(C::StatusStep, std::nullopt)},
        {"cold_backup_off", shown(C::StatusStep, ColdBackupState::off)},
        {"cold_backup_off_busy", shown(C::StatusStep, ColdBackupState::off, {}, {}, {}, {}, true)},
        {"cold_backup_off_failed",
         shown(C::StatusStep, ColdBackupState::off, QStringLiteral("rekeyErrorRetry"))},
        {"cold_backup_on", shown(C::StatusStep, ColdBackupState::on)},
        {"cold_backup_dormant",
         shown(C::StatusStep, ColdBackupState::dormant, QStringLiteral("resyncFailed"))},
        {"cold_backup_kit", shown(C::KitStep, ColdBackupState::off, {}, kit)},
        {"cold_backup_restore_mismatch",
         shown(C::RestoreStep, ColdBackupState::off, QStringLiteral("kitMismatch"))},
        {"cold_backup_overwrite", shown(C::OverwriteStep, ColdBackupState::off)},
        {"cold_backup_done",
         shown(C::DoneStep, ColdBackupState::on, {}, {}, QStringLiteral("restoreCount"), {qint64(5)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each case keeps an error or kit from carrying over into the next
        // picture. It is declared before the scene, which is given its address.
        ColdBackupController screen;
        screen.present(c.shown);
        const zeltavo::test::ScreenshotScene scene{c.name, R"(ColdBackupSheet { objectName: "sheet" })",
                                                   QSize(360, 760),
                                                   zeltavo::test::openedSheet(&catalog, &screen)};
        // Spinners turn and a focused field's cursor blinks: a few more pixels may differ.
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::light, {24, 0.01}));
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::dark, {24, 0.01}));
    }
}

} // namespace
