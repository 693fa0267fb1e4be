/*
 * Holds six constant palettes, one per theme and brightness, and blends one palette towards
 * another. A blend flattens both records into arrays, mixes them index by index and builds a
 * record again. The palette initialisers, fieldNames, values and fromValues therefore all rely on
 * the order in which the struct declares its fields; a new or moved field has to change in all of
 * them together.
 */
#include "core/theme/z_colors.h"

#include <cmath>

namespace zeltavo {

namespace {

constexpr QRgb white = 0xFFFFFFFF;
constexpr QRgb transparent = 0x00000000;

// Field order: background, raised, fill, text, subtleText, line, accent, onAccent, mineBubble,
// mineBubbleText, otherBubble, otherBubbleText, otherBubbleBorder, danger.
const ZColors quietTealLight{0xFFF6F7F5, white,      0xFFEEF1EF, 0xFF171A19, 0xFF69716E,
                             0xFFE1E6E3, 0xFF176B73, white,      0xFFDCEEEE, 0xFF171A19,
                             white,      0xFF171A19, 0xFFE1E6E3, 0xFFD92D20};
const ZColors quietTealDark{0xFF0F1211, 0xFF171B19, 0xFF202522,  0xFFF2F5F3, 0xFF9DA7A2,
                            0xFF2C332F, 0xFF65BEC2, 0xFF0F1211,  0xFF173B3E, 0xFFF2F5F3,
                            0xFF202522, 0xFFF2F5F3, transparent, 0xFFFF7468};
const ZColors inkHanjiLight{0xFFFAF6EE, white,      0xFFF1EBDF, 0xFF201B14, 0xFF6F675B,
                            0xFFE7DFD1, 0xFFB8430E, white,      0xFF262019, 0xFFF5EFE4,
                            white,      0xFF201B14, 0xFFE7DFD1, 0xFFC2312B};
const ZColors inkHanjiDark{0xFF17140F, 0xFF211D16, 0xFF2B261D, 0xFFEDE6D9, 0xFFA39B8C,
                           0xFF332D23, 0xFFFF8A50, 0xFF17140F, 0xFF3B3226, 0xFFF2EBDD,
                           0xFF211D16, 0xFFEDE6D9, 0xFF332D23, 0xFFFF7468};
const ZColors coolGrayLight{white, white,      0xFFF2F4F6, 0xFF191F28, 0xFF6B7684, 0xFFE5E8EB,  0xFF3182F6,
                            white, 0xFF3182F6, white,      0xFFF2F4F6, 0xFF191F28, transparent, 0xFFFF3B30};
const ZColors coolGrayDark{0xFF121417, 0xFF1B1E23, 0xFF26262C,  0xFFECEDEF, 0xFF8B95A1,
                           0xFF2A2E35, 0xFF4E93F8, white,       0xFF3068C9, white,
                           0xFF26262C, 0xFFECEDEF, transparent, 0xFFFF6961};

// Rounds to the nearest integer, halves away from zero: from 10 to 21 at t = 0.5 is 15.5, which
// gives 16. The fraction is not clamped, so t outside 0 to 1 extrapolates.
int mix(int from, int to, double t) {
    return int(std::lround(from + (to - from) * t));
}

// Alpha is mixed like the colour channels, without premultiplying: from transparent to white at
// 0.5 each channel is 127.5, so the result is 0x80808080, a half-clear grey.
QRgb lerpRgba(QRgb from, QRgb to, double t) {
    return qRgba(mix(qRed(from), qRed(to), t), mix(qGreen(from), qGreen(to), t),
                 mix(qBlue(from), qBlue(to), t), mix(qAlpha(from), qAlpha(to), t));
}

} // namespace

// An index here names the colour at the same index of values().
const std::array<const char*, ZColors::fieldCount> ZColors::fieldNames = {
    "background",        "raised",         "fill",        "text",
    "subtleText",        "line",           "accent",      "onAccent",
    "mineBubble",        "mineBubbleText", "otherBubble", "otherBubbleText",
    "otherBubbleBorder", "danger"};

std::array<QRgb, ZColors::fieldCount> ZColors::values() const {
    return {background,        raised,         fill,        text,
            subtleText,        line,           accent,      onAccent,
            mineBubble,        mineBubbleText, otherBubble, otherBubbleText,
            otherBubbleBorder, danger};
}

ZColors ZColors::fromValues(const std::array<QRgb, fieldCount>& v) {
    return ZColors{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13]};
}

// The default theme leaves the switch for the shared return at the end, so every path yields a
// reference to a constant with static lifetime and callers may keep it.
const ZColors& ZColors::of(ZThemeId id, Brightness brightness) {
    const bool dark = brightness == Brightness::dark;
    switch (id) {
    case ZThemeId::inkHanji:
        return dark ? inkHanjiDark : inkHanjiLight;
    case ZThemeId::coolGray:
        return dark ? coolGrayDark : coolGrayLight;
    case ZThemeId::quietTeal:
        break;
    }
    return dark ? quietTealDark : quietTealLight;
}

// At t = 0 the result equals this record and at t = 1 it equals `other`, because each channel is
// computed as from + (to - from) * t.
ZColors ZColors::lerp(const ZColors* other, double t) const {
    if (!other)
        return *this;
    const auto from = values();
    const auto to = other->values();
    std::array<QRgb, fieldCount> mixed{};
    for (std::size_t i = 0; i < fieldCount; ++i)
        mixed[i] = lerpRgba(from[i], to[i], t);
    return fromValues(mixed);
}

} // namespace zeltavo
