#pragma once

#include "core/theme/theme_id.h"

#include <QRgb>

#include <array>
#include <cstddef>

namespace zeltavo {

enum class Brightness { light, dark };

// The semantic colours every screen reads, one 32-bit ARGB value each. Screens never use raw
// colours for themed surfaces.
struct ZColors {
    QRgb background = 0;
    QRgb raised = 0;
    QRgb fill = 0;
    QRgb text = 0;
    QRgb subtleText = 0;
    QRgb line = 0;
    QRgb accent = 0;
    QRgb onAccent = 0;
    QRgb mineBubble = 0;
    QRgb mineBubbleText = 0;
    QRgb otherBubble = 0;
    QRgb otherBubbleText = 0;
    QRgb otherBubbleBorder = 0;
    QRgb danger = 0;

    static constexpr std::size_t fieldCount = 14;
    // The field names in their order, as QML sees them.
    static const std::array<const char*, fieldCount> fieldNames;
    // The fields in their order.
    std::array<QRgb, fieldCount> values() const;
    static ZColors fromValues(const std::array<QRgb, fieldCount>& values);

    // The palette of one theme and brightness: one constant record, shared by all its users.
    static const ZColors& of(ZThemeId id, Brightness brightness);

    // This record when `other` is absent; else every field interpolated per channel towards
    // `other` at fraction t.
    ZColors lerp(const ZColors* other, double t) const;

    friend bool operator==(const ZColors&, const ZColors&) = default;
};

} // namespace zeltavo
