// SVG path data read into outlines: every command, implicit repeats, relative forms, arcs, and
// malformed data.

#include "features/shared/svg_path.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <cmath>

using namespace zeltavo;

namespace {

// Tests svgPath in three ways: exact outlines for valid data, sampled points for arcs, and no
// elements for bad data. In the exact tests a data string is parsed, `described` walks the
// resulting elements and `number` prints their coordinates, so a whole outline is compared as one
// line of text. Arcs are measured against the ellipse they should lie on instead, which leaves
// open how the curves that approximate them are split. The tests share no state and can run in any
// order.
QString number(qreal v) {
    const qreal rounded = std::round(v * 1000) / 1000;
    // A small negative such as -0.0001 rounds to negative zero, which would print as "-0". It
    // compares equal to 0, so plain 0 is printed in its place.
    return QString::number(rounded == 0 ? 0 : rounded, 'g', 10);
}

// "M x,y", "L x,y" and "C x,y x,y x,y" per element, rounded to thousandths.
QString described(const QPainterPath& path) {
    QStringList out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QString point = number(e.x) + u',' + number(e.y);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            out << QStringLiteral("M ") + point;
            break;
        case QPainterPath::LineToElement:
            out << QStringLiteral("L ") + point;
            break;
        case QPainterPath::CurveToElement:
            out << QStringLiteral("C ") + point;
            break;
        case QPainterPath::CurveToDataElement:
            // QPainterPath stores a cubic as a CurveToElement holding the first control point,
            // then two data elements for the second control point and the end. Both are added to
            // the entry the curve began, so `out` is not empty here and three elements make one C
            // entry.
            out.last() += QStringLiteral(" ") + point;
            break;
        }
    }
    return out.join(u"; ");
}

