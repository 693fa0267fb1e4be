// The scroll overlay over a real bottom-up ListView in a window: the visible range as the list
// moves, the thumb's size and place, the idle timer, dragging the thumb to the oldest row, the
// jump button back to the newest, the quote jump and the date bubble.

#include "core/l10n/catalog_object.h"
#include "core/theme/z_theme.h"
#include "features/conversation/scroll_overlay_controller.h"
#include "features/shell/app.h"
#include "run_task.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace zeltavo;
using zeltavo::test::waitUntil;

namespace {

AppLocalizations english() {
    return lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
}

// "Now": Saturday 14 March 2026, 10:30 UTC, in UTC.
const QDateTime now(QDate(2026, 3, 14), QTime(10, 30), QTimeZone::utc());

// One-shot timers the test fires by hand; dropping one cancels it.
class ManualTimers {
public:
    ScrollOverlayController::StartTimer starter() {
        return
            [this](std::chrono::milliseconds delay, std::function<void()> fire) -> std::unique_ptr<QObject> {
                auto timer = std::make_unique<QObject>();
                _timers.push_back({timer.get(), delay, std::move(fire)});
                QObject::connect(timer.get(), &QObject::destroyed, [this, key = timer.get()] {
                    std::erase_if(_timers, [key](const Pending& p) { return p.key == key; });
                });
                return timer;
            };
    }
    int pending() const { return int(_timers.size()); }
    std::chrono::milliseconds lastDelay() const {
        return _timers.empty() ? std::chrono::milliseconds{} : _timers.back().delay;
    }
    // Fires every timer still running.
    void elapse() {
        std::vector<std::function<void()>> due;
        for (const Pending& p : _timers)
            due.push_back(p.fire);
        for (const auto& fire : due)
            fire();
    }

private:
    struct Pending {
        QObject* key;
        std::chrono::milliseconds delay;
        std::function<void()> fire;
    };
    std::vector<Pending> _timers;
};

// Rows as the room's list gives them: item 0 the newest; a row's time and sequence (none for the
// first `pending` rows, which are not yet sent).
struct Rows {
    int count = 300;
    int pending = 0;
    // Hours between rows, going back from `newest`.
    int hoursApart = 1;
    QDateTime newest = now.addSecs(-600);
};

class ScrollOverlayUiTest : public ::testing::Test {
protected:
    ScrollOverlayUiTest() {
        static const bool styled = [] {
            QQuickStyle::setStyle(QStringLiteral("Material"));
            return registerAppFonts();
        }();
        EXPECT_TRUE(styled);
        App::prepareEngine(*view.engine());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        model.setItemRoleNames(
            {{Qt::DisplayRole, "title"}, {Qt::UserRole, "time"}, {Qt::UserRole + 1, "seq"}});
        overlay.setHooks({LocalClock{QTimeZone::utc(), [] { return now; }}, timers.starter()});
    }

    void fill(const Rows& rows) {
        model.clear();
        for (int i = 0; i < rows.count; ++i) {
            auto* item = new QStandardItem(QStringLiteral("row %1").arg(i));
            item->setData(rows.newest.addSecs(-3600LL * rows.hoursApart * i), Qt::UserRole);
            if (i >= rows.pending)
                item->setData(qint64(10000 - i), Qt::UserRole + 1); // the sequence falls going up
            model.appendRow(item);
        }
    }

