#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QVector>
#include <QtQml/qqmlregistration.h>

namespace zeltavo {

// A QR code of `text`, scaled to fit the item: square modules and finder patterns in `color` on a
// transparent ground, centred, each module a whole number of pixels where the size allows.
class ZQrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // Modules per side; 0 when there is nothing to draw (no text, or too long to encode).
    Q_PROPERTY(int modules READ modules NOTIFY textChanged)

public:
    explicit ZQrCode(QQuickItem* parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString& text);
    QColor color() const { return _color; }
    void setColor(const QColor& color);
    int modules() const { return _size; }
    // Whether the module at (x, y) is dark; false outside the code.
    bool isDark(int x, int y) const;

    void paint(QPainter* painter) override;

    // The modules of `text` row by row (true: dark), and its side; an empty list when it cannot be
    // encoded. Medium error correction, 8-bit mode.
    static QVector<bool> encode(const QString& text, int* side);

signals:
    void textChanged();
    void colorChanged();

private:
    QString _text;
    QColor _color = Qt::black;
    QVector<bool> _dark;
    int _size = 0;
};

} // namespace zeltavo