TEST(SvgPath, ReadsEachCommandAndItsRepeats) {
    // Quadratics are expected as cubics whose control points lie two thirds of the way from each
    // end to the quadratic's own. Q3 3 6 0 from 0,0 gives 2,2 and 4,2; the T after it mirrors 3,3
    // about 6,0 to 9,-3, which gives 8,-2 and 10,-2.
    const struct Case {
        const char* what;
        const char* data;
        const char* elements;
    } cases[] = {
        {"absolute lines and a close", "M10 6 L8 7 L13 12 Z", "M 10,6; L 8,7; L 13,12; L 10,6"},
        {"pairs after a move are lines", "M1 1 5 1 5 5", "M 1,1; L 5,1; L 5,5"},
        {"pairs after a relative move are relative lines", "m1 1 2 0 0 2", "M 1,1; L 3,1; L 3,3"},
        {"relative lines repeat from each new point", "M1 1l2 0 0 2-2 0", "M 1,1; L 3,1; L 3,3; L 1,3"},
        {"horizontal and vertical, absolute and relative, repeated", "M1 1H4 6v2 1h-1V0",
         "M 1,1; L 4,1; L 6,1; L 6,3; L 6,4; L 5,4; L 5,0"},
        {"a relative move after a close starts from the closed subpath's start", "M1 1h2v2zm1 1h1",
         "M 1,1; L 3,1; L 3,3; L 1,1; M 2,2; L 3,2"},
        {"a line after a close starts a new subpath at the closed one's start", "M1 1h2v2zl0 4",
         "M 1,1; L 3,1; L 3,3; L 1,1; M 1,1; L 1,5"},
        {"numbers run together by signs, points and exponents", "M1-1.5h-.5V.5.5e1 1E-1",
         "M 1,-1.5; L 0.5,-1.5; L 0.5,0.5; L 0.5,5; L 0.5,0.1"},
        {"commas and any white space separate", "M 1,2\n\tL3 , 4", "M 1,2; L 3,4"},
        {"a cubic, then a repeat relative to its end", "M0 0c0 4 4 4 4 0 0-2 2-2 2 0",
         "M 0,0; C 0,4 4,4 4,0; C 4,-2 6,-2 6,0"},
        {"a smooth cubic mirrors the previous cubic's last control point", "M0 0C0 4 4 4 4 0S8-4 8 0",
         "M 0,0; C 0,4 4,4 4,0; C 4,-4 8,-4 8,0"},
        {"smooth cubics chain their mirrors, relative", "M0 0c0 4 4 4 4 0s4-4 4 0 4 4 4 0",
         "M 0,0; C 0,4 4,4 4,0; C 4,-4 8,-4 8,0; C 8,4 12,4 12,0"},
        {"a smooth cubic after a line starts at the current point", "M0 0L4 0S8 4 8 0",
         "M 0,0; L 4,0; C 4,0 8,4 8,0"},
        {"a quadratic and its smooth twin, as cubics", "M0 0Q3 3 6 0T12 0",
         "M 0,0; C 2,2 4,2 6,0; C 8,-2 10,-2 12,0"},
        {"relative quadratics", "M1 1q3 3 6 0t6 0", "M 1,1; C 3,3 5,3 7,1; C 9,-1 11,-1 13,1"},
        {"a smooth quadratic after a cubic starts at the current point", "M0 0C1 1 2 1 3 0T9 0",
         "M 0,0; C 1,1 2,1 3,0; C 3,0 5,0 9,0"},
        {"a zero radius is a straight line", "M0 0A0 5 0 0 1 10 0", "M 0,0; L 10,0"},
        {"an arc ending where it starts draws nothing", "M3 3A5 5 0 0 1 3 3", "M 3,3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(described(svgPath(QString::fromUtf8(c.data))).toStdString(), c.elements);
    }
}

// Every point of an arc of a circle lies on it, at the end points given, on the side its flags
// choose.
TEST(SvgPath, ArcsFollowTheirEllipse) {
    const struct Case {
        const char* what;
        const char* data;
        QPointF centre;
        // The check below has no rotation term, so a case must leave the ellipse's axes along x
        // and y: radii 10 5 turned by 90 degrees are listed as 5, 10. Radii that grow are listed
        // at their final size.
        qreal rx, ry; // along x and y after the rotation
        // Lying on the ellipse does not tell which way round the arc went. Both sweeps from 0,10
        // to 10,10 fit the same circle, but one is halfway at 5,5 and the other at 5,15.
        QPointF halfway;
    } cases[] = {
        {"a half circle, clockwise on screen, goes over the top",
         "M0 10A5 5 0 0 1 10 10",
         {5, 10},
         5,
         5,
         {5, 5}},
        {"the other sweep goes under", "M0 10A5 5 0 0 0 10 10", {5, 10}, 5, 5, {5, 15}},
        {"relative end point", "M0 10a5 5 0 0 0 10 0", {5, 10}, 5, 5, {5, 15}},
        {"radii too small grow to reach the end", "M0 0A1 1 0 0 1 10 0", {5, 0}, 5, 5, {5, -5}},
        {"the large arc of two",
         "M0 0A5 5 0 1 1 5 5",
         {5, 0},
         5,
         5,
         {5 + 5 / std::sqrt(2.0), -5 / std::sqrt(2.0)}},
        {"the small arc of the same two",
         "M0 0A5 5 0 0 1 5 5",
         {0, 5},
         5,
         5,
         {5 / std::sqrt(2.0), 5 - 5 / std::sqrt(2.0)}},
        {"flags written without separators", "M0 10a5 5 0 0010 0", {5, 10}, 5, 5, {5, 15}},
        {"a rotated ellipse, its long axis upright", "M0 0A10 5 90 0 1 0 20", {0, 10}, 5, 10, {5, 10}},
        {"negative radii count as positive", "M0 10A-5 -5 0 0 1 10 10", {5, 10}, 5, 5, {5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPainterPath path = svgPath(QString::fromUtf8(c.data));
        // Rejected data has no elements and a lone move has one, so neither leaves a curve to
        // sample. The assertion ends the whole test, later cases included.
        ASSERT_GT(path.elementCount(), 1);
        for (int i = 0; i <= 40; ++i) {
            const QPointF p = path.pointAtPercent(i / 40.0) - c.centre;
            // The equation of an ellipse about its centre: 5,5 seen from 5,10 is 0,-5, and 0 + 1
            // gives 1. Cubics only approximate a circle, hence the tolerance, which is about a
            // thousandth of the radius because the terms are squares.
            const qreal onEllipse = std::pow(p.x() / c.rx, 2) + std::pow(p.y() / c.ry, 2);
            EXPECT_NEAR(onEllipse, 1, 2e-3) << "at " << i << "/40";
        }
        const QPointF halfway = path.pointAtPercent(0.5);
        EXPECT_NEAR(halfway.x(), c.halfway.x(), 0.05);
        EXPECT_NEAR(halfway.y(), c.halfway.y(), 0.05);
    }
}

TEST(SvgPath, MalformedDataGivesNothing) {
    const char* const cases[] = {
        "L1 1",               // not begun with a move
        "1 1",                // no command at all
        "M1",                 // a pair cut short
        "M1 1L2",             // a repeat cut short
        "M1 1C1 2 3 4 5",     // a cubic missing its last number
        "M1 1X2 2",           // an unknown command
        "M1 1z3",             // a number after a close
        "M1 1A1 1 0 2 0 3 3", // a flag neither 0 nor 1
        "M1 1A1 1 0 1",       // an arc cut short after its flags
        "M--1 2",             // a sign twice
        "M. 2",               // a point without digits
        "M1 1L1e999 2",       // a number too large to hold
    };
    for (const char* data : cases) {
        SCOPED_TRACE(data);
        EXPECT_TRUE(svgPath(QString::fromUtf8(data)).isEmpty());
        // Stricter than isEmpty, which also holds for a path of a single move. If "M1 1X2 2" kept
        // its valid M1 1, the line above would still pass, but the count would be 1.
        EXPECT_EQ(svgPath(QString::fromUtf8(data)).elementCount(), 0);
    }
    EXPECT_EQ(svgPath(QString()).elementCount(), 0);
    EXPECT_EQ(svgPath(u"  \n ").elementCount(), 0);
}

} // namespace
