// The scroll overlay's rules over a bottom-up list: what is drawn for a visible range, the thumb's
// size and place, the date bubble with its today rule and clamp, the jump button, the drag's
// fractions and the visible range of laid-out items.

#include "features/conversation/scroll_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

// gtest looks for this function in the namespace of the argument's type. QString is in the global
// namespace, so this must be too and cannot move into the unnamed one below. With it a failed
// comparison prints readable text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace zeltavo;

namespace {

AppLocalizations english() {
    return lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
}

// "Now" is Saturday 14 March 2026, 10:30 UTC, in UTC.
const QDateTime now(QDate(2026, 3, 14), QTime(10, 30), QTimeZone::utc());
// The zone decides which day a message falls on, and the function supplies the instant that counts
// as now.
const LocalClock fixedClock{QTimeZone::utc(), [] { return now; }};
// 09:30 on the same day, so it is today in UTC.
const QDateTime today = now.addSecs(-3600);
// A Friday in UTC. The late hour is needed further down, where the same instant already falls on
// Saturday in a zone east of UTC.
const QDateTime lastWeek(QDate(2026, 3, 6), QTime(23, 10), QTimeZone::utc());

constexpr double inf = std::numeric_limits<double>::infinity();
// Comparisons with this value are false, so a plain test for a height below 44 would let it
// through. That is why it has a case of its own.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The defaults describe an overlay that is drawn but shows nothing, and a case names only what
// differs. Thumb height and top are named even where the thumb is hidden, because the geometry is
// worked out then as well. Designated initializers have to follow the order of the fields.
struct Expected {
    bool drawn = true;
    bool thumb = false;
    double thumbHeight = 0;
    double thumbTop = 0;
    bool bubble = false;
    double bubbleTop = 0;
    const char* bubbleText = "";
    bool jump = false;
};

struct Case {
    const char* what;
    ScrollOverlayInput in;
    Expected out;
};

// By default the list is scrolling, nothing is dragged and both dates lie in the last week. The
// rule about today therefore stays out of a case unless it passes its own dates. The arguments are
// in the order of the input's fields.
ScrollOverlayInput input(std::optional<VisibleRange> range, int count, double height, bool scrolling = true,
                         std::optional<double> drag = std::nullopt,
                         std::optional<QDateTime> newest = lastWeek,
                         std::optional<QDateTime> top = lastWeek) {
    return ScrollOverlayInput{range, count, height, scrolling, drag, newest, top};
}

} // namespace

