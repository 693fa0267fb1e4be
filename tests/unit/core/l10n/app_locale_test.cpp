// Tags, the stored choice, the language names and the resolution of the system's locales.

#include "core/l10n/app_locale.h"
#include "printers.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zeltavo;

namespace {

// Fills the parts directly instead of parsing a tag, so that expected values do not depend on the
// parser under test. A part left out is an empty string.
AppLocale loc(const char* language, const char* script = "", const char* region = "") {
    return AppLocale{QString::fromLatin1(language), QString::fromLatin1(script), QString::fromLatin1(region)};
}

// Each tag must be one that parse accepts, since its result is dereferenced unchecked.
QList<AppLocale> list(std::initializer_list<const char*> tags) {
    QList<AppLocale> out;
    for (const char* tag : tags)
        out.append(*AppLocale::parse(QString::fromLatin1(tag)));
    return out;
}

} // namespace

// Our own parsing: QLocale would turn "zh-Hant" into zh_Hant_TW and "zh-HK" into zh_Hant_HK.
TEST(AppLocaleTag, IsParsedWithoutAddingOrDroppingParts) {
    // Both separators are accepted, and case is normalised by part: "ZH-HANT-tw" becomes zh, Hant,
    // TW. A region can be digits, as in "es-419". Variants, extensions, encodings and "@"
    // modifiers are left out without making the tag invalid, and the "x" of "en-x-private" is not
    // taken for a region. Without a usable language there is no locale at all, even when a region
    // follows, as in "-TW".
    const struct {
        const char* tag;
        std::optional<AppLocale> expected;
    } cases[] = {
        {"zh-Hant", loc("zh", "Hant")},
        {"zh-Hant-TW", loc("zh", "Hant", "TW")},
        {"zh_Hant", loc("zh", "Hant")},
        {"zh-HK", loc("zh", "", "HK")},
        {"zh_TW", loc("zh", "", "TW")},
        {"zh-hans-cn", loc("zh", "Hans", "CN")},
        {"ZH-HANT-tw", loc("zh", "Hant", "TW")},
        {"en", loc("en")},
        {"es-419", loc("es", "", "419")},
        {"en-US-u-ca-gregory", loc("en", "", "US")},
        {"de-DE-1996", loc("de", "", "DE")},
        {"sr-Latn", loc("sr", "Latn")},
        {"yue-Hant-HK", loc("yue", "Hant", "HK")},
        {"zh_TW.UTF-8", loc("zh", "", "TW")},
        {"de_DE@euro", loc("de", "", "DE")},
        {"en-x-private", loc("en")},
        {"", std::nullopt},
        {"C", std::nullopt},
        {"POSIX", std::nullopt},
        {"-TW", std::nullopt},
        {"z1-TW", std::nullopt},
        {"日本", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppLocale::parse(QString::fromUtf8(c.tag)), c.expected) << c.tag;
}

TEST(AppLocaleTag, JoinsThePresentParts) {
    // An empty part leaves no separator behind: Portuguese with a region but no script is "pt_BR",
    // not "pt__BR". The two methods differ in the separator; the underscore form matches catalog
    // names such as "zh_Hant".
    EXPECT_EQ(loc("zh", "Hant").languageTag(), QStringLiteral("zh-Hant"));
    EXPECT_EQ(loc("zh", "Hant").underscoreName(), QStringLiteral("zh_Hant"));
    EXPECT_EQ(loc("zh", "Hant", "TW").languageTag(), QStringLiteral("zh-Hant-TW"));
    EXPECT_EQ(loc("pt", "", "BR").underscoreName(), QStringLiteral("pt_BR"));
    EXPECT_EQ(loc("en").languageTag(), QStringLiteral("en"));
}

TEST(AppLocaleSupported, AreTheSevenInTheirOrder) {
    QStringList tags;
    for (const AppLocale& l : supportedAppLocales())
        tags << l.languageTag();
    // The whole list is compared, so adding, removing or moving a language fails here.
    EXPECT_EQ(tags, QStringList({"en", "es", "fr", "ja", "ko", "zh", "zh-Hant"}));
}

// Only an exact, case-sensitive supported tag is a choice; anything else lets the system decide.
TEST(AppLocaleStoredChoice, IsASupportedTagExactlyOrNone) {
    // No stored value and an empty one both mean no choice. The tag is not parsed or normalised
    // first: "zh_Hant" and "zh-hant" are refused although parse would read both as Traditional
    // Chinese, and "en-US" is not reduced to "en". Even a leading space is enough to refuse " ko".
    const struct {
        std::optional<QString> stored;
        std::optional<AppLocale> expected;
    } cases[] = {
        {QStringLiteral("zh-Hant"), loc("zh", "Hant")},
        {QStringLiteral("ko"), loc("ko")},
        {QStringLiteral("en"), loc("en")},
        {QStringLiteral("zh"), loc("zh")},
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("zh_Hant"), std::nullopt},
        {QStringLiteral("zh-hant"), std::nullopt},
        {QStringLiteral("ZH-Hant"), std::nullopt},
        {QStringLiteral("zh-TW"), std::nullopt},
        {QStringLiteral("en-US"), std::nullopt},
        {QStringLiteral("de"), std::nullopt},
        {QStringLiteral(" ko"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(appLocaleFromTag(c.stored), c.expected) << c.stored.value_or("(none)").toStdString();
}

TEST(AppLocaleAutonym, IsTheLanguageInItsOwnWordsOrTheTag) {
    // A locale outside the supported set falls back to its tag. The match is on the whole locale,
    // not the language alone, so zh with region TW gives "zh-TW" and neither of the two Chinese
    // names.
    const struct {
        AppLocale locale;
        const char* expected;
    } cases[] = {
        {loc("en"), "English"},
        {loc("es"), "Español"},
        {loc("fr"), "Français"},
        {loc("ja"), "日本語"},
        {loc("ko"), "한국어"},
        {loc("zh"), "中文（简体）"},
        {loc("zh", "Hant"), "中文（繁體）"},
        {loc("de", "", "DE"), "de-DE"},
        {loc("zh", "", "TW"), "zh-TW"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(appLanguageAutonym(c.locale), QString::fromUtf8(c.expected)) << c.expected;
}

TEST(AppLocaleResolution, FollowsTheTraditionalRuleOnTheFirstEntryThenTheBestMatch) {
    // The first entry is tested for Traditional Chinese on its own: zh with script Hant or region
    // HK, MO or TW settles it. Otherwise the list is searched in order. In {"de-DE", "zh-TW"} the
    // region is no longer considered, so zh-TW matches by language alone and gives zh. In
    // {"zh-SG", "zh-Hant"} the first entry matches zh by language only, and the next one, of the
    // same language, wins with its script. A closer match in a different language does not
    // displace an earlier one.
    const struct {
        // A missing list and an empty one are separate inputs, and both end in English.
        std::optional<QList<AppLocale>> preferred;
        AppLocale expected;
        // Printed on failure, since a row is otherwise hard to tell from its neighbours.
        const char* why;
    } cases[] = {
        {list({"zh-Hant-TW"}), loc("zh", "Hant"), "script Hant"},
        {list({"zh-HK"}), loc("zh", "Hant"), "region HK"},
        {list({"zh-MO"}), loc("zh", "Hant"), "region MO"},
        {list({"zh-TW"}), loc("zh", "Hant"), "region TW"},
        {list({"zh-Hans-HK"}), loc("zh", "Hant"), "the region decides when the script is not Hant"},
        {list({"zh-Hant"}), loc("zh", "Hant"), "script alone"},
        {list({"zh-SG"}), loc("zh"), "Singapore reads Simplified"},
        {list({"zh-CN"}), loc("zh"), "mainland"},
        {list({"zh"}), loc("zh"), "language alone"},
        {list({"zh-Hans"}), loc("zh"), "Simplified script"},
        {list({"de-DE", "zh-TW"}), loc("zh"), "only the first entry is examined for Traditional"},
        {list({"de-DE", "zh-Hant"}), loc("zh", "Hant"), "a later entry still matches by script"},
        {list({"de-DE"}), loc("en"), "nothing matches"},
        {QList<AppLocale>{}, loc("en"), "empty list"},
        {std::nullopt, loc("en"), "no list"},
        {list({"en-GB"}), loc("en"), "language match"},
        {list({"fr-CA", "en-US"}), loc("fr"), "the first entry's language wins"},
        {list({"de-DE", "ja-JP", "ko-KR"}), loc("ja"), "the earliest entry with a match"},
        {list({"pt-BR", "es-419", "en"}), loc("es"), "a later language match"},
        {list({"ko", "ko-KR"}), loc("ko"), "the same language twice"},
        {list({"zh-SG", "zh-Hant"}), loc("zh", "Hant"), "a closer match of the same language next"},
        {list({"zh-SG", "zh-Hant-TW"}), loc("zh", "Hant"), "closer by script alone"},
        {list({"en-GB", "zh-Hant"}), loc("en"), "an earlier language beats a later closer match"},
        {list({"yue-Hant-HK", "en"}), loc("en"), "Cantonese is not Chinese here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveAppLocale(c.preferred, supportedAppLocales()).languageTag(),
                  c.expected.languageTag())
            << c.why;
}
