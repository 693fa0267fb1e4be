// The settings screen's about rows in the app as the program starts it: the version row shows the
// project's version.
#include "features/rooms/rooms_rules.h"
#include "ui_driver.h"

#include <QDir>
#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

TEST(SettingsAboutFlows, TheVersionRowShowsTheProjectsVersion) {
    UiDriver ui;
    ui.storeSession(ui.storyAccount(QStringLiteral("Mina Park")));
    ui.answerNotificationPrompts();
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.click("settingsButton"));
    ASSERT_TRUE(ui.waitForItem("settingsScreen"));

    QQuickItem* row = ui.find(QStringLiteral("versionRow"));
    ASSERT_NE(row, nullptr);
    auto* value = row->findChild<QQuickItem*>(QStringLiteral("rowValue"));
    ASSERT_NE(value, nullptr);
    // The screen shows its rows once it has read the settings.
    EXPECT_TRUE(ui.waitUntil([&] { return value->isVisible(); }));
    EXPECT_EQ(value->property("text").toString(), QStringLiteral(ZELTAVO_PROJECT_VERSION));
    EXPECT_FALSE(value->property("truncated").toBool());
    EXPECT_TRUE(ui.noQmlWarnings());
}