// The thumb takes the visible share of the height, but at least 36: 10 of 40 items in 400 give
// 100, while 5 of 300 in 600 would give 10 and become 36. Its top is the share of items above the
// visible ones, held to the travel: items 10 to 19 of 40 leave half above, so 200; items 1 to 5 of
// 300 would give 588 and stop at 564. A drag replaces that share with its own fraction.
TEST(ScrollGeometry, overlayForRangesSizesAndDates) {
    // The bubble's top lies 14 above the thumb's middle and is held between 8 and the height less
    // 36: 200 + 50 - 14 gives 236, and a 36-pixel thumb at 0 would give 4 and becomes 8. The
    // bubble goes away when item 0 is visible, nothing is dragged and the newest message is from
    // today. The jump button needs only item 0 off screen, whether or not the list is scrolling.
    const Case cases[] = {
        {"no visible range: nothing, not even the jump button",
         input(std::nullopt, 300, 600),
         {.drawn = false}},
        {"no items", input(VisibleRange{3, 4}, 0, 600), {.drawn = false}},
        {"an area below 44 pixels shows nothing, jump button included",
         input(VisibleRange{40, 44}, 300, 43.9),
         {.drawn = false}},
        {"a height that is not finite", input(VisibleRange{40, 44}, 300, notANumber), {.drawn = false}},
        {"an infinite height", input(VisibleRange{40, 44}, 300, inf), {.drawn = false}},
        {"44 pixels are enough; the thumb fills them and the bubble stays 8 from the top",
         input(VisibleRange{40, 44}, 300, 44),
         {.thumb = true,
          .thumbHeight = 36,
          .thumbTop = 8,
          .bubble = true,
          .bubbleTop = 8,
          .bubbleText = "Fri, 3/6",
          .jump = true}},
        {"every item visible: no thumb or bubble while scrolling, no jump button at the bottom",
         input(VisibleRange{0, 9}, 10, 600),
         {.thumbHeight = 600, .thumbTop = 0}},
        {"300 items, 5 of them visible at the bottom: a 36-pixel thumb at the bottom",
         input(VisibleRange{0, 4}, 300, 600),
         {.thumb = true,
          .thumbHeight = 36,
          .thumbTop = 564,
          .bubble = true,
          .bubbleTop = 564,
          .bubbleText = "Fri, 3/6"}},
        {"the oldest item visible: the thumb at the top, the bubble clamped to 8",
         input(VisibleRange{295, 299}, 300, 600),
         {.thumb = true,
          .thumbHeight = 36,
          .thumbTop = 0,
          .bubble = true,
          .bubbleTop = 8,
          .bubbleText = "Fri, 3/6",
          .jump = true}},
        {"half the list visible: a thumb of half the height, in proportion",
         input(VisibleRange{10, 19}, 40, 400),
         {.thumb = true,
          .thumbHeight = 100,
          .thumbTop = 200,
          .bubble = true,
          .bubbleTop = 236,
          .bubbleText = "Fri, 3/6",
          .jump = true}},
        {"a range beyond the count: the thumb is at most the height",
         input(VisibleRange{0, 20}, 10, 300),
         {.thumbHeight = 300, .thumbTop = 0}},
        {"not scrolling: no thumb, yet the jump button while the newest is off screen",
         input(VisibleRange{10, 19}, 40, 400, false),
         {.thumbHeight = 100, .thumbTop = 200, .jump = true}},
        {"a drag shows the thumb without scrolling, at the drag's top",
         input(VisibleRange{10, 19}, 40, 400, false, 0.1),
         {.thumb = true,
          .thumbHeight = 100,
          .thumbTop = 40,
          .bubble = true,
          .bubbleTop = 76,
          .bubbleText = "Fri, 3/6",
          .jump = true}},
        {"a drag past the bottom stops at the travel",
         input(VisibleRange{10, 19}, 40, 400, true, 2.0),
         {.thumb = true,
          .thumbHeight = 100,
          .thumbTop = 300,
          .bubble = true,
          .bubbleTop = 336,
          .bubbleText = "Fri, 3/6",
          .jump = true}},
        {"a drag above the top stops at 0",
         input(VisibleRange{10, 19}, 40, 400, true, -0.5),
         {.thumb = true,
          .thumbHeight = 100,
          .thumbTop = 0,
          .bubble = true,
          .bubbleTop = 36,
          .bubbleText = "Fri, 3/6",
          .jump = true}},
        {"at the bottom of a conversation of today the bubble would repeat today: none",
         input(VisibleRange{0, 4}, 300, 600, true, std::nullopt, today, today),
         {.thumb = true, .thumbHeight = 36, .thumbTop = 564}},
        {"today's conversation scrolled up: the bubble as soon as item 0 is off screen",
         input(VisibleRange{1, 5}, 300, 600, true, std::nullopt, today, today),
         {.thumb = true,
          .thumbHeight = 36,
          .thumbTop = 564,
          .bubble = true,
          .bubbleTop = 564,
          .bubbleText = "Sat, 3/14",
          .jump = true}},
        {"a drag at the bottom of today's conversation shows the bubble",
         input(VisibleRange{0, 4}, 300, 600, true, 0.94, today, lastWeek),
         {.thumb = true,
          .thumbHeight = 36,
          .thumbTop = 564,
          .bubble = true,
          .bubbleTop = 564,
          .bubbleText = "Fri, 3/6"}},
        {"the bubble tells the topmost visible item's date",
         input(VisibleRange{0, 4}, 300, 600, true, std::nullopt, lastWeek, today),
         {.thumb = true,
          .thumbHeight = 36,
          .thumbTop = 564,
          .bubble = true,
          .bubbleTop = 564,
          .bubbleText = "Sat, 3/14"}},
        {"the topmost item without a date: no bubble",
         input(VisibleRange{10, 19}, 40, 400, true, std::nullopt, lastWeek, std::nullopt),
         {.thumb = true, .thumbHeight = 100, .thumbTop = 200, .jump = true}},
        {"an invalid date: no bubble",
         input(VisibleRange{10, 19}, 40, 400, true, std::nullopt, lastWeek, QDateTime()),
         {.thumb = true, .thumbHeight = 100, .thumbTop = 200, .jump = true}},
    };
    const AppLocalizations catalog = english();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScrollOverlayGeometry g = scrollOverlayGeometry(c.in, catalog, fixedClock);
        EXPECT_EQ(g.drawn, c.out.drawn);
        EXPECT_EQ(g.thumbShown, c.out.thumb);
        // An overlay that is not drawn must report 0 here, whatever height the case passed in.
        EXPECT_DOUBLE_EQ(g.thumbHeight, c.out.drawn ? c.out.thumbHeight : 0);
        EXPECT_DOUBLE_EQ(g.thumbTop, c.out.thumbTop);
        EXPECT_EQ(g.bubbleShown, c.out.bubble);
        EXPECT_DOUBLE_EQ(g.bubbleTop, c.out.bubbleTop);
        EXPECT_EQ(g.bubbleText, QString::fromUtf8(c.out.bubbleText));
        EXPECT_EQ(g.jumpShown, c.out.jump);
        // Limits that hold for each drawn case, whatever its expected numbers: the thumb fits the
        // area, and the travel is exactly the room it leaves.
        if (g.drawn) {
            EXPECT_GE(g.thumbHeight, std::min(36.0, c.in.height));
            EXPECT_LE(g.thumbHeight, c.in.height);
            EXPECT_DOUBLE_EQ(g.travel, c.in.height - g.thumbHeight);
        }
        // In an area of 44 pixels both limits are 8, since 44 - 36 is 8, and the bubble has one
        // possible place.
        if (g.bubbleShown) {
            EXPECT_GE(g.bubbleTop, 8);
            EXPECT_LE(g.bubbleTop, std::max(c.in.height - 36, 8.0));
        }
    }
}

