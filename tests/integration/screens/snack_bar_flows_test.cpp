// Where a snack bar shows: above whatever sheet is open, and on the rooms list above the new-chat
// button, never over it, however long its text.
#include "features/rooms/rooms_rules.h"
#include "features/shell/navigator.h"
#include "ui_driver.h"

#include "main_host_window.h"

#include <QColor>
#include <QQuickItem>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class SnackBarFlows : public ::testing::Test {
protected:
    QRectF sceneRect(const char* objectName) {
        QQuickItem* item = ui.find(QString::fromLatin1(objectName));
        return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
    }
    // The window shows the snack bar's own colour just inside its left edge: nothing lies over it.
    bool snackBarOnTop() {
        QQuickItem* snack = ui.find(QStringLiteral("snackBar"));
        if (!snack)
            return false;
        const QPoint at = snack->mapToScene(QPointF(6, snack->height() / 2)).toPoint();
        return ui.grab().pixelColor(at) == snack->property("color").value<QColor>();
    }

    UiDriver ui;
};

TEST_F(SnackBarFlows, ASnackBarShowsAboveTheNewChatButtonAndAboveAnOpenSheet) {
    const Session me = ui.storyAccount(QStringLiteral("Mina"));
    ui.server().createRoom(me.userId(), QStringLiteral("Lunch"));
    ui.storeSession(me);
    ui.answerNotificationPrompts();
    ASSERT_TRUE(ui.start());
    ASSERT_TRUE(ui.waitForItem("newChatButton"));

    // A text long enough to span the window's width.
    const QString words =
        QStringLiteral("Couldn't send the message. Please check your connection and try again.");
    for (const QString& text : {QStringLiteral("Copied"), words}) {
        SCOPED_TRACE(text.toStdString());
        ui.navigator()->showSnack(text);
        ASSERT_TRUE(ui.waitForProperty("snackBar", "text", text));
        ASSERT_TRUE(ui.waitForFrame());
        const QRectF snack = sceneRect("snackBar");
        const QRectF button = sceneRect("newChatButton");
        ASSERT_FALSE(button.isEmpty());
        EXPECT_FALSE(snack.intersects(button))
            << "snack bar bottom " << snack.bottom() << ", button top " << button.top();
        EXPECT_LT(snack.bottom(), button.top());
        EXPECT_TRUE(snackBarOnTop());
    }
    // The button still takes the tap; the sheet it opens lies under the next snack bar.
    ASSERT_TRUE(ui.click("newChatButton"));
    ASSERT_TRUE(ui.waitForProperty("roomsAddSheet", "opened", true));
    ASSERT_TRUE(ui.waitForFrame());
    ui.navigator()->showSnack(words);
    ASSERT_TRUE(ui.waitForFrame());
    EXPECT_TRUE(ui.waitUntil([&] { return snackBarOnTop(); }));
    // Just above the sheet's top edge: none of its rows lies under the snack bar.
    QObject* sheet = ui.findObject(QStringLiteral("roomsAddSheet"));
    ASSERT_TRUE(sheet);
    const qreal sheetTop = ui.window()->height() - sheet->property("height").toReal();
    EXPECT_LE(sceneRect("snackBar").bottom(), sheetTop);
    EXPECT_TRUE(ui.click("addCreateRow")) << "the sheet's rows take their taps";
    EXPECT_TRUE(ui.waitForProperty("createRoomSheet", "opened", true));
    EXPECT_TRUE(ui.noQmlWarnings());
}

} // namespace
