// The catalog on screen: QML bindings follow a change of language, and a page of catalog texts in
// each language renders every glyph with the installed fonts (screenshots are kept in the build
// directory, under tests/unit/core/l10n/screenshots/).

#include "catalog_files.h"
#include "core/l10n/app_locale_notifier.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "platform/settings_preferences.h"
#include "printers.h"
#include "run_task.h"

#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <memory>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Checks that catalog texts reach a QML screen and can be drawn there. One test changes the locale
// through the notifier and watches bindings pick up the new catalog from the LocaleController. The
// parameterised tests take a language and a font family, pass the templates and a page of finished
// sentences through undrawn(), then show that page in a window, save its picture and count its
// dark pixels. They need the named fonts and a platform that can show and grab windows. This
// helper joins QML errors, so a failed creation explains itself.
QString errorsOf(const QQmlComponent& component) {
    QStringList lines;
    for (const QQmlError& e : component.errors())
        lines << e.toString();
    return lines.join('\n');
}

} // namespace

// A screen reads `l10n.catalog`; when the choice changes, the binding is evaluated again at once.
TEST(CatalogInQml, BindingsFollowTheLocale) {
    // A fresh directory, so no choice stored by an earlier run can decide the starting language.
    QTemporaryDir dir;
    AppLocaleNotifier notifier(std::make_shared<SettingsPreferences>(dir.filePath("prefs.ini")));
    // The system languages come from the lambda, so the test starts in English whatever the
    // machine is set to. The controller is declared before the engine and outlives it, since a
    // context property does not take ownership.
    LocaleController controller(&notifier, [] { return QStringList{"en-US"}; });
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("l10n", &controller);
    QQmlComponent component(&engine);
    // `count` is read inside the argument list, which makes the members binding depend on it as
    // well as on the catalog.
    component.setData(R"(
        import QtQuick
        Item {
            property string title: l10n.catalog.text("settingsTitle")
            property string members: l10n.catalog.text("memberCount", [count])
            property string renamed: l10n.catalog.text("sysMemberRenamed", ["{2}", "%1"])
            property string dates: l10n.dateLocale
            property int count: 1
        })",
                      QUrl("qrc:/probe/Probe.qml"));
    std::unique_ptr<QObject> item(component.create());
    ASSERT_NE(item, nullptr) << errorsOf(component).toStdString();
    const auto en = lookupAppLocalizations(*AppLocale::parse(u"en"));
    EXPECT_EQ(item->property("title").toString(), en.settingsTitle());
    EXPECT_EQ(item->property("members").toString(), QStringLiteral("1 member"));
    EXPECT_EQ(item->property("renamed").toString(), QStringLiteral("{2} is now %1"));

    // Changes the count alone: the catalog stays, and the text moves from the singular to the
    // general form.
    item->setProperty("count", 0);
    EXPECT_EQ(item->property("members").toString(), QStringLiteral("0 members"));

    const AppLocale traditional{QStringLiteral("zh"), QStringLiteral("Hant"), QString()};
    // No event loop runs between this call and the next checks, so the bindings must be up to date
    // when set() returns.
    notifier.set(traditional);
    const auto hant = lookupAppLocalizations(traditional);
    EXPECT_EQ(item->property("title").toString(), hant.settingsTitle());
    EXPECT_EQ(item->property("members").toString(), hant.memberCount(0));
    EXPECT_EQ(item->property("dates").toString(), QStringLiteral("zh_TW"));
    // The catalog object the bindings dropped goes away on the next turn of the event loop.
    waitUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(item->property("title").toString(), hant.settingsTitle());
}

