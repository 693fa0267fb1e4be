/*
 * Draws a bubble's background as one mesh of vertex-coloured triangles. The setters and a change
 * of size ask for a repaint, and the scene graph then calls updatePaintNode(), which rebuilds the
 * mesh from the current colours and corners. It gets its rings from ringAt(), which moves the
 * rectangle and lets bubbleOutline() place the points. Each ring has the same number of points in
 * the same order, which is what lets neighbouring rings be joined index by index.
 */
#include "features/conversation/room_bubble_shape.h"

#include <QSGGeometry>
#include <QSGGeometryNode>
#include <QSGVertexColorMaterial>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zeltavo {

namespace {

// A ring of the outline moved outwards by `by` (inwards when negative): the rectangle grows by
// `by` on every side and each radius with it, never below 0.
QList<QPointF> ringAt(const QRectF& rect, BubbleCorners corners, qreal by) {
    // Edge and radius move together, so the arc keeps its centre: a radius of 18 moved by -1.5
    // becomes 16.5 around the same point, and the band between two rings stays evenly wide. A
    // sharp corner moved inwards stays sharp.
    const auto grown = [by](qreal r) { return std::max<qreal>(0, r + by); };
    // The braces follow the field order of BubbleCorners, bottom left before bottom right, not the
    // clockwise order of the outline.
    return bubbleOutline(rect.adjusted(-by, -by, by, by),
                         {grown(corners.topLeft), grown(corners.topRight), grown(corners.bottomLeft),
                          grown(corners.bottomRight)},
                         RoomBubbleShape::segments);
}

// `alpha` scales the colour's own opacity. Opaque red gives 255, 0, 0, 255 at 1 and four zeros at
// 0, so a ring fades to nothing without a dark fringe.
QSGGeometry::ColoredPoint2D vertex(QPointF at, const QColor& color, qreal alpha) {
    // The vertex colour material takes premultiplied colours.
    const qreal a = color.alphaF() * alpha;
    QSGGeometry::ColoredPoint2D point;
    point.set(float(at.x()), float(at.y()), uchar(std::lround(color.redF() * a * 255)),
              uchar(std::lround(color.greenF() * a * 255)), uchar(std::lround(color.blueF() * a * 255)),
              uchar(std::lround(a * 255)));
    return point;
}

} // namespace

// `segments` must be at least 1, since the angle step divides by it. With 8, a corner gets 9
// points 11.25 degrees apart, both ends of the arc included.
QList<QPointF> bubbleOutline(const QRectF& rect, BubbleCorners corners, int segments) {
    // A rectangle moved inwards can end up with a negative side; the floor of 0 keeps the bounds
    // of std::clamp in order. A 20 by 60 rectangle limits a radius of 18 to 10.
    const qreal limit = std::max<qreal>(0, std::min(rect.width(), rect.height()) / 2);
    const auto clamp = [limit](qreal r) { return std::clamp<qreal>(r, 0, limit); };
    struct Corner {
        QPointF centre;
        qreal radius;
        qreal startAngle; // clockwise on screen (y down), in radians
    };
    const qreal tl = clamp(corners.topLeft), tr = clamp(corners.topRight);
    const qreal br = clamp(corners.bottomRight), bl = clamp(corners.bottomLeft);
    constexpr qreal pi = std::numbers::pi;
    // With y pointing down, angle pi is the left end of a circle, 1.5 pi the top, 0 the right and
    // 0.5 pi the bottom. Every arc adds a quarter turn, so it ends where the straight edge to the
    // next corner begins.
    const Corner order[4] = {
        {{rect.left() + tl, rect.top() + tl}, tl, pi},
        {{rect.right() - tr, rect.top() + tr}, tr, 1.5 * pi},
        {{rect.right() - br, rect.bottom() - br}, br, 0},
        {{rect.left() + bl, rect.bottom() - bl}, bl, 0.5 * pi},
    };
    QList<QPointF> points;
    points.reserve(4 * (segments + 1));
    for (const Corner& corner : order) {
        for (int i = 0; i <= segments; ++i) {
            const qreal angle = corner.startAngle + 0.5 * pi * i / segments;
            points.append(corner.centre + corner.radius * QPointF(std::cos(angle), std::sin(angle)));
        }
    }
    return points;
}

RoomBubbleShape::RoomBubbleShape(QQuickItem* parent) : QQuickItem(parent) {
    // Without this flag the scene graph does not call updatePaintNode().
    setFlag(ItemHasContents, true);
}

// The properties share one notify signal, so a change to one re-evaluates bindings on the others
// as well.
void RoomBubbleShape::changed() {
    emit shapeChanged();
    update();
}

void RoomBubbleShape::setFillColor(const QColor& color) {
    if (color == _fill)
        return;
    _fill = color;
    changed();
}

void RoomBubbleShape::setStrokeColor(const QColor& color) {
    if (color == _stroke)
        return;
    _stroke = color;
    changed();
}

