// The settings screen's row values, its pickers' ticks and the deletion's nickname match.
#include "core/l10n/app_localizations.h"
#include "features/settings/settings_rules.h"

#include <gtest/gtest.h>

using namespace zeltavo;

namespace {

// Built on first use and then shared by the tests, so expected and actual texts come from one
// catalog.
const AppLocalizations& en() {
    static const AppLocalizations texts = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
    return texts;
}

// For tags known to parse: the result is dereferenced unchecked, so a tag that does not parse must
// not be passed.
AppLocale locale(const char* tag) {
    return *AppLocale::parse(QString::fromLatin1(tag));
}

// Runs each mode with both brightnesses. Light and dark give one text whatever the brightness is;
// system has two.
TEST(SettingsScreenRules, AppearanceValueFollowsTheBrightnessOnlyForTheSystemMode) {
    struct Case {
        ThemeMode mode;
        bool dark;
        QString expected;
    };
    const Case cases[] = {
        {ThemeMode::system, false, en().themeModeSystemLight()},
        {ThemeMode::system, true, en().themeModeSystemDark()},
        {ThemeMode::light, false, en().themeModeLight()},
        {ThemeMode::light, true, en().themeModeLight()},
        {ThemeMode::dark, false, en().themeModeDark()},
        {ThemeMode::dark, true, en().themeModeDark()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(nameOf(c.mode).toStdString() + (c.dark ? " dark" : " light"));
        EXPECT_EQ(appearanceValue(c.mode, c.dark, en()), c.expected);
    }
    // The two system texts are told apart.
    EXPECT_NE(en().themeModeSystemLight(), en().themeModeSystemDark());
}

// A chosen language is named in itself, whatever catalog is passed: Japanese reads 日本語 even with
// the English one. Only the row for no choice is worded by the catalog.
TEST(SettingsScreenRules, LanguageValueIsTheChoicesOwnName) {
    EXPECT_EQ(languageValue(std::nullopt, en()), en().languageFollowSystem());
    EXPECT_EQ(languageValue(locale("ja"), en()), QStringLiteral("日本語"));
    EXPECT_EQ(languageValue(locale("zh"), en()), QStringLiteral("中文（简体）"));
    EXPECT_EQ(languageValue(locale("zh-Hant"), en()), QStringLiteral("中文（繁體）"));
}

TEST(SettingsScreenRules, LanguagePickerTicksOnlyTheExactLocale) {
    // The leading empty tag is the row that follows the system; it has no locale.
    const QStringList order = {"", "ko", "en", "ja", "zh", "zh-Hant", "es", "fr"};
    struct Case {
        std::optional<AppLocale> chosen;
        // The word none is needed because an empty string already means something here: the system
        // row, whose tag is empty.
        QString ticked; // the tag of the one ticked row; "none" for none
    };
    // For zh-Hant-TW the zh-Hant row stays unticked although language and script agree, since the
    // whole locale must be equal. No row falls back to a near match.
    const Case cases[] = {
        {std::nullopt, ""},
        {locale("ko"), "ko"},
        {locale("zh"), "zh"},
        {locale("zh-Hant"), "zh-Hant"},
        {locale("fr"), "fr"},
        // A region is compared too: no row is this locale.
        {locale("zh-Hant-TW"), "none"},
        {locale("en-GB"), "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen ? c.chosen->languageTag().toStdString() : "system");
        const QList<LanguageChoice> rows = languageChoices(c.chosen, en());
        // An assertion, so a wrong number of rows ends the test before the lists are compared.
        ASSERT_EQ(rows.size(), 8);
        QStringList tags;
        QStringList ticked;
        for (const LanguageChoice& row : rows) {
            // A row without a locale is written as an empty tag, to line up with the first entry
            // of order.
            const QString tag = row.locale ? row.locale->languageTag() : QString();
            tags << tag;
            if (row.ticked)
                ticked << tag;
        }
        EXPECT_EQ(tags, order);
        // With no choice made, the expected list holds one empty string, which is one ticked row.
        // That differs from the empty list expected for none.
        EXPECT_EQ(ticked, c.ticked == QLatin1String("none") ? QStringList() : QStringList{c.ticked});
    }
    const QList<LanguageChoice> rows = languageChoices(std::nullopt, en());
    QStringList titles;
    for (const LanguageChoice& row : rows)
        titles << row.title;
    // The titles stand in the same order as the tags in order, so a new language has to be added
    // to both lists.
    EXPECT_EQ(titles, (QStringList{en().languageFollowSystem(), "한국어", "English", "日本語", "中文（简体）",
                                   "中文（繁體）", "Español", "Français"}));
}

TEST(SettingsScreenRules, PreviewLabelAndTicks) {
    struct Case {
        QString stored;
        QString label;
        QString ticked; // empty: no row
    };
    // The stored mode is compared exactly. Off with a capital is therefore unknown: its label
    // falls back to that of content, but content is not ticked, because nobody chose it.
    const Case cases[] = {
        {"content", en().previewContent(), "content"},
        {"sender", en().previewSenderOnly(), "sender"},
        {"off", en().previewOff(), "off"},
        // Whatever else was stored shows as content, with no row ticked.
        {"everything", en().previewContent(), ""},
        {"", en().previewContent(), ""},
        {"Off", en().previewContent(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        EXPECT_EQ(previewLabel(c.stored, en()), c.label);
        const QList<PreviewChoice> rows = previewChoices(c.stored, en());
        ASSERT_EQ(rows.size(), 3);
        EXPECT_EQ(rows[0].mode, QStringLiteral("content"));
        EXPECT_EQ(rows[1].mode, QStringLiteral("sender"));
        EXPECT_EQ(rows[2].mode, QStringLiteral("off"));
        QStringList ticked;
        for (const PreviewChoice& row : rows)
            if (row.ticked)
                ticked << row.mode;
        // Here an empty string can stand for no row, since each of the three modes has a name. The
        // language test above cannot do that.
        EXPECT_EQ(ticked, c.ticked.isEmpty() ? QStringList() : QStringList{c.ticked});
    }
    const QList<PreviewChoice> rows = previewChoices(QStringLiteral("content"), en());
    EXPECT_EQ(rows[1].subtitle, en().previewSenderDesc());
}

// The subtitle asks for the permission only while it is undecided; otherwise it offers to manage
// it. The value is filled just for a clear yes or no, so provisional and a missing status leave it
// empty.
TEST(SettingsScreenRules, NotificationRowPerStatus) {
    struct Case {
        std::optional<QString> status;
        QString subtitle;
        QString value;
    };
    const Case cases[] = {
        {QStringLiteral("notDetermined"), en().pushPermAskSubtitle(), ""},
        {QStringLiteral("authorized"), en().pushPermManageSubtitle(), en().coldBackupOn()},
        {QStringLiteral("denied"), en().pushPermManageSubtitle(), en().coldBackupOff()},
        {QStringLiteral("provisional"), en().pushPermManageSubtitle(), ""},
        // Loading or failed.
        {std::nullopt, en().pushPermManageSubtitle(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.value_or(QStringLiteral("none")).toStdString());
        const NotificationRowText row = notificationRow(c.status, en());
        EXPECT_EQ(row.subtitle, c.subtitle);
        EXPECT_EQ(row.value, c.value);
    }
}

// Blanks, tabs and line breaks around the name are dropped; inside it nothing is. So the padded
// name matches, while "Mina  Park" with two spaces does not, and three blanks count as an empty
// entry.
TEST(SettingsScreenRules, DeletionNeedsTheNicknameExactly) {
    struct Case {
        const char* typed;
        bool matches;
    };
    const Case cases[] = {
        {"Mina Park", true},  {"  Mina Park \t", true}, {"\nMina Park\n", true}, {"mina park", false},
        {"MINA PARK", false}, {"Mina  Park", false},    {"Mina", false},         {"", false},
        {"   ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(deleteNicknameMatches(QString::fromUtf8(c.typed), QStringLiteral("Mina Park")), c.matches);
    }
    // Characters outside ASCII compare as they are.
    EXPECT_TRUE(deleteNicknameMatches(QStringLiteral(" Zoë 😀 "), QStringLiteral("Zoë 😀")));
    // Case counts beyond ASCII too: Ë and ë are different letters here.
    EXPECT_FALSE(deleteNicknameMatches(QStringLiteral("ZOË 😀"), QStringLiteral("Zoë 😀")));
}

} // namespace