TEST(ScrollGeometry, bubbleDateInTheCatalogsDateLocaleAndLocalDay) {
    // 23:10 UTC on the 6th is already the 7th in Seoul.
    const QTimeZone seoul("Asia/Seoul");
    // Without data for this zone the test ends here, before the dates below could fail for a
    // reason that has nothing to do with the overlay.
    ASSERT_TRUE(seoul.isValid());
    const LocalClock inSeoul{seoul, [] { return now; }};
    // Uses the default dates, so the bubble shows the instant of 23:10 UTC on Friday the 6th in
    // both checks below.
    const ScrollOverlayInput in = input(VisibleRange{10, 19}, 40, 400);
    // Seoul is nine hours ahead, which makes it 08:10 on Saturday the 7th.
    EXPECT_EQ(scrollOverlayGeometry(in, english(), inSeoul).bubbleText, QStringLiteral("Sat, 3/7"));
    // The clock is back in UTC, so the day is the 6th again and only the catalog changes the
    // weekday's name and the order of day and month.
    const AppLocalizations french = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("fr")));
    EXPECT_EQ(scrollOverlayGeometry(in, french, fixedClock).bubbleText, QStringLiteral("ven. 06/03"));

    // Today is the local day: at 00:30 in Seoul, a message of 00:10 is from today; one of 15:30
    // the day before is not, though it is in UTC.
    const QDateTime lateNow(QDate(2026, 3, 14), QTime(15, 30), QTimeZone::utc()); // 00:30 on the 15th
    const QDateTime evening(QDate(2026, 3, 14), QTime(15, 10), QTimeZone::utc()); // 00:10 on the 15th
    // The lambda keeps its own copy of the instant. This clock and the next share it and differ in
    // the zone alone.
    const LocalClock lateInSeoul{seoul, [lateNow] { return lateNow; }};
    const LocalClock lateInUtc{QTimeZone::utc(), [lateNow] { return lateNow; }};
    // Item 0 is visible and nothing is dragged, so the rule about today alone decides whether the
    // bubble shows.
    const ScrollOverlayInput bottom =
        input(VisibleRange{0, 4}, 300, 600, true, std::nullopt, evening, evening);
    EXPECT_FALSE(scrollOverlayGeometry(bottom, english(), lateInSeoul).bubbleShown);
    // The newest message is from 06:30 UTC, 15:30 on the 14th in Seoul. There it is already the
    // 15th, so the message is not from today and the bubble shows; in UTC both are on the 14th and
    // it stays hidden.
    const ScrollOverlayInput earlier =
        input(VisibleRange{0, 4}, 300, 600, true, std::nullopt, now.addSecs(-4 * 3600), evening);
    EXPECT_TRUE(scrollOverlayGeometry(earlier, english(), lateInSeoul).bubbleShown);
    EXPECT_FALSE(scrollOverlayGeometry(earlier, english(), lateInUtc).bubbleShown);
}

