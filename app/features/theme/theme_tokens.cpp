/*
 * Turns a theme id and a brightness into one built theme and passes its colours to the QML colour
 * object, at once or through a fade. Both setters go through apply, each keeping the other's
 * current value. The scheme colours switch immediately, while the zc colours may still be fading.
 */
#include "features/theme/theme_tokens.h"

#include <QGuiApplication>

namespace zeltavo {

ThemeTokens::ThemeTokens(QObject* parent) : QObject(parent) {
    _zc.setColors(_theme.colors);
    _fade.setDuration(200);
    _fade.setStartValue(0.0);
    _fade.setEndValue(1.0);
    connect(&_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& t) { _zc.setColors(_fadeFrom.lerp(&_theme.colors, t.toDouble())); });
}

void ThemeTokens::setThemeId(const QString& storage) {
    apply(themeIdFromStorage(storage), _theme.brightness);
}

void ThemeTokens::setDark(bool dark) {
    apply(_theme.id, dark ? Brightness::dark : Brightness::light);
}

void ThemeTokens::setAnimated(bool animated) {
    if (animated == _animated)
        return;
    _animated = animated;
    emit animatedChanged();
}

void ThemeTokens::apply(ZThemeId id, Brightness brightness) {
    if (id == _theme.id && brightness == _theme.brightness)
        return;
    // The fade's handler reads its target from _theme, so the new theme is stored before the fade
    // starts.
    _theme = buildZTheme(id, brightness);
    _fade.stop();
    if (_animated) {
        _fadeFrom = _zc.colors(); // from what is on screen, also in the middle of a fade
        _fade.start();
    } else {
        _zc.setColors(_theme.colors);
    }
    emit themeChanged();
}

QColor ThemeTokens::paletteColor(const QString& themeId, const QString& field) const {
    const ZColors& colors = ZColors::of(themeIdFromStorage(themeId), _theme.brightness);
    const auto values = colors.values();
    // values() and fieldNames are matched by index; an unknown field gives an invalid colour.
    for (std::size_t i = 0; i < ZColors::fieldCount; ++i)
        if (field == QLatin1String(ZColors::fieldNames[i]))
            return QColor::fromRgba(values[i]);
    return {};
}

QFont ThemeTokens::asWritten(const QFont& font) const {
    // resolve keeps the attributes explicitly set on `font` and fills in the others.
    return font.resolve(QGuiApplication::font());
}

} // namespace zeltavo
