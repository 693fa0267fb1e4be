#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zeltavo {

// An icon drawn from SVG path data in a 24-unit box, filled in `tint` and scaled to the item. It
// draws the pixels a Canvas filling the same path draws, without a Canvas's context, painter and
// paint script, and in a texture of its own: a Canvas's texture goes into the scene graph's shared
// atlas, which is made whole (2 MB) for the first one.
class PathIcon : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY tintChanged)

public:
    explicit PathIcon(QQuickItem* parent = nullptr);

    QString path() const { return _data; }
    void setPath(const QString& path);
    QColor tint() const { return _tint; }
    void setTint(const QColor& tint);

signals:
    void pathChanged();
    void tintChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void redraw();

    QString _data;
    QPainterPath _outline;
    QColor _tint = Qt::black;
    bool _dirty = true;
};

// An invisible pixel drawn with the icons' kind of node and texture. The first such draw makes the
// software rasteriser compile its texture shaders; drawn in a frame before a screen has loaded, it
// keeps that work off the screen's first frame. The caller deletes it.
QQuickItem* makeBlankIconPixel(QQuickItem* parent);

} // namespace zeltavo
