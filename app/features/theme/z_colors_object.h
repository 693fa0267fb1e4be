/*
 * Exposes one palette to QML as read-only colours. setColors swaps the whole palette and a single
 * signal makes bindings read it again, so QML never sees a mix of two palettes, even during a
 * fade.
 */
#pragma once

#include "core/theme/z_colors.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zeltavo {

// The current ZColors as QML reads them: `ZTheme.zc.accent`. Every field changes together.
class ZColorsObject : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor raised READ raised NOTIFY changed)
    Q_PROPERTY(QColor fill READ fill NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor subtleText READ subtleText NOTIFY changed)
    Q_PROPERTY(QColor line READ line NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY changed)
    Q_PROPERTY(QColor mineBubble READ mineBubble NOTIFY changed)
    Q_PROPERTY(QColor mineBubbleText READ mineBubbleText NOTIFY changed)
    Q_PROPERTY(QColor otherBubble READ otherBubble NOTIFY changed)
    Q_PROPERTY(QColor otherBubbleText READ otherBubbleText NOTIFY changed)
    Q_PROPERTY(QColor otherBubbleBorder READ otherBubbleBorder NOTIFY changed)
    Q_PROPERTY(QColor danger READ danger NOTIFY changed)

public:
    explicit ZColorsObject(QObject* parent = nullptr) : QObject(parent) {}

    // Refers to the live palette, which the next setColors overwrites; a caller that needs the old
    // colours must copy them, as the theme's fade does for its starting point.
    const ZColors& colors() const { return _colors; }
    void setColors(const ZColors& colors);

    // fromRgba keeps the alpha byte, which QColor's plain QRgb constructor ignores: 0x80FF0000
    // stays a half-transparent red with alpha 128. The other getters convert the same way.
    QColor background() const { return QColor::fromRgba(_colors.background); }
    QColor raised() const { return QColor::fromRgba(_colors.raised); }
    QColor fill() const { return QColor::fromRgba(_colors.fill); }
    QColor text() const { return QColor::fromRgba(_colors.text); }
    QColor subtleText() const { return QColor::fromRgba(_colors.subtleText); }
    QColor line() const { return QColor::fromRgba(_colors.line); }
    QColor accent() const { return QColor::fromRgba(_colors.accent); }
    QColor onAccent() const { return QColor::fromRgba(_colors.onAccent); }
    QColor mineBubble() const { return QColor::fromRgba(_colors.mineBubble); }
    QColor mineBubbleText() const { return QColor::fromRgba(_colors.mineBubbleText); }
    QColor otherBubble() const { return QColor::fromRgba(_colors.otherBubble); }
    QColor otherBubbleText() const { return QColor::fromRgba(_colors.otherBubbleText); }
    QColor otherBubbleBorder() const { return QColor::fromRgba(_colors.otherBubbleBorder); }
    QColor danger() const { return QColor::fromRgba(_colors.danger); }

signals:
    // Emitted after the new palette is stored, so handlers already read the new values. A fade can
    // emit it on each animation step.
    void changed();

private:
    ZColors _colors;
};

} // namespace zeltavo