    // A window of `height` with a list of rows 40 high, and the overlay over it.
    bool load(const Rows& rows, int height = 600, int margins = 0) {
        scene.reset();
        fill(rows);
        component = std::make_unique<QQmlComponent>(view.engine());
        component->setData(R"(import QtQuick
import Zeltavo
Item {
    id: scene
    property QtObject catalog: null
    property QtObject rows: null
    property ScrollOverlayController state: null
    property int margins: 0
    ListView {
        id: list
        objectName: "list"
        anchors.fill: parent
        verticalLayoutDirection: ListView.BottomToTop
        boundsBehavior: Flickable.StopAtBounds
        topMargin: scene.margins
        bottomMargin: scene.margins
        model: scene.rows
        delegate: Rectangle {
            width: ListView.view.width
            height: 40
            color: index % 2 ? "#eeeeee" : "#dddddd"
            Text { anchors.centerIn: parent; text: model.title }
        }
    }
    RoomScrollOverlay {
        objectName: "overlay"
        anchors.fill: list
        list: list
        catalog: scene.catalog
        controller: scene.state
    }
})",
                           QUrl(QStringLiteral("qrc:/probe/OverlayScene.qml")));
        QObject* object = component->isReady()
                              ? component->createWithInitialProperties(
                                    {{QStringLiteral("catalog"), QVariant::fromValue<QObject*>(&catalog)},
                                     {QStringLiteral("rows"), QVariant::fromValue<QObject*>(&model)},
                                     {QStringLiteral("state"), QVariant::fromValue<QObject*>(&overlay)},
                                     {QStringLiteral("margins"), margins}})
                              : nullptr;
        QStringList errors;
        for (const QQmlError& e : component->errors())
            errors << e.toString();
        EXPECT_NE(object, nullptr) << errors.join(QLatin1Char('\n')).toStdString();
        if (!object)
            return false;
        scene.reset(object);
        view.setContent(QUrl(), component.get(), object);
        view.resize(360, height);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            return false;
        list = find("list");
        return list && waitUntil([&] { return list->height() == height && overlay.firstVisible() == 0; });
    }

    static QQuickItem* search(QQuickItem* from, const QString& name) {
        if (!from)
            return nullptr;
        if (from->objectName() == name)
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = search(child, name))
                return found;
        return nullptr;
    }
    QQuickItem* find(const char* name) {
        QQuickItem* found = search(view.rootObject(), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // An item made only while it shows is hidden when it is not there at all.
    bool shown(const char* name) {
        QQuickItem* item = search(view.rootObject(), QString::fromLatin1(name));
        return item && item->isVisible();
    }

    double contentY() const { return list->property("contentY").toDouble(); }
    bool moving() const { return list->property("moving").toBool(); }

    // A finger dragging the list by dy (down: older rows come into view), then lifted still.
    void dragList(int dy) {
        const QPoint start(180, dy > 0 ? 100 : view.height() - 100);
        QTest::mousePress(&view, Qt::LeftButton, {}, start);
        const int steps = 12;
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(&view, start + QPoint(0, dy * i / steps), 16);
        // Held still before lifting (the delay is also the event's time stamp): no flick.
        QTest::mouseRelease(&view, Qt::LeftButton, {}, start + QPoint(0, dy), 300);
        EXPECT_TRUE(waitUntil([&] { return !moving(); }));
    }

    // A finger on the thumb dragged to the overlay's y.
    void dragThumbTo(double y) {
        QQuickItem* thumb = find("scrollThumb");
        ASSERT_NE(thumb, nullptr);
        ASSERT_TRUE(thumb->isVisible());
        const QPointF grip = thumb->mapToScene(QPointF(thumb->width() / 2, thumb->height() / 2));
        const double dy = y - grip.y();
        QTest::mousePress(&view, Qt::LeftButton, {}, grip.toPoint());
        const int steps = 10;
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(&view, QPointF(grip.x(), grip.y() + dy * i / steps).toPoint(), 16);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPointF(grip.x(), grip.y() + dy).toPoint());
    }

    // Where an item's bottom edge lies above the list's bottom edge, as a fraction of its height.
    double bottomAboveFraction(int index) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
        if (!item)
            return -1;
        const double bottom = item->y() + item->height() - contentY();
        return (list->height() - bottom) / list->height();
    }

    CatalogObject catalog{english()};
    QStandardItemModel model;
    ManualTimers timers;
    ScrollOverlayController overlay;
    QQuickView view;
    std::unique_ptr<QQmlComponent> component;
    std::unique_ptr<QObject> scene; // the view does not delete a replaced root
    QQuickItem* list = nullptr;
};

} // namespace

