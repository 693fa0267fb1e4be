#pragma once

#include "features/conversation/room_rules.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

namespace zeltavo {

// The outline of `rect` with its own radius at each corner, clockwise from the top-left corner's
// left end, `segments` + 1 points per corner. A radius is kept within half of the shorter side; 0
// is a sharp corner (its points all fall on the corner).
QList<QPointF> bubbleOutline(const QRectF& rect, BubbleCorners corners, int segments);

// A bubble's background: a rectangle whose four corners have their own radii, filled, with an
// optional one-pixel outline inside its edge, both with smoothed edges. It is one small mesh
// whatever the bubble's size, so a very long message costs no more to draw than a short one.
class RoomBubbleShape : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY shapeChanged)
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY shapeChanged)
    Q_PROPERTY(bool outlined READ outlined WRITE setOutlined NOTIFY shapeChanged)
    Q_PROPERTY(qreal topLeft READ topLeft WRITE setTopLeft NOTIFY shapeChanged)
    Q_PROPERTY(qreal topRight READ topRight WRITE setTopRight NOTIFY shapeChanged)
    Q_PROPERTY(qreal bottomLeft READ bottomLeft WRITE setBottomLeft NOTIFY shapeChanged)
    Q_PROPERTY(qreal bottomRight READ bottomRight WRITE setBottomRight NOTIFY shapeChanged)

public:
    // Points per corner: below a tenth of a pixel off the true arc at a radius of 18.
    static constexpr int segments = 8;

    explicit RoomBubbleShape(QQuickItem* parent = nullptr);

    QColor fillColor() const { return _fill; }
    void setFillColor(const QColor& color);
    QColor strokeColor() const { return _stroke; }
    void setStrokeColor(const QColor& color);
    bool outlined() const { return _outlined; }
    void setOutlined(bool outlined);
    qreal topLeft() const { return _corners.topLeft; }
    void setTopLeft(qreal radius);
    qreal topRight() const { return _corners.topRight; }
    void setTopRight(qreal radius);
    qreal bottomLeft() const { return _corners.bottomLeft; }
    void setBottomLeft(qreal radius);
    qreal bottomRight() const { return _corners.bottomRight; }
    void setBottomRight(qreal radius);

signals:
    void shapeChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void changed();

    QColor _fill = Qt::transparent;
    QColor _stroke = Qt::transparent;
    bool _outlined = false;
    BubbleCorners _corners;
};

} // namespace zeltavo
