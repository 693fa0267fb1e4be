/*
 * Draws an SVG path into an image on the CPU and shows it as one textured scene graph node. The
 * setters and the size and pixel ratio hooks mark the picture dirty and ask for an update;
 * updatePaintNode then rasterises it again only if that mark is set, and otherwise keeps the
 * texture. The blank pixel item goes through the same node and texture helpers, so it exercises
 * the same drawing path as a real icon.
 */
#include "features/shared/path_icon.h"

#include "features/shared/svg_path.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <cmath>

namespace zeltavo {

PathIcon::PathIcon(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents);
    setImplicitSize(24, 24);
}

void PathIcon::setPath(const QString& path) {
    if (_data == path)
        return;
    _data = path;
    _outline = svgPath(path);
    // QPainterPath fills by the odd-even rule unless told otherwise, while SVG's default is
    // nonzero; without this, overlapping parts could show holes.
    _outline.setFillRule(Qt::WindingFill);
    redraw();
    emit pathChanged();
}

void PathIcon::setTint(const QColor& tint) {
    if (_tint == tint)
        return;
    _tint = tint;
    redraw();
    emit tintChanged();
}

void PathIcon::redraw() {
    _dirty = true;
    update();
}

void PathIcon::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    // A mere move keeps the texture, since the picture depends on the size alone.
    if (now.size() != before.size())
        redraw();
}

void PathIcon::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemDevicePixelRatioHasChanged)
        redraw();
}

namespace {

// The picture of `outline` (24 units across) in `tint` at `size` device pixels, premultiplied.
QImage picture(const QPainterPath& outline, const QColor& tint, const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (size.isEmpty() || outline.isEmpty())
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the 24-unit box to device pixels, each axis on its own: 36 pixels across gives a factor
    // of 1.5.
    painter.scale(size.width() / 24.0, size.height() / 24.0);
    painter.fillPath(outline, tint);
    return image;
}

QSGImageNode* iconNode(QQuickWindow& window) {
    QSGImageNode* node = window.createImageNode();
    // The node deletes its texture when it gets a new one or is itself deleted, so repeated
    // redraws do not pile up textures.
    node->setOwnsTexture(true);
    node->setFiltering(QSGTexture::Linear);
    return node;
}

// A texture of its own, never the shared atlas.
QSGTexture* iconTexture(QQuickWindow& window, const QImage& picture) {
    return window.createTextureFromImage(picture, QQuickWindow::TextureHasAlphaChannel);
}

class BlankIconPixel : public QQuickItem {
public:
    explicit BlankIconPixel(QQuickItem* parent) : QQuickItem(parent) {
        setFlag(ItemHasContents);
        setSize({1, 1});
        setZ(-1);
    }

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override {
        // The pixel never changes, so the first node serves for good.
        if (old)
            return old;
        QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        QSGImageNode* node = iconNode(*window());
        node->setTexture(iconTexture(*window(), blank));
        node->setRect(boundingRect());
        return node;
    }
};

} // namespace

QQuickItem* makeBlankIconPixel(QQuickItem* parent) {
    return new BlankIconPixel(parent);
}

QSGNode* PathIcon::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    const qreal dpr = window()->effectiveDevicePixelRatio();
    // Rounded up to whole device pixels: 15 units at a ratio of 1.25 are 18.75, so the picture is
    // 19 pixels wide.
    const QSize size(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    // With nothing to show the node goes away. Once null is returned the scene graph no longer
    // holds the old node, so it is deleted here.
    if (size.isEmpty() || _outline.isEmpty() || _tint.alpha() == 0) {
        delete old;
        return nullptr;
    }
    auto* node = static_cast<QSGImageNode*>(old);
    if (!node) {
        node = iconNode(*window());
        // A new node has no texture yet, so one must be made even if no property has changed since
        // the last drawing.
        _dirty = true;
    }
    if (_dirty) {
        node->setTexture(iconTexture(*window(), picture(_outline, _tint, size)));
        _dirty = false;
    }
    node->setRect(boundingRect());
    return node;
}

} // namespace zeltavo
