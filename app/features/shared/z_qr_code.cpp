/*
 * Encodes text into a square grid of modules with libqrencode and paints it centred in the item. A
 * new text is encoded at once; painting and lookups only read the stored grid and its side. A side
 * of 0 goes with an empty grid.
 */
#include "features/shared/z_qr_code.h"

#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace zeltavo {

ZQrCode::ZQrCode(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
}

void ZQrCode::setText(const QString& text) {
    if (_text == text)
        return;
    _text = text;
    // Grid and side change together before the signal, which also announces the module count.
    _dark = encode(_text, &_size);
    emit textChanged();
    update();
}

void ZQrCode::setColor(const QColor& color) {
    if (_color == color)
        return;
    _color = color;
    emit colorChanged();
    update();
}

bool ZQrCode::isDark(int x, int y) const {
    if (x < 0 || y < 0 || x >= _size || y >= _size)
        return false;
    return _dark[y * _size + x];
}

QVector<bool> ZQrCode::encode(const QString& text, int* side) {
    *side = 0;
    if (text.isEmpty())
        return {};
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library pick the smallest symbol that fits. The pointer frees the code on
    // every return.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return {};
    const int width = code->width;
    QVector<bool> dark(width * width);
    // Only the lowest bit holds the colour; the others describe the module's role.
    for (int i = 0; i < width * width; ++i)
        dark[i] = (code->data[i] & 1) != 0;
    *side = width;
    return dark;
}

void ZQrCode::paint(QPainter* painter) {
    // This also keeps the divisions below from dividing by 0.
    if (_size == 0)
        return;
    const qreal side = std::min(width(), height());
    // Whole pixels per module keep the edges sharp; a tiny item falls back to fractions.
    const qreal module = side >= _size ? std::floor(side / _size) : side / _size;
    // For 21 modules in a 100 by 120 item, a module is 4 pixels and the code 84, leaving margins
    // of 8 and 18.
    const qreal drawn = module * _size;
    const qreal left = (width() - drawn) / 2;
    const qreal top = (height() - drawn) / 2;
    painter->setPen(Qt::NoPen);
    painter->setBrush(_color);
    for (int y = 0; y < _size; ++y) {
        // Runs of dark modules in a row as one rectangle each.
        int x = 0;
        while (x < _size) {
            if (!_dark[y * _size + x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < _size && _dark[y * _size + x])
                ++x;
            // x is now one past the run, so x - start is its length.
            painter->drawRect(QRectF(left + start * module, top + y * module, (x - start) * module, module));
        }
    }
}

} // namespace zeltavo
