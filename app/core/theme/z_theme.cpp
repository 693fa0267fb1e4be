/*
 * Turns a theme id and a brightness into a complete theme, and loads the fonts its text styles
 * name. buildZTheme reads a single palette and derives both the toolkit's scheme and the type
 * scale from it, so the two agree on their colours. The family names resolve to the bundled files
 * once addAppFonts has run; registerAppFonts runs it before setting the default font.
 */
#include "core/theme/z_theme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QResource>
#include <QStringList>

namespace zeltavo {

const QString zFontFamily = QStringLiteral("Inter");
const QString zEmojiFamily = QStringLiteral("Noto Color Emoji");
const QString zFiguresFamily = QStringLiteral("Zeltavo Figures");

QFont ZTextStyle::font(const QString& family) const {
    QFont f(family);
    // Emoji the text font lacks come in colour, before any other font that has them in black.
    f.setFamilies({family, zEmojiFamily});
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

QFont withTabularFigures(QFont font) {
    QStringList families = font.families();
    // A font without a family list still has its single family, which must stay behind the
    // companion to supply everything but the digits.
    if (families.isEmpty())
        families.append(font.family());
    // Skipped when the companion already leads, so applying this twice gives the same font.
    if (families.value(0) != zFiguresFamily)
        families.prepend(zFiguresFamily);
    font.setFamilies(families);
    return font;
}

namespace {

ZTextStyle style(int size, int weight, double spacing, int lineHeight, QRgb color, bool tabular = false) {
    return ZTextStyle{size, weight, spacing, lineHeight, tabular, color};
}

} // namespace

ZTheme buildZTheme(ZThemeId id, Brightness brightness) {
    const ZColors& c = ZColors::of(id, brightness);
    ZTheme theme;
    theme.id = id;
    theme.brightness = brightness;
    theme.fontFamily = zFontFamily;
    theme.colors = c;

    ZColorScheme& s = theme.scheme;
    s.brightness = brightness;
    s.primary = s.secondary = c.accent;
    s.onPrimary = s.onSecondary = c.onAccent;
    s.error = c.danger;
    // The palette has no colour for text on danger, so brightness decides: near-black on the
    // lighter reds of the dark palettes, white on those of the light ones.
    s.onError = brightness == Brightness::dark ? 0xFF1A0505 : 0xFFFFFFFF;
    s.surface = c.background;
    s.onSurface = c.text;
    s.surfaceContainerLowest = c.raised;
    s.surfaceContainerLow = s.surfaceContainerHigh = c.fill;
    s.onSurfaceVariant = s.outline = c.subtleText;
    s.outlineVariant = c.line;

    ZTypeScale& t = theme.type;
    t.displaySmall = style(28, 800, -0.6, 40, c.text);
    t.titleLarge = style(22, 700, -0.4, 31, c.text);
    t.titleMedium = style(17, 600, -0.2, 25, c.text);
    t.bodyLarge = style(16, 400, 0, 24, c.text);
    t.bodyMedium = style(16, 400, 0, 24, c.text);
    t.bodySmall = style(14, 400, 0, 21, c.text);
    t.labelLarge = style(16, 600, 0, 24, c.text);
    t.labelMedium = style(12, 500, 0, 17, c.text);
    t.labelSmall = style(11, 500, 0, 15, c.text, true);
    return theme;
}

namespace {

// Read in place from the resources when they are stored as they are: a font added by its path is
// copied onto the heap, and each face of it used is copied once more.
bool addFont(const QString& path) {
    const QResource resource(path);
    if (!resource.isValid())
        return false;
    if (resource.compressionAlgorithm() != QResource::NoCompression)
        return QFontDatabase::addApplicationFont(path) >= 0;
    // Borrows the bytes without copying. They belong to the registered resource, not to the local
    // QResource, so they outlast this call.
    const QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), qsizetype(resource.size()));
    return QFontDatabase::addApplicationFontFromData(data) >= 0;
}

} // namespace

bool addAppFonts() {
    // The language runs this initialiser once and makes other threads wait for it. A failure is
    // remembered too: later calls return false without trying again.
    static const bool loaded = [] {
        bool all = true;
        // addFont stands before `&& all`, so one file that fails does not keep the rest from being
        // loaded.
        for (const char* weight : {"Regular", "Medium", "SemiBold", "Bold", "ExtraBold"})
            all = addFont(QStringLiteral(":/assets/fonts/Inter-%1.otf").arg(QLatin1String(weight))) && all;
        // The tabular figures of the weights whose labels use them (tools/figures_gen).
        for (const char* weight : {"Regular", "Medium"})
            all =
                addFont(QStringLiteral(":/assets/fonts/ZeltavoFigures-%1.otf").arg(QLatin1String(weight))) &&
                all;
        return all;
    }();
    return loaded;
}

bool registerAppFonts() {
    const bool loaded = addAppFonts();
    // Starting from the current default keeps its size and other settings. The families are set
    // even when a file failed to load.
    QFont font = QGuiApplication::font();
    font.setFamilies({zFontFamily, zEmojiFamily});
    QGuiApplication::setFont(font);
    return loaded;
}

} // namespace zeltavo
