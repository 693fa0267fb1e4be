// The devices screen on fixed data (listed, asking before an unlinking, failed to load), in
// English, light and dark.
#include "core/l10n/app_locale.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/catalog_object.h"
#include "features/devices/devices_controller.h"
#include "screenshot.h"

#include <QJsonObject>
#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::matchesReference;
using zeltavo::test::ScreenshotScene;

namespace {

// Compares three scenes of the devices page with their references in the light and dark modes of
// one theme. The controllers are filled directly through present() or presentLoadError(), with no
// server involved. The rows still pass through readDeviceRows, so their texts are made by the same
// code as in the app, and given() connects the objects a scene names to the catalog and
// controller.
class DevicesScreenshots : public ::testing::Test {
protected:
    // The names must match the objectName values in the scene's QML. The callback gets a pointer
    // to the fixture's catalog and may not outlive it.
    std::function<bool(QQuickItem*)> given(std::vector<const char*> names, QObject* screen,
                                           const char* popup = nullptr) {
        return zeltavo::test::viewsGiven(&catalog, std::move(names), screen, popup);
    }
    void expectBothModes(const ScreenshotScene& scene) {
        // EXPECT rather than ASSERT, so a mismatch in light does not keep the dark picture from
        // being compared.
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::light));
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::dark));
    }
    QList<DeviceRow> rows() const {
        const LocalClock clock = zeltavo::test::screenshotClock();
        const QDateTime now = clock.now();
        const auto at = [](const QDateTime& t) { return t.toUTC().toString(Qt::ISODateWithMs); };
        // Covers each form of the activity label: two minutes reads as just now, then hours, days,
        // a date for 90 days, and never for d5, which has no time. The linux entry shows the
        // unknown platform.
        const QList<QJsonObject> answer{
            {{"id", "d1"},
             {"platform", "macos"},
             {"last_seen_at", at(now.addSecs(-120))},
             {"is_current", true}},
            {{"id", "d2"}, {"platform", "ios"}, {"last_seen_at", at(now.addSecs(-5 * 3600))}},
            {{"id", "d3"}, {"platform", "android"}, {"last_seen_at", at(now.addDays(-3))}},
            {{"id", "d4"}, {"platform", "linux"}, {"last_seen_at", at(now.addDays(-90))}},
            {{"id", "d5"}, {"platform", "ios"}},
        };
        return readDeviceRows(answer, zeltavo::test::screenshotCatalog(), clock);
    }

    CatalogObject catalog{lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")))};
};

TEST_F(DevicesScreenshots, ListedUnlinkingAndFailed) {
    DevicesController listed;
    listed.present(rows());
    expectBothModes({"devices_listed", R"(DevicesScreen { objectName: "page"; width: 344; height: 624 })",
                     QSize(360, 640), given({"page"}, &listed)});

    // The sheet is placed in the QML itself, so its platform label is written out here instead of
    // coming from a row.
    expectBothModes({"devices_unlink_sheet", R"(Item {
            width: 344; height: 624
            DevicesScreen { objectName: "page"; anchors.fill: parent }
            DevicesRevokeSheet { objectName: "sheet"; platformLabel: "iPhone" }
        })",
                     QSize(360, 640), given({"page", "sheet"}, &listed, "sheet")});

    // A new controller, so that the error is drawn without rows; listed already holds five.
    DevicesController failed;
    failed.presentLoadError();
    expectBothModes({"devices_load_error", R"(DevicesScreen { objectName: "page"; width: 344; height: 624 })",
                     QSize(360, 640), given({"page"}, &failed)});
}

} // namespace
