// The device-link screen on fixed data, with a code and once it expired, in English, drawn in
// every theme and mode against tests/ui/reference/.
#include "core/l10n/app_locale.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/catalog_object.h"
#include "features/devices/device_link_controller.h"
#include "screenshot.h"

#include <QQuickItem>
#include <gtest/gtest.h>

#include <functional>

using namespace zeltavo;
using zeltavo::test::matchesReferenceInEveryTheme;
using zeltavo::test::ScreenshotScene;

namespace {

// Pairs a controller whose clock is frozen with the QML page and compares each drawn frame with
// its stored reference. The fixture issues a code at shownAt and reads it a chosen number of
// seconds later, so the picture does not depend on the real time. The callback from given()
// connects catalog and controller to the page, then reports whether the QR code can be seen.
const QDateTime shownAt = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);

class DeviceLinkScreenshots : public ::testing::Test {
protected:
    // A screen showing the code `seconds` after it was issued.
    std::unique_ptr<DeviceLinkController> showing(int seconds) {
        DeviceLinkController::Hooks hooks;
        // Captures the number by value because the controller keeps the clock after showing()
        // returns. With 73 the code has 300 - 73 = 227 seconds left, a countdown of 3:47.
        hooks.clock = [seconds] { return shownAt.addSecs(seconds); };
        auto screen = std::make_unique<DeviceLinkController>(hooks);
        screen->present(
            {QStringLiteral("k7m2qx4p"),
             QStringLiteral("zeltavo://link/k7m2qx4p#k=q0Zr8kT3yV1mB6nX2cH9aL5pW7eD4fG0jS8uR2tY1iO"),
             shownAt.addSecs(300)});
        return screen;
    }
    std::function<bool(QQuickItem*)> given(DeviceLinkController* screen) {
        // Holds raw pointers to the fixture and the controller, so both must stay alive until the
        // comparison has finished.
        return [this, screen](QQuickItem* frame) {
            QObject* page = frame->findChild<QObject*>(QStringLiteral("deviceLinkScreen"));
            if (!page)
                return false;
            // The catalog doubles as the mark that the page is already set up, so further calls do
            // not assign the properties again.
            if (!page->property("catalog").value<QObject*>()) {
                page->setProperty("catalog", QVariant::fromValue<QObject*>(&catalog));
                page->setProperty("screen", QVariant::fromValue<QObject*>(screen));
            }
            // Both scenes use this condition, so the QR item has to stay visible after expiry too.
            auto* qr = frame->findChild<QQuickItem*>(QStringLiteral("linkQrCode"));
            return qr && qr->isVisible();
        };
    }

    CatalogObject catalog{lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")))};
};

TEST_F(DeviceLinkScreenshots, ACodeAndTheSameCodeExpired) {
    const std::unique_ptr<DeviceLinkController> valid = showing(73);
    const ScreenshotScene code{"device_link_code", R"(DeviceLinkScreen { width: 344; height: 784 })",
                               QSize(360, 800), given(valid.get())};
    EXPECT_TRUE(matchesReferenceInEveryTheme(code));

    const std::unique_ptr<DeviceLinkController> expired = showing(300);
    // The clock now stands exactly on the expiry, and that instant already counts as expired.
    ASSERT_TRUE(expired->expired());
    const ScreenshotScene gone{"device_link_expired", R"(DeviceLinkScreen { width: 344; height: 784 })",
                               QSize(360, 800), given(expired.get())};
    EXPECT_TRUE(matchesReferenceInEveryTheme(gone));
}

} // namespace