TEST_F(ScrollOverlayUiTest, ThumbFollowsTheListAndHidesAfterTheIdleDelay) {
    ASSERT_TRUE(load({}));
    // 15 rows of 40 in 600 pixels; still, so no thumb and no jump button at the bottom.
    EXPECT_EQ(overlay.firstVisible(), 0);
    EXPECT_EQ(overlay.lastVisible(), 14);
    EXPECT_FALSE(shown("scrollThumb"));
    EXPECT_FALSE(shown("jumpToLatestButton"));
    EXPECT_FALSE(overlay.scrolling());

    dragList(200); // five rows, less the drag threshold
    EXPECT_GT(overlay.firstVisible(), 0);
    EXPECT_EQ(overlay.lastVisible() - overlay.firstVisible(), 15); // rows cut at both edges
    ASSERT_TRUE(overlay.scrolling());
    EXPECT_EQ(timers.pending(), 1); // each movement restarted the one idle timer
    EXPECT_EQ(timers.lastDelay(), ScrollOverlayController::idleDelay);
    QQuickItem* thumb = find("scrollThumb");
    EXPECT_TRUE(thumb->isVisible());
    // 16 of 300 rows: 32 pixels, raised to 36; its top at (1 - (last + 1)/300) x 600.
    EXPECT_DOUBLE_EQ(thumb->height(), 36);
    EXPECT_DOUBLE_EQ(thumb->y(), (1 - (overlay.lastVisible() + 1) / 300.0) * 600);
    EXPECT_DOUBLE_EQ(thumb->x() + thumb->width(), 360);
    EXPECT_TRUE(shown("jumpToLatestButton"));

    timers.elapse();
    EXPECT_FALSE(overlay.scrolling());
    EXPECT_FALSE(shown("scrollThumb"));
    EXPECT_TRUE(shown("jumpToLatestButton")); // the newest row is still off screen

    // A list laid out anew under a still viewport is no scrolling: rows arriving at the top.
    const double y = contentY();
    auto* older = new QStandardItem(QStringLiteral("older"));
    older->setData(now.addDays(-30), Qt::UserRole);
    model.appendRow(older);
    QTest::qWait(50);
    EXPECT_DOUBLE_EQ(contentY(), y);
    EXPECT_FALSE(overlay.scrolling());
    EXPECT_FALSE(shown("scrollThumb"));
}

TEST_F(ScrollOverlayUiTest, ThumbDraggedToTheTopShowsTheOldestRowAndTheJumpButtonReturns) {
    ASSERT_TRUE(load({}));
    dragList(120);
    ASSERT_TRUE(shown("scrollThumb"));

    dragThumbTo(0);
    ASSERT_TRUE(waitUntil([&] { return overlay.lastVisible() == 299; }));
    EXPECT_EQ(overlay.firstVisible(), 285);
    EXPECT_FALSE(overlay.dragging()); // released
    EXPECT_DOUBLE_EQ(find("scrollThumb")->y(), 0);
    // The bubble tells the oldest row's date, 299 hours before the newest.
    EXPECT_TRUE(shown("scrollDateBubble"));
    EXPECT_EQ(find("scrollDateBubbleText")->property("text").toString(),
              formatWeekdayDate(now.addSecs(-600 - 3600LL * 299), catalog.catalog(), {QTimeZone::utc()}));

    // A quarter down the track: round(0.75 x 299) sits at the bottom edge.
    dragThumbTo(36 / 2.0 + 564 / 4.0);
    ASSERT_TRUE(waitUntil([&] { return overlay.firstVisible() == 224; })) << overlay.firstVisible();
    EXPECT_NEAR(bottomAboveFraction(224), 0, 1e-9);

    ASSERT_TRUE(shown("jumpToLatestButton"));
    QQuickItem* jump = find("jumpToLatestButton");
    const QPointF centre = jump->mapToScene(QPointF(20, 20));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    ASSERT_TRUE(waitUntil([&] { return std::abs(bottomAboveFraction(0)) < 1e-9; }));
    EXPECT_EQ(overlay.firstVisible(), 0);
    EXPECT_FALSE(shown("jumpToLatestButton"));
}