namespace {

// `name` serves as catalog file name, locale tag, test name and part of the picture's file name.
struct PageLanguage {
    const char* name;
    const char* family; // the face the page asks for; fallback faces may add glyphs
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PageLanguage. Without it a failure would print the struct as raw bytes.
void PrintTo(const PageLanguage& lang, std::ostream* os) {
    *os << lang.name;
}
// GoogleTest takes letters, digits and underscores in these names, so zh_Hant fits where zh-Hant
// would not.
std::string nameOf(const ::testing::TestParamInfo<PageLanguage>& info) {
    return info.param.name;
}

class CatalogPageTest : public ::testing::TestWithParam<PageLanguage> {};

// Chinese, Japanese and Korean ask for their own regional faces, because the same Han code point
// can be drawn differently in each region.
INSTANTIATE_TEST_SUITE_P(
    AllLanguages, CatalogPageTest,
    ::testing::Values(PageLanguage{"en", "DejaVu Sans"}, PageLanguage{"es", "DejaVu Sans"},
                      PageLanguage{"fr", "DejaVu Sans"}, PageLanguage{"ja", "Noto Sans CJK JP"},
                      PageLanguage{"ko", "Noto Sans CJK KR"}, PageLanguage{"zh", "Noto Sans CJK SC"},
                      PageLanguage{"zh_Hant", "Noto Sans CJK TC"}),
    nameOf);

QFont pageFont(const char* family) {
    QFont font(QString::fromLatin1(family));
    // The same size as in the QML page, so the glyph check and the rendering agree.
    font.setPixelSize(15);
    return font;
}

// The code points of `text` that no face draws: laid out as the screen lays it out, any glyph 0
// (the empty box) in any run, the fallback faces included.
QString undrawn(const QString& text, const QFont& font) {
    // QTextLayout lays out a single paragraph, so a newline has to become a line separator to
    // break the line.
    QString laidOut = text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    layout.beginLayout();
    // createLine() returns an invalid line once the text is used up. The width of 400 is close to
    // the page's text width, 440 - 32 = 408.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(400);
    layout.endLayout();
    QString missing;
    // A run belongs to one face, so the report can name the face that gave the empty box.
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QList<quint32> glyphs = run.glyphIndexes();
        for (quint32 g : glyphs)
            if (g == 0)
                missing += QStringLiteral("[glyph 0 in %1]").arg(run.rawFont().familyName());
    }
    // And every character the layout might have dropped without a glyph: some face must have it.
    const QFontMetrics metrics(font);
    // Goes by whole code points, so a surrogate pair is looked up as one character.
    for (uint c : text.toUcs4()) {
        // Spaces and control characters, line breaks among them, have nothing to draw and would be
        // false alarms.
        if (QChar::isSpace(c) || QChar::category(c) == QChar::Other_Control)
            continue;
        // If the requested font lacks the character, a face that took part in the layout may
        // supply it.
        if (!metrics.inFontUcs4(c)) {
            bool anyFace = false;
            for (const QGlyphRun& run : layout.glyphRuns())
                anyFace = anyFace || run.rawFont().supportsCharacter(c);
            // The code is padded to four hexadecimal digits, so 0x378 is reported as [U+0378].
            if (!anyFace)
                missing += QStringLiteral("[U+%1]").arg(c, 4, 16, QLatin1Char('0'));
        }
    }
    return missing;
}

// A page of texts that shows the catalog's range: short labels, long bodies, plural forms, the
// fixed rows, counters, circled digits and quotation marks.
QStringList pageTexts(const AppLocalizations& c) {
    // memberCount appears with 1 and 12 to show both plural forms where the language has them.
    return {
        c.settingsTitle() + QStringLiteral(" · ") + c.appLanguageTitle() + QStringLiteral(" · ") +
            c.languageFollowSystem(),
        c.brandHeadline() + QStringLiteral(" Zeltavo."),
        c.brandSubline(),
        c.memberCount(1) + QStringLiteral(" / ") + c.memberCount(12) + QStringLiteral(" / ") + c.ttlDays(7),
        c.selfJoinedWithOthers("Ana", 2),
        c.sysMemberJoined("Ana") + QStringLiteral(" · ") + c.sysMemberRenamed("Ana", "Ben"),
        c.imageSendPartialFailed(2, 5),
        c.peopleRangeError(2, 100),
        c.quizRowValue(2, c.quizQuestionHint()),
        c.inviteStatusLine(3, "2025-03-01"),
        c.exportZipFileName("20250301") + QStringLiteral(" · ") + c.exportRoomFileFallback(),
        c.deleteAccountConfirmBody(),
        c.promiseSheetBody(),
        c.myAgentsEmpty(),
    };
}

} // namespace

// The check itself: it notices a character that no installed face has, and it passes the language
// picker's names, each drawn in its own script.
TEST(CatalogGlyphCheck, FindsWhatNoFaceDrawsAndPassesTheLanguageNames) {
    // U+10FFFD is for private use and U+0378 is unassigned, so ordinary fonts have no glyph for
    // them. Without these two cases, an undrawn() that returned nothing for any text would pass
    // unnoticed.
    const QFont latin = pageFont("DejaVu Sans");
    EXPECT_FALSE(undrawn(QString::fromUcs4(U"Zeltavo \U0010FFFD"), latin).isEmpty());
    EXPECT_FALSE(undrawn(QString::fromUcs4(U"\u0378"), pageFont("Noto Sans CJK JP")).isEmpty());
    for (const AppLocale& locale : supportedAppLocales()) {
        const QString name = appLanguageAutonym(locale);
        EXPECT_TRUE(undrawn(name, latin).isEmpty()) << name.toStdString() << " (with fallback faces)";
    }
    EXPECT_TRUE(undrawn(QStringLiteral("日本語 한국어 中文（简体） 中文（繁體） ①②③ 〜 «»"),
                        pageFont("Noto Sans CJK TC"))
                    .isEmpty());
}

