// Tooltips as a user with a mouse meets them: the hint of a button that opened a page goes with
// the page it belongs to, and takes no click meant for the page that covers it.
#include "features/rooms/rooms_rules.h"
#include "ui_driver.h"

#include <QDir>
#include <QPointF>
#include <QPointer>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <gtest/gtest.h>

#include <optional>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class TooltipFlows : public ::testing::Test {
protected:
    void startSignedIn() {
        const Session me = ui.storyAccount(QStringLiteral("Mina Park"));
        ui.storeSession(me);
        SettingsPreferences prefs(QDir(ui.folder()).filePath(QStringLiteral("preferences.ini")));
        prefs.setBool(pushPromptedKey, true);
        prefs.setBool(pushPromptedKnockKey, true);
        prefs.setString(QStringLiteral("app_locale"), QStringLiteral("en"));
        prefs.sync();
        ASSERT_TRUE(ui.start());
        ASSERT_TRUE(ui.waitForItem("roomsScreen"));
    }

    // The shared tooltip as the item's attached ToolTip sees it: shown or not, and the centre of
    // its text in the window.
    struct Tip {
        bool visible = false;
        QPointF centre;
    };
    std::optional<Tip> tipOf(QQuickItem* item) {
        if (!item)
            return std::nullopt;
        QQmlExpression read(qmlContext(item), item, QStringLiteral(R"((function(tip) {
            const text = tip.contentItem
            const at = text.mapToItem(null, text.width / 2, text.height / 2)
            return [tip.visible, at.x, at.y]
        })(ToolTip.toolTip))"));
        const QVariantList got = read.evaluate().toList();
        if (read.hasError() || got.size() != 3)
            return std::nullopt;
        return Tip{got[0].toBool(), QPointF(got[1].toReal(), got[2].toReal())};
    }

    UiDriver ui;
};

} // namespace

// The settings button's hint lies over the top of the screen it opens; once that screen is in
// front the hint is gone and a tap there reaches the profile header below it.
TEST_F(TooltipFlows, TheSettingsButtonsHintGoesWithTheRoomsScreen) {
    startSignedIn();
    ASSERT_TRUE(ui.hover("settingsButton"));
    const QPointer<QQuickItem> button = ui.find(QStringLiteral("settingsButton"));
    ASSERT_TRUE(ui.waitUntil([&] {
        const auto tip = tipOf(button);
        return tip && tip->visible;
    })) << "the hint does not show on hover";
    const QPoint under = tipOf(button)->centre.toPoint();

    ASSERT_TRUE(ui.click("settingsButton"));
    ASSERT_TRUE(ui.waitForItem("settingsScreen"));
    ASSERT_TRUE(ui.waitForProperty("stack", "busy", false));
    QQuickItem* header = ui.find(QStringLiteral("profileHeader"));
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(header->contains(header->mapFromScene(QPointF(under))))
        << "the profile header does not lie under the hint";

    const auto tip = tipOf(button);
    EXPECT_TRUE(!tip || !tip->visible) << "the hint outlives its page";
    ASSERT_TRUE(ui.clickAt(under));
    EXPECT_TRUE(ui.waitForProperty("profileSheet", "opened", true));
    EXPECT_TRUE(ui.noQmlWarnings());
}
