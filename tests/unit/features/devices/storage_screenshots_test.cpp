/*
 * Draws the storage page once with nothing stored and once with three entries, and compares both
 * with their references. A StorageController gets its rooms, own user and catalog from stub hooks,
 * and its byte counts straight from present(). Since reload() is not used, the hooks for
 * measuring, asking and clearing are left unset.
 */
#include "core/l10n/catalog_object.h"
#include "features/devices/storage_controller.h"
#include "screenshot.h"

#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::matchesReference;
using zeltavo::test::ScreenshotScene;

namespace {

Room room(const char* id, const char* name) {
    Room r;
    r.id = QString::fromLatin1(id);
    r.name = QString::fromLatin1(name);
    return r;
}

// The storage screen on fixed figures, with the English catalog, in light and dark.
class StorageScreenshots : public ::testing::Test {
protected:
    StorageController::Hooks hooks() {
        StorageController::Hooks h;
        h.rooms = [] {
            return QList<Room>{room("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "Weekend trip"),
                               room("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "Book club")};
        };
        h.ownUserId = [] { return std::optional<QString>(QStringLiteral("me")); };
        // Hands out a pointer to the fixture's member, which outlives the controllers made inside
        // the test body.
        h.catalog = [this] { return &english; };
        return h;
    }
    void expectBothModes(const ScreenshotScene& scene) {
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::light));
        EXPECT_TRUE(matchesReference(scene, ZThemeId::quietTeal, Brightness::dark));
    }
    // Two catalogs for two users: this one is for the texts the controller builds, the object
    // below is what the QML binds to.
    AppLocalizations english = zeltavo::test::screenshotCatalog();
    CatalogObject catalogObject{zeltavo::test::screenshotCatalog()};
};

// The names storage and englishCatalog are resolved from the list at the end of each scene, so
// renaming one means changing both places.
const char* const screenQml =
    R"(StorageScreen { width: 360; height: 480; screen: storage; catalog: englishCatalog })";

} // namespace

TEST_F(StorageScreenshots, EmptyAndListed) {
    StorageController empty(hooks());
    empty.present({}, {});
    // The fourth field stays empty because the page gets its objects by name from the last one.
    // That list holds plain pointers, so the controller must live until the comparison is done.
    expectBothModes({"storage_empty",
                     screenQml,
                     QSize(376, 496),
                     {},
                     {{"storage", QVariant::fromValue<QObject*>(&empty)},
                      {"englishCatalog", QVariant::fromValue<QObject*>(&catalogObject)}}});

    StorageController listed(hooks());
    // The third id is not among the hook's rooms, so it appears under the label for a left room.
    // Rows are sorted by size, which puts its 2,400,000 bytes between the other two.
    listed.present({{QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"), 48'500'000},
                    {QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"), 730'000},
                    {QStringLiteral("dddddddd-dddd-4ddd-8ddd-dddddddddddd"), 2'400'000}},
                   {});
    expectBothModes({"storage_listed",
                     screenQml,
                     QSize(376, 496),
                     {},
                     {{"storage", QVariant::fromValue<QObject*>(&listed)},
                      {"englishCatalog", QVariant::fromValue<QObject*>(&catalogObject)}}});
}
