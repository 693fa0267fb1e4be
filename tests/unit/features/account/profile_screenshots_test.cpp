// The profile sheet on fixed data, in English, light and dark: without a photo, with a picked
// photo, saving, and a failure shown.
#include "cold_backup_sheet_scene.h"
#include "core/l10n/app_locale.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/catalog_object.h"
#include "features/account/profile_controller.h"
#include "screenshot.h"

#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::matchesReference;

namespace {

TEST(ProfileSheetScreenshots, EmptyWithPhotoBusyAndFailed) {
    // The scenes below receive a pointer to this catalog, so it has to outlive the loop. The same
    // goes for the folder that holds the picked picture.
    CatalogObject catalog{lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")))};
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("picked.jpg"));
    {
        QImage image(240, 160, QImage::Format_RGB32);
        // The light square covers x 80 to 159 and y 40 to 119 of a 240 by 160 picture, so it is
        // centred both ways. A preview that crops off centre or stretches the picture would show
        // it displaced or out of shape.
        image.fill(QColor(0x3d, 0x7a, 0x8c));
        for (int y = 40; y < 120; ++y)
            for (int x = 80; x < 160; ++x)
                image.setPixelColor(x, y, QColor(0xf2, 0xc1, 0x4e));
        // Stops the test at once, because the cases with a picked photo would otherwise wait for a
        // picture that cannot load.
        ASSERT_TRUE(image.save(picture, "JPEG", 95));
    }
    const Session mina(QStringLiteral("u1"), QStringLiteral("d1"), QStringLiteral("Mina"),
                       QStringLiteral("t"));
    const Session reading(QStringLiteral("u1"), QStringLiteral("d1"), QStringLiteral("Mina"),
                          QStringLiteral("t"), QStringLiteral("Reading by the window"));
    // The defaults describe an idle sheet without photo or error, so each case names just what
    // differs. The saving case, for example, passes two empty strings and true.
    const auto shown = [](const Session& session, QString picked = {}, QString error = {},
                          bool saving = false, bool photoBusy = false) {
        ProfileController::Presented p;
        p.session = session;
        p.pickedPath = std::move(picked);
        p.errorKey = std::move(error);
        p.saving = saving;
        p.photoBusy = photoBusy;
        return p;
    };
    struct Case {
        const char* name;
        ProfileController::Presented shown;
    };
    const Case cases[] = {
        {"profile_sheet_empty", shown(mina)},
        {"profile_sheet_picked", shown(reading, picture)},
        {"profile_sheet_saving", shown(reading, {}, {}, true)},
        {"profile_sheet_photo_busy", shown(reading, picture, {}, false, true)},
        {"profile_sheet_failed", shown(reading, {}, QStringLiteral("saveFailed"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh controller for each case keeps state from leaking into the next. present() puts
        // the fixed values on show directly; no root is set, so no account or server takes part.
        ProfileController screen;
        screen.present(c.shown);
        const zeltavo::test::ScreenshotScene scene{
            c.name, R"(ProfileSheet { objectName: "sheet" })", QSize(360, 640),
            zeltavo::test::openedSheet(&catalog, &screen, [&](QQuickItem* frame) {
                // The picked picture loads asynchronously.
                auto* image = frame->findChild<QQuickItem*>(QStringLiteral("profilePickedImage"));
                // Without a picked path the scene is ready at once. Otherwise it waits until the
                // image item exists and its status is 1, which is Image.Ready in QML; a picture
                // taken earlier could miss the photo.
                return c.shown.pickedPath.isEmpty() || (image && image->property("status").toInt() == 1);
            })};
        // Both checks are expectations and not assertions, so a mismatch in light does not hide
        // the result in dark.
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::light, {24, 0.01}));
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::dark, {24, 0.01}));
    }
}

} // namespace
