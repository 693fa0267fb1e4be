// The onboarding screen (first view and nickname form) and the link sheet, in English, drawn in
// every theme and mode against tests/ui/reference/.
#include "core/l10n/app_locale.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/catalog_object.h"
#include "screenshot.h"

#include <QQuickItem>
#include <gtest/gtest.h>

#include <functional>

using namespace zeltavo;
using zeltavo::test::matchesReferenceInEveryTheme;
using zeltavo::test::ScreenshotScene;

namespace {

// findChild looks only at descendants, so the frame itself is compared first. Returns null when
// nothing has the name.
QObject* named(QQuickItem* frame, const char* name) {
    if (frame->objectName() == QLatin1String(name))
        return frame;
    return frame->findChild<QObject*>(QString::fromLatin1(name));
}

class OnboardingScreenshots : public ::testing::Test {
protected:
    // Gives the screen the catalog, then `more` once; ready when the screen shows `visibleName`.
    std::function<bool(QQuickItem*)> screen(const char* visibleName,
                                            std::function<void(QQuickItem*)> more = {}) {
        // Written to be called repeatedly until it returns true. It returns false while the page
        // does not exist yet.
        return [this, visibleName, more](QQuickItem* frame) {
            QObject* page = named(frame, "onboardingScreen");
            if (!page)
                return false;
            // An empty catalog property marks the first call on a newly loaded page. Setting it
            // makes later calls skip this block, so `more` is not repeated while the screen
            // settles.
            if (!page->property("catalog").value<QObject*>()) {
                page->setProperty("catalog", QVariant::fromValue<QObject*>(&catalog));
                if (more)
                    more(frame);
            }
            // The cast gives null for a missing object or one that is not an item, and both count
            // as not ready.
            auto* shown = qobject_cast<QQuickItem*>(named(frame, visibleName));
            return shown && shown->isVisible();
        };
    }

    // The pages get only a raw pointer to this, so it is a fixture member and lives as long as the
    // test body that draws them.
    CatalogObject catalog{lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")))};
};

TEST_F(OnboardingScreenshots, FirstViewAndNicknameForm) {
    // The screen is 16 pixels smaller than the scene both ways: 344 of 360 and 624 of 640.
    const ScreenshotScene first{"onboarding_first_view", R"(OnboardingScreen { width: 344; height: 624 })",
                                QSize(360, 640), screen("firstView")};
    EXPECT_TRUE(matchesReferenceInEveryTheme(first));

    const ScreenshotScene form{"onboarding_nickname_form", R"(OnboardingScreen { width: 344; height: 624 })",
                               QSize(360, 640), screen("nicknameForm", [](QQuickItem* frame) {
                                   // Goes through the controller by name, the same call a tap
                                   // would lead to, and runs after the catalog is set.
                                   QMetaObject::invokeMethod(named(frame, "onboardingController"),
                                                             "showNicknameForm");
                               })};
    // The focused field's cursor blinks: a few more pixels may differ.
    EXPECT_TRUE(matchesReferenceInEveryTheme(form, {24, 0.01}));
}

TEST_F(OnboardingScreenshots, LinkSheet) {
    const ScreenshotScene sheet{"link_device_sheet", R"(LinkDeviceSheet { objectName: "sheet" })",
                                QSize(360, 480), [this](QQuickItem* frame) {
                                    // Kept as a QObject because a Qt Quick popup is not a
                                    // QQuickItem.
                                    QObject* popup = named(frame, "sheet");
                                    if (!popup)
                                        return false;
                                    // open() makes the popup visible at once, so later calls skip
                                    // this block and do not open it again.
                                    if (!popup->property("visible").toBool()) {
                                        popup->setProperty("catalog",
                                                           QVariant::fromValue<QObject*>(&catalog));
                                        QMetaObject::invokeMethod(popup, "open");
                                    }
                                    // Unlike visible, opened turns true only when the opening
                                    // transition has ended, so no half-open sheet is drawn.
                                    return popup->property("opened").toBool();
                                }};
    EXPECT_TRUE(matchesReferenceInEveryTheme(sheet, {24, 0.01}));
}

} // namespace
