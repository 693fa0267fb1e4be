#pragma once

#include "core/theme/z_theme.h"
#include "features/theme/z_colors_object.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

namespace zeltavo {

// The theme as QML sees it, one per engine: the colour tokens (`ZTheme.zc.<field>`), the
// type-scale roles as fonts with their line heights (`font: ZTheme.bodyLarge`,
// `lineHeight: ZTheme.bodyLargeLineHeight` with `lineHeightMode: Text.FixedHeight`), the shared
// radii and the colour-scheme roles the Material style takes. The root view sets themeId and
// dark from the user's choice; everything else follows.
class ThemeTokens : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ZTheme)
    QML_SINGLETON
    // The storage text of the theme ("quiet_teal", "ink_hanji", "cool_gray"); others read as quiet_teal.
    Q_PROPERTY(QString themeId READ themeId WRITE setThemeId NOTIFY themeChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY themeChanged)
    // Whether a change of theme fades the colours over 200 ms (the root view's choice; off by
    // default so that a test sees the new colours at once).
    Q_PROPERTY(bool animated READ animated WRITE setAnimated NOTIFY animatedChanged)
    Q_PROPERTY(zeltavo::ZColorsObject* zc READ zc CONSTANT)
    Q_PROPERTY(QColor primary READ primary NOTIFY themeChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY themeChanged)
    Q_PROPERTY(QColor error READ error NOTIFY themeChanged)
    Q_PROPERTY(QColor onError READ onError NOTIFY themeChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QFont displaySmall READ displaySmall CONSTANT)
    Q_PROPERTY(int displaySmallLineHeight READ displaySmallLineHeight CONSTANT)
    Q_PROPERTY(QFont titleLarge READ titleLarge CONSTANT)
    Q_PROPERTY(int titleLargeLineHeight READ titleLargeLineHeight CONSTANT)
    Q_PROPERTY(QFont titleMedium READ titleMedium CONSTANT)
    Q_PROPERTY(int titleMediumLineHeight READ titleMediumLineHeight CONSTANT)
    Q_PROPERTY(QFont bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(int bodyLargeLineHeight READ bodyLargeLineHeight CONSTANT)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(int bodyMediumLineHeight READ bodyMediumLineHeight CONSTANT)
    Q_PROPERTY(QFont bodySmall READ bodySmall CONSTANT)
    Q_PROPERTY(int bodySmallLineHeight READ bodySmallLineHeight CONSTANT)
    Q_PROPERTY(QFont labelLarge READ labelLarge CONSTANT)
    Q_PROPERTY(int labelLargeLineHeight READ labelLargeLineHeight CONSTANT)
    Q_PROPERTY(QFont labelMedium READ labelMedium CONSTANT)
    Q_PROPERTY(int labelMediumLineHeight READ labelMediumLineHeight CONSTANT)
    Q_PROPERTY(QFont labelSmall READ labelSmall CONSTANT)
    Q_PROPERTY(int labelSmallLineHeight READ labelSmallLineHeight CONSTANT)
    Q_PROPERTY(int fieldRadius READ fieldRadius CONSTANT)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT)
    Q_PROPERTY(int sheetRadius READ sheetRadius CONSTANT)
    Q_PROPERTY(int buttonHeight READ buttonHeight CONSTANT)

public:
    explicit ThemeTokens(QObject* parent = nullptr);

    QString themeId() const { return storageOf(_theme.id); }
    void setThemeId(const QString& storage);
    bool dark() const { return _theme.brightness == Brightness::dark; }
    void setDark(bool dark);
    bool animated() const { return _animated; }
    void setAnimated(bool animated);
    // The theme in force (the colours of `zc` reach it at the end of a fade).
    const ZTheme& theme() const { return _theme; }
    void apply(ZThemeId id, Brightness brightness);

    ZColorsObject* zc() { return &_zc; }
    QColor primary() const { return QColor::fromRgba(_theme.scheme.primary); }
    QColor onPrimary() const { return QColor::fromRgba(_theme.scheme.onPrimary); }
    QColor error() const { return QColor::fromRgba(_theme.scheme.error); }
    QColor onError() const { return QColor::fromRgba(_theme.scheme.onError); }
    QString fontFamily() const { return zFontFamily; }
    // Sizes, weights and line heights are the same in every theme, hence CONSTANT.
    QFont displaySmall() const { return _theme.type.displaySmall.font(zFontFamily); }
    int displaySmallLineHeight() const { return _theme.type.displaySmall.lineHeight; }
    QFont titleLarge() const { return _theme.type.titleLarge.font(zFontFamily); }
    int titleLargeLineHeight() const { return _theme.type.titleLarge.lineHeight; }
    QFont titleMedium() const { return _theme.type.titleMedium.font(zFontFamily); }
    int titleMediumLineHeight() const { return _theme.type.titleMedium.lineHeight; }
    QFont bodyLarge() const { return _theme.type.bodyLarge.font(zFontFamily); }
    int bodyLargeLineHeight() const { return _theme.type.bodyLarge.lineHeight; }
    QFont bodyMedium() const { return _theme.type.bodyMedium.font(zFontFamily); }
    int bodyMediumLineHeight() const { return _theme.type.bodyMedium.lineHeight; }
    QFont bodySmall() const { return _theme.type.bodySmall.font(zFontFamily); }
    int bodySmallLineHeight() const { return _theme.type.bodySmall.lineHeight; }
    QFont labelLarge() const { return _theme.type.labelLarge.font(zFontFamily); }
    int labelLargeLineHeight() const { return _theme.type.labelLarge.lineHeight; }
    QFont labelMedium() const { return _theme.type.labelMedium.font(zFontFamily); }
    int labelMediumLineHeight() const { return _theme.type.labelMedium.lineHeight; }
    QFont labelSmall() const { return _theme.type.labelSmall.font(zFontFamily); }
    int labelSmallLineHeight() const { return _theme.type.labelSmall.lineHeight; }
    static int fieldRadius() { return ZTheme::fieldRadius; }
    static int cardRadius() { return ZTheme::cardRadius; }
    static int sheetRadius() { return ZTheme::sheetRadius; }
    static int buttonHeight() { return ZTheme::buttonHeight; }

    // `font` with digits of one width each (`font: ZTheme.tabular(ZTheme.labelSmall)`), for
    // counts that change in place.
    Q_INVOKABLE QFont tabular(const QFont& font) const { return withTabularFigures(font); }
    // A control's font as its text shows it (`font: ZTheme.asWritten(control.font)`): only what
    // was set on the control, the rest from the app's font. The style's own button font would
    // capitalise every label and change its weight.
    Q_INVOKABLE QFont asWritten(const QFont& font) const;
    // One field of another theme's palette in the current brightness (the theme swatches).
    Q_INVOKABLE QColor paletteColor(const QString& themeId, const QString& field) const;

signals:
    void themeChanged();
    void animatedChanged();

private:
    ZTheme _theme = buildZTheme(ZThemeId::quietTeal, Brightness::light);
    ZColorsObject _zc;
    bool _animated = false;
    QVariantAnimation _fade;
    ZColors _fadeFrom;
};

} // namespace zeltavo