TEST_P(CatalogPageTest, DrawsEveryGlyphOfTheCatalog) {
    const PageLanguage lang = GetParam();
    ASSERT_TRUE(QFile::exists(catalogPath(lang.name))) << lang.name << ".json is not written yet";
    const QFont font = pageFont(lang.family);
    // Qt quietly replaces a missing family with another, and QFontInfo tells which one was
    // matched. Without this check the wrong face could be judged.
    ASSERT_EQ(QFontInfo(font).family(), QString::fromLatin1(lang.family))
        << "the font is not installed (scripts/install-deps installs it)";

    const AppLocalizations catalog =
        lookupAppLocalizations(*AppLocale::parse(QString::fromLatin1(lang.name)));
    // Walks the stored templates, so messages that are not on the sample page are covered too.
    for (int i = 0; i < l10n::kMessageCount; ++i) {
        const l10n::MessageTemplates t = catalog.templates(MessageKey(i));
        for (const char16_t* form : {t.one, t.other}) {
            if (!form)
                continue;
            const QString missing = undrawn(QString::fromUtf16(form), font);
            EXPECT_TRUE(missing.isEmpty())
                << AppLocalizations::nameOf(MessageKey(i)).toStdString() << ": " << missing.toStdString();
        }
    }
}

TEST_P(CatalogPageTest, RendersAPageOfCatalogTexts) {
    const PageLanguage lang = GetParam();
    ASSERT_TRUE(QFile::exists(catalogPath(lang.name))) << lang.name << ".json is not written yet";
    const AppLocalizations catalog =
        lookupAppLocalizations(*AppLocale::parse(QString::fromLatin1(lang.name)));
    const QStringList texts = pageTexts(catalog);
    const QFont font = pageFont(lang.family);
    // Not fatal, so the picture is still made and can show what is wrong.
    for (const QString& text : texts)
        EXPECT_TRUE(undrawn(text, font).isEmpty()) << text.toStdString();

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Window
        Window {
            id: page
            property var texts: []
            property string family
            width: 440; height: 1000; color: "#fbfaf6"
            Column {
                x: 16; y: 16; width: page.width - 32; spacing: 10
                Repeater {
                    model: page.texts
                    Text {
                        width: parent.width; wrapMode: Text.Wrap; color: "#1d2b2a"
                        font.family: page.family; font.pixelSize: 15
                        text: modelData
                    }
                }
            }
        })",
                      QUrl("qrc:/probe/Page.qml"));
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{"texts", texts}, {"family", QString::fromLatin1(lang.family)}}));
    ASSERT_NE(root, nullptr) << errorsOf(component).toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_NE(window, nullptr);
    bool swapped = false;
    // Connected before show(), so the first frame cannot be missed.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; });
    window->show();
    // Waits for both, because an exposed window may not have presented a frame yet.
    ASSERT_TRUE(waitUntil([&] { return window->isExposed() && swapped; }));

    const QImage shot = window->grabWindow();
    ASSERT_FALSE(shot.isNull());
    const QString dir = QStringLiteral(ZELTAVO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/catalog_%1.png").arg(QLatin1String(lang.name));
    EXPECT_TRUE(shot.save(path)) << path.toStdString();

    // Text was drawn: a fair share of the page is ink rather than background.
    const QColor background(0xfb, 0xfa, 0xf6);
    qint64 ink = 0;
    const QImage rgb = shot.convertToFormat(QImage::Format_RGB32);
    // A pixel is ink when it is more than 60 darker than the background. #fbfaf6 has a lightness
    // of (251 + 246) / 2, about 248, so the limit is near 188; the text colour #1d2b2a, at (43 +
    // 29) / 2 = 36, counts, and faint edge pixels do not. The comparison adds 0 or 1.
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            ink += QColor(rgb.pixel(x, y)).lightness() < background.lightness() - 60;
    // On 440 by 1000 pixels this is a little over one percent of the page.
    EXPECT_GT(ink, 5000) << "the page looks empty: " << path.toStdString();
}
