// The scroll overlay drawn in every theme and mode: a list scrolled up with its thumb, the date
// bubble beside it and the jump button.

#include "features/conversation/scroll_overlay_controller.h"
#include "screenshot.h"

#include <QQuickItem>
#include <QStandardItemModel>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::matchesReferenceInEveryTheme;
using zeltavo::test::ScreenshotScene;

TEST(ScrollOverlayScreenshots, ThumbDateBubbleAndJumpButton) {
    QStandardItemModel rows;
    rows.setItemRoleNames({{Qt::DisplayRole, "title"}, {Qt::UserRole, "time"}, {Qt::UserRole + 1, "seq"}});
    const QDateTime now = zeltavo::test::screenshotClock().now();
    for (int i = 0; i < 200; ++i) {
        auto* row = new QStandardItem(QStringLiteral("Message %1").arg(200 - i));
        row->setData(now.addSecs(-3LL * 3600 * i), Qt::UserRole);
        row->setData(qint64(200 - i), Qt::UserRole + 1);
        rows.appendRow(row);
    }
    ScrollOverlayController overlay;
    // The idle timer never ends here: the thumb stays.
    overlay.setHooks({zeltavo::test::screenshotClock(), [](std::chrono::milliseconds, std::function<void()>) {
                          return std::make_unique<QObject>();
                      }});
    const int bottomRow = 40;

    const ScreenshotScene scene{
        "scroll_overlay_thumb_bubble",
        R"(Item {
            id: scene
            readonly property QtObject english: catalog
            width: 320
            height: 400
            ListView {
                id: list
                anchors.fill: parent
                verticalLayoutDirection: ListView.BottomToTop
                interactive: false
                model: rows
                delegate: Item {
                    width: ListView.view.width
                    height: 40
                    Text {
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: model.title
                        color: ZTheme.zc.text
                        font: ZTheme.bodyMedium
                    }
                }
            }
            RoomScrollOverlay { anchors.fill: list; list: list; catalog: scene.english; controller: overlayState }
        })",
        QSize(336, 416),
        // Each drawing is a new list: move it up and mark it scrolling once it is laid out.
        [&](QQuickItem*) {
            if (overlay.firstVisible() != bottomRow) {
                overlay.jumpToFraction(1 - double(bottomRow) / (rows.rowCount() - 1));
                overlay.markScrolling();
                return false;
            }
            return overlay.thumbShown() && overlay.bubbleShown() && overlay.jumpShown();
        },
        {{"rows", QVariant::fromValue<QObject*>(&rows)},
         {"overlayState", QVariant::fromValue<QObject*>(&overlay)}}};
    EXPECT_TRUE(matchesReferenceInEveryTheme(scene));
}
