#pragma once

#include <QByteArray>
#include <QImage>
#include <QPainter>

#include <qrencode.h>

namespace zeltavo::test {

// A QR code drawn the way a screen shows one: black modules on white with a quiet zone.
inline QImage qrImage(const QByteArray& text, int scale = 6) {
    QRcode* code = QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_M);
    if (!code)
        return {};
    const int quiet = 4;
    const int side = (code->width + 2 * quiet) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale, Qt::black);
    painter.end();
    QRcode_free(code);
    return image;
}

} // namespace zeltavo::test
