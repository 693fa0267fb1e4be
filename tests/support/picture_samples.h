#pragma once

// Picture files for the photo paths' tests, made in the test: a photo of 48 megapixels, files
// cut short, a HEIC (heic_sample.h).

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>

namespace zeltavo::test {

// A picture with some detail (so its JPEG has real scan data), saved in the format of the
// path's extension.
inline bool writePicture(const QString& path, QSize size, QColor colour, int quality = 80) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    for (int i = 0; i < 16; ++i)
        painter.fillRect(
            QRect(i * size.width() / 16, (i % 4) * size.height() / 4, size.width() / 32, size.height() / 8),
            QColor::fromHsv((i * 23) % 360, 200, 200));
    painter.end();
    return image.save(path, nullptr, quality);
}

// 8000 × 6000: larger than any picture the toolkit decodes at full size by default.
inline constexpr QSize photo48Mp{8000, 6000};

// The first `keep` part of `source`'s bytes, written at `target`.
inline bool writeCutShort(const QString& source, const QString& target, double keep = 0.5) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const auto kept = qsizetype(double(bytes.size()) * keep);
    return out.write(bytes.left(kept)) == kept;
}

} // namespace zeltavo::test