TEST_F(ScrollOverlayUiTest, QuoteJumpPutsTheRowAtFortyPercentOrDoesNothing) {
    // Without and with 8-pixel margins at the list's ends, which the list's bounds include.
    for (const int margin : {0, 8}) {
        SCOPED_TRACE(margin);
        const double m = margin / 600.0;
        const struct {
            const char* what;
            qint64 seq;
            bool moves;
            int index;
            double fraction;
        } cases[] = {
            {"a row far up, from afar", 10000 - 200, true, 200, 0.4},
            {"a row on screen", 10000 - 10, true, 10, 0.4},
            // Row 3 cannot come down to 40 %: the list stops at its bottom bound.
            {"a row near the bottom", 10000 - 3, true, 3, 0.2 + m},
            // The oldest row stays at the top: the list stops at its top bound.
            {"the oldest row", 10000 - 299, true, 299, 1 - 40 / 600.0 - m},
            {"a sequence that is not loaded", 42, false, 0, 0},
            {"a pending row has no sequence", 10000, false, 0, 0},
        };
        ASSERT_TRUE(load({.pending = 1}, 600, margin));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            overlay.scrollToLatest();
            // The newest row rests above the bottom margin.
            ASSERT_TRUE(waitUntil([&] { return std::abs(bottomAboveFraction(0) - m) < 1e-9; }))
                << bottomAboveFraction(0);
            const double before = contentY();
            EXPECT_EQ(overlay.jumpToSeq(c.seq), c.moves);
            if (!c.moves) {
                QTest::qWait(20);
                EXPECT_DOUBLE_EQ(contentY(), before);
                continue;
            }
            ASSERT_TRUE(waitUntil([&] { return std::abs(bottomAboveFraction(c.index) - c.fraction) < 1e-6; }))
                << bottomAboveFraction(c.index);
            // The overlay shows the movement.
            EXPECT_TRUE(overlay.scrolling());
        }
    }
}

TEST_F(ScrollOverlayUiTest, DateBubbleFollowsTheTopRowAndTheTodayRule) {
    // Today's conversation, a row every 10 minutes going back: the rows above 63 are yesterday's.
    ASSERT_TRUE(load({.count = 120, .hoursApart = 0}));
    for (int i = 0; i < 120; ++i)
        model.setData(model.index(i, 0), now.addSecs(-60 - 600LL * i), Qt::UserRole);

    overlay.markScrolling();
    EXPECT_TRUE(shown("scrollThumb"));
    EXPECT_FALSE(shown("scrollDateBubble")); // at the bottom of today's conversation

    dragList(100); // item 0 leaves the screen: the bubble at once
    ASSERT_GT(overlay.firstVisible(), 0);
    ASSERT_TRUE(shown("scrollDateBubble"));
    EXPECT_EQ(find("scrollDateBubbleText")->property("text").toString(), QStringLiteral("Sat, 3/14"));
    QQuickItem* bubble = find("scrollDateBubble");
    QQuickItem* thumb = find("scrollThumb");
    EXPECT_DOUBLE_EQ(bubble->y(), std::clamp(thumb->y() + thumb->height() / 2 - 14, 8.0, 600 - 36.0));
    EXPECT_DOUBLE_EQ(bubble->x() + bubble->width(), 360 - 24);

    dragList(-400); // back to the bottom: no bubble, the thumb until the idle delay
    ASSERT_EQ(overlay.firstVisible(), 0);
    EXPECT_FALSE(shown("scrollDateBubble"));
    EXPECT_TRUE(shown("scrollThumb"));
    timers.elapse();
    EXPECT_FALSE(shown("scrollThumb"));

    // Up to yesterday's rows: the topmost row's date.
    overlay.jumpToFraction(1 - 60.0 / 119);
    ASSERT_EQ(overlay.firstVisible(), 60);
    ASSERT_GE(overlay.lastVisible(), 63);
    EXPECT_EQ(find("scrollDateBubbleText")->property("text").toString(), QStringLiteral("Fri, 3/13"));
}

TEST_F(ScrollOverlayUiTest, ShortListsAndLowAreasShowNothing) {
    const struct {
        const char* what;
        int rows;
        int height;
        int bottomRow; // the row jumped to the bottom edge
        bool thumb;
        bool jump;
    } cases[] = {
        {"every row on screen", 5, 600, 0, false, false},
        {"a 40-pixel list scrolled up: not even the jump button", 300, 40, 3, false, false},
        {"a 44-pixel list scrolled up", 300, 44, 3, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(load({.count = c.rows}, c.height));
        overlay.jumpToFraction(1 - double(c.bottomRow) / (c.rows - 1));
        ASSERT_TRUE(waitUntil([&] { return overlay.firstVisible() == c.bottomRow; }));
        overlay.markScrolling();
        EXPECT_TRUE(overlay.scrolling());
        EXPECT_EQ(shown("scrollThumb"), c.thumb);
        EXPECT_EQ(shown("scrollDateBubble"), c.thumb);
        EXPECT_EQ(shown("jumpToLatestButton"), c.jump);
    }
}
