/*
 * Checks how a theme is put together: a stored name becomes a ZThemeId, the id and a brightness
 * pick a ZColors palette, and buildZTheme turns that palette into a colour scheme and text styles.
 * The palette tests compare raw colour values and their blending. The font tests ask Qt what it
 * really resolves, measures and draws, so they call registerAppFonts() before they make a QFont.
 * Those tests also need a QGuiApplication to exist.
 */
#include "core/theme/theme_id.h"
#include "core/theme/z_colors.h"
#include "core/theme/z_theme.h"

#include <QColor>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QStringList>
#include <QTextLayout>
#include <gtest/gtest.h>

using namespace zeltavo;

namespace {

// QRgb holds alpha in the top byte, so white is opaque and transparent has alpha 0. The difference
// matters in the blending test, where alpha is moved like the colour channels.
constexpr QRgb white = 0xFFFFFFFF;
constexpr QRgb transparent = 0x00000000;

} // namespace

// Matching is case-sensitive and does not trim: "INK_HANJI" and "ink_hanji " both fall back to
// quietTeal, as do an empty and an unknown name. A stored value that cannot be read thus gives a
// usable theme rather than an error.
TEST(ThemeIdTest, FromStorageIsExactAndFallsBackToQuietTeal) {
    const struct {
        const char* text;
        ZThemeId want;
    } cases[] = {
        {"quiet_teal", ZThemeId::quietTeal}, {"ink_hanji", ZThemeId::inkHanji},
        {"cool_gray", ZThemeId::coolGray},   {"INK_HANJI", ZThemeId::quietTeal},
        {"Ink_Hanji", ZThemeId::quietTeal},  {"", ZThemeId::quietTeal},
        {"ink_hanji ", ZThemeId::quietTeal}, {"sepia", ZThemeId::quietTeal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(themeIdFromStorage(QString::fromUtf8(c.text)), c.want);
    }
    for (ZThemeId id : allThemeIds)
        EXPECT_EQ(themeIdFromStorage(storageOf(id)), id);
    // Fixes the enum's numbers as well as the list's order, so a theme inserted before the others
    // would fail here.
    EXPECT_EQ(int(allThemeIds[0]), 0);
    EXPECT_EQ(int(allThemeIds[1]), 1);
    EXPECT_EQ(int(allThemeIds[2]), 2);
}

// Every field of every palette, checked against the table it comes from: one wrong digit shows.
TEST(ZColorsTest, PalettesHoldTheirColours) {
    using Row = std::array<QRgb, ZColors::fieldCount>;
    // A row lists the colours in the order of values() and fieldNames, so moving a field in
    // ZColors means moving a column in all six rows. std::array refuses extra entries but fills
    // missing ones with 0, which reads as transparent.
    const struct {
        ZThemeId id;
        Brightness brightness;
        Row want;
    } cases[] = {
        {ZThemeId::quietTeal,
         Brightness::light,
         {0xFFF6F7F5, white, 0xFFEEF1EF, 0xFF171A19, 0xFF69716E, 0xFFE1E6E3, 0xFF176B73, white, 0xFFDCEEEE,
          0xFF171A19, white, 0xFF171A19, 0xFFE1E6E3, 0xFFD92D20}},
        {ZThemeId::quietTeal,
         Brightness::dark,
         {0xFF0F1211, 0xFF171B19, 0xFF202522, 0xFFF2F5F3, 0xFF9DA7A2, 0xFF2C332F, 0xFF65BEC2, 0xFF0F1211,
          0xFF173B3E, 0xFFF2F5F3, 0xFF202522, 0xFFF2F5F3, transparent, 0xFFFF7468}},
        {ZThemeId::inkHanji,
         Brightness::light,
         {0xFFFAF6EE, white, 0xFFF1EBDF, 0xFF201B14, 0xFF6F675B, 0xFFE7DFD1, 0xFFB8430E, white, 0xFF262019,
          0xFFF5EFE4, white, 0xFF201B14, 0xFFE7DFD1, 0xFFC2312B}},
        {ZThemeId::inkHanji,
         Brightness::dark,
         {0xFF17140F, 0xFF211D16, 0xFF2B261D, 0xFFEDE6D9, 0xFFA39B8C, 0xFF332D23, 0xFFFF8A50, 0xFF17140F,
          0xFF3B3226, 0xFFF2EBDD, 0xFF211D16, 0xFFEDE6D9, 0xFF332D23, 0xFFFF7468}},
        {ZThemeId::coolGray,
         Brightness::light,
         {white, white, 0xFFF2F4F6, 0xFF191F28, 0xFF6B7684, 0xFFE5E8EB, 0xFF3182F6, white, 0xFF3182F6, white,
          0xFFF2F4F6, 0xFF191F28, transparent, 0xFFFF3B30}},
        {ZThemeId::coolGray,
         Brightness::dark,
         {0xFF121417, 0xFF1B1E23, 0xFF26262C, 0xFFECEDEF, 0xFF8B95A1, 0xFF2A2E35, 0xFF4E93F8, white,
          0xFF3068C9, white, 0xFF26262C, 0xFFECEDEF, transparent, 0xFFFF6961}},
    };
    for (const auto& c : cases) {
        const Row got = ZColors::of(c.id, c.brightness).values();
        for (std::size_t i = 0; i < ZColors::fieldCount; ++i) {
            SCOPED_TRACE(storageOf(c.id).toStdString() +
                         (c.brightness == Brightness::dark ? " dark " : " light ") + ZColors::fieldNames[i]);
            EXPECT_EQ(got[i], c.want[i]) << std::hex << got[i] << " != " << c.want[i];
        }
        // One shared record per theme and brightness.
        EXPECT_EQ(&ZColors::of(c.id, c.brightness), &ZColors::of(c.id, c.brightness));
        // Compared by value, while the check before it compares addresses: of() must return the
        // same object for the same theme and brightness, but a built theme just has to hold equal
        // colours.
        EXPECT_EQ(buildZTheme(c.id, c.brightness).colors, ZColors::of(c.id, c.brightness));
    }
}

TEST(ZColorsTest, LerpMovesEveryChannelOfEveryField) {
    const ZColors& a = ZColors::of(ZThemeId::quietTeal, Brightness::light);
    const ZColors& b = ZColors::of(ZThemeId::inkHanji, Brightness::dark);
    EXPECT_EQ(a.lerp(nullptr, 0.5), a);
    EXPECT_EQ(a.lerp(&b, 0), a);
    EXPECT_EQ(a.lerp(&b, 1), b);

    const ZColors half = a.lerp(&b, 0.5);
    const auto from = a.values(), to = b.values(), mid = half.values();
    for (std::size_t i = 0; i < ZColors::fieldCount; ++i) {
        SCOPED_TRACE(ZColors::fieldNames[i]);
        // Half a step of slack accepts either way of rounding. The red of the first field runs
        // from 0xF6 (246) to 0x17 (23), the exact middle is 134.5, and both 134 and 135 pass.
        const auto between = [](int x, int y, int m) { return std::abs(m - (x + y) / 2.0) <= 0.5; };
        EXPECT_TRUE(between(qRed(from[i]), qRed(to[i]), qRed(mid[i])));
        EXPECT_TRUE(between(qGreen(from[i]), qGreen(to[i]), qGreen(mid[i])));
        EXPECT_TRUE(between(qBlue(from[i]), qBlue(to[i]), qBlue(mid[i])));
        EXPECT_TRUE(between(qAlpha(from[i]), qAlpha(to[i]), qAlpha(mid[i])));
    }
    // Alpha moves too: quietTeal dark has no visible bubble border, light has one.
    const ZColors& dark = ZColors::of(ZThemeId::quietTeal, Brightness::dark);
    // Alpha runs from 0 to 255, so halfway is 127.5, and unlike the channel checks above this one
    // accepts just the value rounded up.
    EXPECT_EQ(qAlpha(dark.lerp(&a, 0.5).otherBubbleBorder), 128);
}

TEST(ZThemeTest, BuildsTheSchemeFromThePalette) {
    const ZTheme coolLight = buildZTheme(ZThemeId::coolGray, Brightness::light);
    EXPECT_EQ(coolLight.colors.background, white);
    EXPECT_EQ(coolLight.colors.raised, white);
    EXPECT_EQ(coolLight.colors.otherBubbleBorder, transparent);
    EXPECT_EQ(buildZTheme(ZThemeId::quietTeal, Brightness::light).colors.otherBubbleBorder, 0xFFE1E6E3);

    for (ZThemeId id : allThemeIds)
        for (Brightness brightness : {Brightness::light, Brightness::dark}) {
            SCOPED_TRACE(storageOf(id).toStdString() + (brightness == Brightness::dark ? " dark" : " light"));
            const ZTheme t = buildZTheme(id, brightness);
            const ZColors& c = t.colors;
            const ZColorScheme& s = t.scheme;
            EXPECT_EQ(t.id, id);
            EXPECT_EQ(s.brightness, brightness);
            // onError does not come from the palette: it depends on brightness alone, near-black
            // on the lighter reds of the dark palettes and white otherwise.
            EXPECT_EQ(s.onError, brightness == Brightness::dark ? 0xFF1A0505 : white);
            EXPECT_EQ(s.primary, c.accent);
            EXPECT_EQ(s.secondary, c.accent);
            EXPECT_EQ(s.onPrimary, c.onAccent);
            EXPECT_EQ(s.onSecondary, c.onAccent);
            EXPECT_EQ(s.error, c.danger);
            EXPECT_EQ(s.surface, c.background);
            EXPECT_EQ(s.onSurface, c.text);
            EXPECT_EQ(s.surfaceContainerLowest, c.raised);
            EXPECT_EQ(s.surfaceContainerLow, c.fill);
            EXPECT_EQ(s.surfaceContainerHigh, c.fill);
            EXPECT_EQ(s.onSurfaceVariant, c.subtleText);
            EXPECT_EQ(s.outline, c.subtleText);
            EXPECT_EQ(s.outlineVariant, c.line);
            EXPECT_EQ(t.type.bodyLarge.color, c.text);
            EXPECT_EQ(t.type.displaySmall.color, c.text);
        }
}

TEST(ZThemeTest, TypeScaleRolesInTheBundledFont) {
    // Until the bundled fonts are registered Qt would resolve the family to some other font and
    // the QFontInfo check would fail. Three tests make this call, so when they share a process it
    // has to succeed on repeated calls too.
    ASSERT_TRUE(registerAppFonts());
    const ZTypeScale type = buildZTheme(ZThemeId::quietTeal, Brightness::light).type;
    const struct {
        const char* role;
        ZTextStyle style;
        int size, weight;
        double spacing;
        int lineHeight;
    } cases[] = {
        {"display small", type.displaySmall, 28, 800, -0.6, 40},
        {"title large", type.titleLarge, 22, 700, -0.4, 31},
        {"title medium", type.titleMedium, 17, 600, -0.2, 25},
        {"body large", type.bodyLarge, 16, 400, 0, 24},
        {"body medium", type.bodyMedium, 16, 400, 0, 24},
        {"body small", type.bodySmall, 14, 400, 0, 21},
        {"label large", type.labelLarge, 16, 600, 0, 24},
        {"label medium", type.labelMedium, 12, 500, 0, 17},
        {"label small", type.labelSmall, 11, 500, 0, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        EXPECT_EQ(c.style.pixelSize, c.size);
        EXPECT_EQ(c.style.weight, c.weight);
        EXPECT_DOUBLE_EQ(c.style.letterSpacing, c.spacing);
        EXPECT_EQ(c.style.lineHeight, c.lineHeight);
        const QFont font = c.style.font(zFontFamily);
        EXPECT_EQ(font.pixelSize(), c.size);
        EXPECT_EQ(font.weight(), QFont::Weight(c.weight));
        // For -0.6 the nearest step is -38/64, or -0.59375, which is 0.00625 off and within the
        // 1/64 (0.015625) allowed. The style itself keeps the exact figure, so it is compared
        // without this slack above.
        EXPECT_NEAR(font.letterSpacing(), c.spacing, 1.0 / 64); // QFont keeps 1/64 px steps
        // The bundled family is what the text engine really uses, not a stand-in.
        EXPECT_EQ(QFontInfo(font).family(), zFontFamily);
    }
    // The flag is a mark for the caller: font() still gives labelSmall proportional digits, as the
    // next test measures, and withTabularFigures() has to be applied to get even ones.
    EXPECT_TRUE(type.labelSmall.tabularFigures);
    EXPECT_FALSE(type.labelMedium.tabularFigures);
}

// Counts drawn with the tabular figures: every digit takes one width, in the weight asked for;
// letters, "+" and the line's metrics stay those of the text font, so nothing else moves.
TEST(ZThemeTest, TabularFiguresLineUpAndLeaveTheRestAsItWas) {
    ASSERT_TRUE(registerAppFonts());
    const ZTypeScale type = buildZTheme(ZThemeId::quietTeal, Brightness::light).type;
    const struct {
        const char* role;
        ZTextStyle style;
    } cases[] = {{"label small (the unread badge)", type.labelSmall},
                 {"body large (the head-count field)", type.bodyLarge}};
    const QString digits = QStringLiteral("0123456789");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        const QFont plain = c.style.font(zFontFamily);
        const QFont tabular = withTabularFigures(plain);
        // The figures family goes in front of the families already there, so a list of [text]
        // becomes [figures, text]. A second call must not add another copy, so callers need not
        // know whether a font was converted before.
        EXPECT_EQ(tabular.families().value(0), zFiguresFamily);
        EXPECT_EQ(tabular.families().mid(1), plain.families());
        EXPECT_EQ(withTabularFigures(tabular).families(), tabular.families()) << "added once";
        const QFontInfo info(tabular);
        EXPECT_EQ(info.family(), zFiguresFamily);
        EXPECT_EQ(info.weight(), c.style.weight) << "the companion of that weight, not a stand-in";

        const QFontMetricsF p(plain), t(tabular);
        // Inter's own digits are proportional: a "1" is far narrower than a "0".
        EXPECT_GT(p.horizontalAdvance(QStringLiteral("0")) - p.horizontalAdvance(QStringLiteral("1")), 1.0);
        // Inter's own tabular "4" of the medium weight is 2 units of 2816 narrower: 0.016 px here.
        const qreal cell = t.horizontalAdvance(QStringLiteral("0"));
        for (const QChar d : digits)
            EXPECT_NEAR(t.horizontalAdvance(QString(d)), cell, 0.03) << QString(d).toStdString();
        // Pairs are measured too, because kerning between two digits would not show in single
        // advances.
        EXPECT_NEAR(t.horizontalAdvance(QStringLiteral("11")), t.horizontalAdvance(QStringLiteral("88")),
                    0.05);
        // No tolerance here, unlike the digits: with the figures family in front, a "+" or a
        // letter must still take exactly the width it has in the text font.
        EXPECT_DOUBLE_EQ(t.horizontalAdvance(QStringLiteral("+")), p.horizontalAdvance(QStringLiteral("+")));
        EXPECT_DOUBLE_EQ(t.horizontalAdvance(QStringLiteral("people")),
                         p.horizontalAdvance(QStringLiteral("people")));
        // The figures family now leads, so its vertical metrics could take over; a difference
        // would change row heights or shift the baseline when a label switches to tabular digits.
        EXPECT_DOUBLE_EQ(t.ascent(), p.ascent());
        EXPECT_DOUBLE_EQ(t.descent(), p.descent());
        EXPECT_DOUBLE_EQ(t.height(), p.height());
        EXPECT_DOUBLE_EQ(t.lineSpacing(), p.lineSpacing());
    }
}

// Emoji the text font has no glyph for come from the colour emoji font and are drawn in colour,
// in every role's font and in the app's default font: a fox in a nickname is neither a
// missing-glyph box nor a black outline from some other font.
TEST(ZThemeTest, EmojiTheTextFontLacksComeInColour) {
    ASSERT_TRUE(registerAppFonts());
    const ZTypeScale type = buildZTheme(ZThemeId::quietTeal, Brightness::dark).type;
    const struct {
        const char* what;
        QFont font;
    } fonts[] = {
        {"the app's default", QGuiApplication::font()},
        {"display small", type.displaySmall.font(zFontFamily)},
        {"title medium", type.titleMedium.font(zFontFamily)},
        {"body large", type.bodyLarge.font(zFontFamily)},
        {"body small", type.bodySmall.font(zFontFamily)},
        {"label large", type.labelLarge.font(zFontFamily)},
        {"label medium", type.labelMedium.font(zFontFamily)},
        {"label small, tabular", withTabularFigures(type.labelSmall.font(zFontFamily))},
    };
    const QString emoji[] = {QStringLiteral("\U0001F98A"),                  // fox
                             QStringLiteral("\U0001F600"),                  // grinning face
                             QStringLiteral("\U0001F44D\U0001F3FD"),        // thumbs up, medium skin tone
                             QStringLiteral("\U0001F469\u200D\U0001F33E")}; // farmer, a joined sequence
    for (const auto& f : fonts) {
        SCOPED_TRACE(f.what);
        for (const QString& e : emoji) {
            SCOPED_TRACE(e.toStdString());
            // glyphRuns() has nothing to return until a line has been created between
            // beginLayout() and endLayout().
            QTextLayout layout(e, f.font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            const QList<QGlyphRun> runs = layout.glyphRuns();
            ASSERT_FALSE(runs.isEmpty());
            // Glyph index 0 is by convention a font's missing-glyph picture. Every run is checked,
            // since a sequence such as the farmer can be split over several fonts, with one part
            // right and another not.
            for (const QGlyphRun& run : runs) {
                EXPECT_EQ(run.rawFont().familyName().toStdString(), zEmojiFamily.toStdString());
                EXPECT_FALSE(run.glyphIndexes().contains(0)) << "a missing glyph";
            }
            // Drawn with a black pen on white: the picture holds colours no grey text has.
            QImage picture(64, 64, QImage::Format_ARGB32);
            // A new QImage has undefined pixels, and leftover colours would be counted below.
            picture.fill(Qt::white);
            {
                QPainter painter(&picture);
                painter.setFont(f.font);
                painter.setPen(Qt::black);
                painter.drawText(picture.rect(), Qt::AlignCenter, e);
            }
            int coloured = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    // Grey levels from smoothed black edges have saturation 0 and do not count.
                    // The value limit drops almost black pixels, whose saturation means little:
                    // (10, 0, 0) has saturation 1 but value 0.04.
                    if (c.hsvSaturationF() > 0.4 && c.valueF() > 0.3)
                        ++coloured;
                }
            EXPECT_GT(coloured, 20);
        }
    }
}
