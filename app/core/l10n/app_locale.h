#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace zeltavo {

// A locale as the app handles it: a language code with an optional script and region. Parsed by
// our own rules, since QLocale rewrites tags (it turns "zh-Hant" into a full zh_TW locale).
struct AppLocale {
    QString language; // lower case, "zh"
    QString script;   // title case, "Hant", or empty
    QString region;   // upper case or digits, "TW", or empty

    // "zh-Hant-TW": the present parts joined with "-".
    QString languageTag() const;
    // "zh_Hant_TW": the present parts joined with "_".
    QString underscoreName() const;

    // Reads a BCP 47 tag ("zh-Hant-TW", "en-US-u-ca-gregory") or a POSIX name ("zh_TW.UTF-8").
    // Variants, extensions and anything after them are dropped; case is normalised. No locale
    // for a text whose first part is not a language code.
    static std::optional<AppLocale> parse(QStringView tag);

    bool operator==(const AppLocale&) const = default;
};

// The seven locales of the app, in the order that decides ties: en, es, fr, ja, ko, zh, zh-Hant.
const QList<AppLocale>& supportedAppLocales();

// The stored choice: the supported locale whose language tag equals the text exactly, else none
// (the system decides).
std::optional<AppLocale> appLocaleFromTag(const std::optional<QString>& tag);

// A language's name in its own language, for the language picker; for a locale outside the seven,
// its language tag.
QString appLanguageAutonym(const AppLocale& locale);

// The locale for the system's preferred list, most preferred first. A first entry in Chinese with
// the script Hant, or the region TW, HK or MO, gives Traditional Chinese; otherwise the whole list
// is matched against `supported`, earlier entries and closer matches first, and English (the first
// supported locale) is the answer when nothing matches.
AppLocale resolveAppLocale(const std::optional<QList<AppLocale>>& preferred,
                           const QList<AppLocale>& supported);

} // namespace zeltavo
