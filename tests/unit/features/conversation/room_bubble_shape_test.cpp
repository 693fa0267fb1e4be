#include "features/conversation/room_bubble_shape.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zeltavo;

namespace {

bool near(QPointF a, QPointF b) {
    return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9;
}

} // namespace

// The bubble's outline: each corner's arc runs from one side to the next with its own radius, a
// radius is kept within half of the shorter side, and 0 is a sharp corner. Its size never
// depends on the bubble's height.
TEST(BubbleOutline, CornersHaveTheirOwnRadiiWithinTheRect) {
    const struct {
        const char* what;
        QRectF rect;
        BubbleCorners corners;
        // The ends of each corner's arc, clockwise from the top-left's left end.
        QPointF ends[8];
    } cases[] = {
        {"another's bubble, tail at the bottom left",
         QRectF(0, 0, 200, 60),
         {18, 18, 5, 18},
         {{0, 18}, {18, 0}, {182, 0}, {200, 18}, {200, 42}, {182, 60}, {5, 60}, {0, 55}}},
        {"an own continuation, both right corners tight",
         QRectF(10, 20, 100, 40),
         {18, 5, 18, 5},
         {{10, 38}, {28, 20}, {105, 20}, {110, 25}, {110, 55}, {105, 60}, {28, 60}, {10, 42}}},
        {"radii above half the height are kept to it",
         QRectF(0, 0, 100, 20),
         {18, 18, 18, 18},
         {{0, 10}, {10, 0}, {90, 0}, {100, 10}, {100, 10}, {90, 20}, {10, 20}, {0, 10}}},
        {"a sharp corner",
         QRectF(0, 0, 50, 50),
         {0, 18, 18, 18},
         {{0, 0}, {0, 0}, {32, 0}, {50, 18}, {50, 32}, {32, 50}, {18, 50}, {0, 32}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<QPointF> points = bubbleOutline(c.rect, c.corners, 8);
        ASSERT_EQ(points.size(), 4 * 9);
        for (int corner = 0; corner < 4; ++corner) {
            EXPECT_TRUE(near(points.at(corner * 9), c.ends[corner * 2])) << corner;
            EXPECT_TRUE(near(points.at(corner * 9 + 8), c.ends[corner * 2 + 1])) << corner;
        }
        for (const QPointF& p : points) {
            EXPECT_GE(p.x(), c.rect.left() - 1e-9);
            EXPECT_LE(p.x(), c.rect.right() + 1e-9);
            EXPECT_GE(p.y(), c.rect.top() - 1e-9);
            EXPECT_LE(p.y(), c.rect.bottom() + 1e-9);
        }
    }
    // A very long bubble has an outline of the same few points as a short one.
    EXPECT_EQ(bubbleOutline(QRectF(0, 0, 300, 2'000'000), {}, 8).size(), 36);
}
