// The QR code view: what it draws scans back to its text with the app's own decoder.
#include "features/shared/z_qr_code.h"
#include "platform/camera/camera_scanner.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace zeltavo;

namespace {

// The view drawn at `side` in black on white, with a quiet zone around it as a printed code has.
QImage drawn(const QString& text, int side) {
    ZQrCode view;
    view.setSize(QSizeF(side, side));
    view.setText(text);
    view.setColor(Qt::black);
    QImage image(side + 40, side + 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.translate(20, 20);
    view.paint(&painter);
    painter.end();
    return image;
}

TEST(ZQrCode, WhatItDrawsScansBackToItsText) {
    const struct Case {
        const char* what;
        QString text;
        int side;
    } cases[] = {
        {"a device link with its key",
         "zeltavo://link/k7m2qx4p#k=q0Zr8kT3yV1mB6nX2cH9aL5pW7eD4fG0jS8uR2tY1iO", 220},
        {"text outside ASCII", QStringLiteral("초대 — ¿dónde? 🎉"), 220},
        {"a long text in a small view", QString(300, QLatin1Char('a')), 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decodeQrCodes(drawn(c.text, c.side)), QStringList{c.text});
    }
}

TEST(ZQrCode, NothingToEncodeDrawsNothing) {
    for (const QString& text : {QString(), QString(8000, QLatin1Char('x'))}) {
        ZQrCode view;
        view.setText(text);
        EXPECT_EQ(view.modules(), 0) << text.size();
        const QImage image = drawn(text, 220);
        QImage blank(image.size(), image.format());
        blank.fill(Qt::white);
        EXPECT_EQ(image, blank) << text.size();
    }
    ZQrCode view;
    view.setText(QStringLiteral("zeltavo://link/abcd2345"));
    EXPECT_GT(view.modules(), 20);
    // The three finder patterns: dark corners, a light ring inside them.
    const int last = view.modules() - 1;
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{last, 0}, std::pair{0, last}}) {
        EXPECT_TRUE(view.isDark(x, y));
        EXPECT_FALSE(view.isDark(x == 0 ? 1 : last - 1, y == 0 ? 1 : last - 1));
    }
    EXPECT_FALSE(view.isDark(-1, 0));
    EXPECT_FALSE(view.isDark(0, view.modules()));
}

} // namespace