void RoomBubbleShape::setOutlined(bool outlined) {
    if (outlined == _outlined)
        return;
    _outlined = outlined;
    changed();
}

void RoomBubbleShape::setTopLeft(qreal radius) {
    if (radius == _corners.topLeft)
        return;
    _corners.topLeft = radius;
    changed();
}

void RoomBubbleShape::setTopRight(qreal radius) {
    if (radius == _corners.topRight)
        return;
    _corners.topRight = radius;
    changed();
}

void RoomBubbleShape::setBottomLeft(qreal radius) {
    if (radius == _corners.bottomLeft)
        return;
    _corners.bottomLeft = radius;
    changed();
}

void RoomBubbleShape::setBottomRight(qreal radius) {
    if (radius == _corners.bottomRight)
        return;
    _corners.bottomRight = radius;
    changed();
}

void RoomBubbleShape::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The mesh is in the item's own coordinates, so a mere move needs no rebuild.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode* RoomBubbleShape::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    const QRectF bounds = boundingRect();
    // Nothing would be visible: no area, or a clear fill without a visible outline. A clear fill
    // with a visible outline still draws. The old node is deleted here because the item hands back
    // none in its place.
    if (bounds.isEmpty() || (_fill.alpha() == 0 && (!_outlined || _stroke.alpha() == 0))) {
        delete old;
        return nullptr;
    }
    // The cast holds because the nodes handed back to the scene graph are the ones created below.
    auto* node = static_cast<QSGGeometryNode*>(old);
    if (!node) {
        node = new QSGGeometryNode;
        auto* geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 0, 0,
                                         QSGGeometry::UnsignedShortType);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(geometry);
        node->setMaterial(new QSGVertexColorMaterial);
        // Hands the geometry and material to the node, which frees them when it is deleted.
        node->setFlags(QSGNode::OwnsGeometry | QSGNode::OwnsMaterial);
    }

    // Rings from the outside in, each half a pixel apart from the edge it smooths: the outer edge
    // fades out over [-0.5, +0.5] around the bounds; with an outline, the outline's inner edge
    // blends into the fill one pixel further in. A fan from the centre fills the innermost ring.
    const bool stroked = _outlined && _stroke.alpha() > 0;
    struct Ring {
        qreal by;
        QColor color;
        qreal alpha;
    };
    QList<Ring> rings;
    if (stroked)
        rings = {{0.5, _stroke, 0}, {-0.5, _stroke, 1}, {-1.5, _fill, 1}};
    else
        rings = {{0.5, _fill, 0}, {-0.5, _fill, 1}};
    // With 8 segments a ring has 36 points. An outlined bubble then takes 3 * 36 + 1 = 109
    // vertices and 2 * 36 * 6 + 36 * 3 = 540 indices, a plain one 73 and 324; the vertex numbers
    // fit the 16-bit indices whatever the size.
    const int perRing = 4 * (segments + 1);
    const int vertexCount = int(rings.size()) * perRing + 1;
    const int indexCount = (int(rings.size()) - 1) * perRing * 6 + perRing * 3;

    QSGGeometry* geometry = node->geometry();
    geometry->allocate(vertexCount, indexCount);
    // The pointers are fetched after allocate(), which may replace the buffers.
    QSGGeometry::ColoredPoint2D* vertices = geometry->vertexDataAsColoredPoint2D();
    quint16* indices = geometry->indexDataAsUShort();
    int v = 0;
    for (const Ring& ring : rings)
        for (const QPointF& at : ringAt(bounds, _corners, ring.by))
            vertices[v++] = vertex(at, ring.color, ring.alpha);
    // The centre follows the last ring and takes its colour, so the fan is one even colour.
    const int centre = v;
    vertices[v++] = vertex(bounds.center(), rings.last().color, 1);

    int i = 0;
    for (int r = 0; r + 1 < rings.size(); ++r) {
        const int outer = r * perRing;
        const int inner = outer + perRing;
        for (int k = 0; k < perRing; ++k) {
            // The last point pairs with point 0, which closes the ring; without the wrap, index 36
            // would run into the next ring.
            const int next = (k + 1) % perRing;
            indices[i++] = quint16(outer + k);
            indices[i++] = quint16(outer + next);
            indices[i++] = quint16(inner + k);
            indices[i++] = quint16(inner + k);
            indices[i++] = quint16(outer + next);
            indices[i++] = quint16(inner + next);
        }
    }
    const int innermost = (int(rings.size()) - 1) * perRing;
    for (int k = 0; k < perRing; ++k) {
        indices[i++] = quint16(centre);
        indices[i++] = quint16(innermost + k);
        indices[i++] = quint16(innermost + (k + 1) % perRing);
    }
    // The node is reused, so the renderer has to be told that its buffers were rewritten.
    node->markDirty(QSGNode::DirtyGeometry | QSGNode::DirtyMaterial);
    return node;
}

} // namespace zeltavo
