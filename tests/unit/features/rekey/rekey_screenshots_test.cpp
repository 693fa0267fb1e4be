// The rekey sheet on fixed data, each step (the code step with its refusal, the last-resort step
// with a failed deletion), and the fresh-start question, in English, light and dark.
#include "core/l10n/app_locale.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/catalog_object.h"
#include "features/rekey/rekey_controller.h"
#include "screenshot.h"

#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::matchesReference;
using zeltavo::test::ScreenshotScene;

namespace {

QObject* named(QQuickItem* frame, const char* name) {
    return frame->findChild<QObject*>(QString::fromLatin1(name));
}

class RekeyScreenshots : public ::testing::Test {
protected:
    // Gives the sheet the catalog and `screen`, opens it, and holds once it is open (with the
    // waiting ring stopped upright when `still`).
    std::function<bool(QQuickItem*)> opened(QObject* screen, bool still = false) {
        return [this, screen, still](QQuickItem* frame) {
            QObject* sheet = named(frame, "sheet");
            if (!sheet)
                return false;
            if (!sheet->property("visible").toBool()) {
                sheet->setProperty("catalog", QVariant::fromValue<QObject*>(&catalog));
                if (screen)
                    sheet->setProperty("screen", QVariant::fromValue<QObject*>(screen));
                QMetaObject::invokeMethod(sheet, "open");
            }
            if (!sheet->property("opened").toBool())
                return false;
            if (still) {
                auto* ring = qobject_cast<QQuickItem*>(named(frame, "rekeyWaitingRing"));
                if (!ring)
                    return false;
                ring->setProperty("spinning", false);
                ring->setRotation(0);
            }
            return true;
        };
    }
    void expectBothModes(const ScreenshotScene& scene, zeltavo::test::ScreenshotTolerance tolerance = {}) {
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::light, tolerance));
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::dark, tolerance));
    }

    CatalogObject catalog{lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")))};
};

TEST_F(RekeyScreenshots, EachStep) {
    struct Case {
        const char* name;
        RekeyController::Step step;
        const char* errorKey;
        bool still;
    };
    const Case cases[] = {
        {"rekey_sheet_intro", RekeyController::Intro, "", false},
        {"rekey_sheet_otp_wrong", RekeyController::Otp, "rekeyOtpWrong", false},
        {"rekey_sheet_waiting", RekeyController::Waiting, "", true},
        {"rekey_sheet_no_anchor_failed", RekeyController::NoAnchor, "rekeyErrorRetry", false},
        {"rekey_sheet_done", RekeyController::Done, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RekeyController screen;
        screen.present(c.step, QString::fromLatin1(c.errorKey));
        // The code field takes the focus: its cursor blinks.
        expectBothModes(
            {c.name, R"(RekeySheet { objectName: "sheet" })", QSize(360, 560), opened(&screen, c.still)},
            {24, 0.01});
    }
}

TEST_F(RekeyScreenshots, FreshStartQuestion) {
    expectBothModes({"rekey_fresh_start_dialog", R"(RekeyFreshStartDialog { objectName: "sheet" })",
                     QSize(360, 320), opened(nullptr)});
}

} // namespace