// A step adds dy divided by the height and holds the result between 0 and travel / height: 60 /
// 600 is 0.1, and 0.9 + 300 / 600 stops at 564 / 600, which is 0.94. The track fraction rescales
// this to the travel, so the lowest place the thumb can reach becomes 1: 0.47 * 600 / 564 is 0.5.
TEST(ScrollGeometry, dragFractionsAndTheItemUnderTheThumb) {
    // 600 high, a 36-pixel thumb: 564 of travel.
    const struct {
        const char* what;
        // from and fraction are parts of the area's height, dy is in pixels and track is a part of
        // the travel.
        double from, dy;
        double fraction, track;
    } steps[] = {
        {"down by 60 from the top", 0, 60, 0.1, 0.1 / 0.94},
        {"past the bottom: held at the travel", 0.9, 300, 0.94, 1},
        {"above the top: held at 0", 0.05, -100, 0, 0},
        {"no movement", 0.47, 0, 0.47, 0.5},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const double f = dragStepFraction(s.from, s.dy, 600, 564);
        // The values come from divisions and need not be exact in binary, hence the small
        // tolerance.
        EXPECT_NEAR(f, s.fraction, 1e-12);
        EXPECT_NEAR(dragTrackFraction(f, 600, 564), s.track, 1e-12);
    }
    // A thumb as high as the area cannot move: the fraction stays 0 instead of dividing by zero.
    EXPECT_DOUBLE_EQ(dragStepFraction(0, 50, 300, 0), 0);
    // With no travel there is nothing to divide by, and the track fraction is 0 as well.
    EXPECT_DOUBLE_EQ(dragTrackFraction(0, 300, 0), 0);

    // The index is (1 - track) * (count - 1), rounded, because index 0 is the newest item and sits
    // at the bottom. For 0.5 and 300 items that is 149.5, so 150; for 301 items it is exactly 150.
    // Tracks outside 0 to 1 are held to the ends, and one that is not a number counts as the top.
    const struct {
        double track;
        int count;
        int index;
    } targets[] = {
        {0, 300, 299},                     // top of the track: the oldest loaded item
        {1, 300, 0},                       // bottom: the newest
        {0.5, 300, 150},                   // 149.5 rounds away from zero
        {0.5, 301, 150}, {-0.2, 300, 299}, // held to the list
        {1.7, 300, 0},   {0.3, 1, 0},      {notANumber, 300, 299}, {0.5, 0, -1}, // no items: no target
    };
    for (const auto& t : targets)
        EXPECT_EQ(dragTargetIndex(t.track, t.count), t.index) << t.track << " of " << t.count;
}

TEST(ScrollGeometry, visibleRangeIsTheItemsOverlappingTheViewport) {
    const struct {
        const char* what;
        // Each entry holds an item's index and its two edges. The order of the entries does not
        // matter, because the result is the lowest and the highest index among the visible ones.
        std::vector<ItemEdges> items;
        std::optional<VisibleRange> range;
    } cases[] = {
        {"nothing laid out", {}, std::nullopt},
        {"items in the cache above and below only",
         {{0, -0.3, -0.1}, {1, -0.1, 0.0}, {5, 1.0, 1.2}},
         std::nullopt},
        {"partly visible items count at both ends",
         {{2, -0.05, 0.2}, {3, 0.2, 0.6}, {4, 0.6, 1.01}, {5, 1.01, 1.3}},
         VisibleRange{2, 4}},
        {"an item exactly at the top edge does not",
         {{0, 0.0, 0.5}, {1, 0.5, 1.0}, {2, 1.0, 1.4}},
         VisibleRange{0, 1}},
        {"one item taller than the viewport", {{7, -0.5, 1.5}}, VisibleRange{7, 7}},
        {"in any order", {{9, 0.5, 0.9}, {8, 0.1, 0.5}, {10, 0.9, 1.2}}, VisibleRange{8, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<VisibleRange> range = visibleRangeOf(c.items);
        // Has to be an ASSERT: past this line both ranges are present or both are missing, so
        // checking one of them is enough before reading the two.
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (range) {
            EXPECT_EQ(range->first, c.range->first);
            EXPECT_EQ(range->last, c.range->last);
        }
    }
}
