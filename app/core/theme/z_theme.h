#pragma once

#include "core/theme/theme_id.h"
#include "core/theme/z_colors.h"

#include <QFont>
#include <QRgb>
#include <QString>

namespace zeltavo {

// The colour-scheme roles the toolkit reads; the ones not listed keep the toolkit's defaults.
struct ZColorScheme {
    Brightness brightness = Brightness::light;
    QRgb primary = 0;
    QRgb onPrimary = 0;
    QRgb secondary = 0;
    QRgb onSecondary = 0;
    QRgb error = 0;
    QRgb onError = 0;
    QRgb surface = 0;
    QRgb onSurface = 0;
    QRgb surfaceContainerLowest = 0;
    QRgb surfaceContainerLow = 0;
    QRgb surfaceContainerHigh = 0;
    QRgb onSurfaceVariant = 0;
    QRgb outline = 0;
    QRgb outlineVariant = 0;
};

// One role of the type scale. Sizes and spacing in logical pixels; lineHeight is the fixed line
// height in pixels (size × the role's factor).
struct ZTextStyle {
    int pixelSize = 0;
    int weight = 400;
    double letterSpacing = 0;
    int lineHeight = 0;
    // Wanted by the role; Qt 6.4 offers no way to switch a font feature such as "tnum" on, so a
    // label whose digits must line up takes its font through withTabularFigures.
    bool tabularFigures = false;
    QRgb color = 0;

    // The font of this role in `family`.
    QFont font(const QString& family) const;
};

struct ZTypeScale {
    ZTextStyle displaySmall, titleLarge, titleMedium, bodyLarge, bodyMedium, bodySmall, labelLarge,
        labelMedium, labelSmall;
};

// The complete theme of one theme id and one brightness, handed to the screens.
struct ZTheme {
    ZThemeId id = ZThemeId::quietTeal;
    Brightness brightness = Brightness::light;
    QString fontFamily;
    ZColors colors;
    ZColorScheme scheme;
    ZTypeScale type;

    // The corner radii and the button height every control shares.
    static constexpr int fieldRadius = 12; // text fields, snack bars
    static constexpr int cardRadius = 14;  // buttons, grouped rows, cards
    static constexpr int sheetRadius = 20; // sheets, dialogs
    static constexpr int buttonHeight = 52;
};

// The family every text style uses: the app's bundled font (see registerAppFonts).
extern const QString zFontFamily;
// Where the text font has no glyph for an emoji: the system's colour emoji font (installed with
// the app's dependencies; without it the system's own fallback stands in).
extern const QString zEmojiFamily;

// The bundled companion of the text font that holds only its digits, as tabular figures, and "+".
extern const QString zFiguresFamily;
// The same font with the companion tried first: its digits take one width each, every other
// character comes from the font's own families.
QFont withTabularFigures(QFont font);

// Pure: the same arguments give the same theme.
ZTheme buildZTheme(ZThemeId id, Brightness brightness);

// Adds the bundled font files (the companion's too) to the application's font database, once.
// Returns false when a file could not be loaded. Safe on any thread, and to call more than once; a
// call while another thread adds them waits for it.
bool addAppFonts();

// addAppFonts, then makes the family the application's default font. Returns false when a file
// could not be loaded (the system's sans serif then stands in). Needs a QGuiApplication; on its
// thread only; safe to call more than once.
bool registerAppFonts();

} // namespace zeltavo
