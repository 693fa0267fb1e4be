/*
 * Turns locale names into language, script and region, spells them back as tags, and chooses the
 * locale the app runs in. Parsing normalises the case of each part, so the matching that follows
 * can compare strings directly. resolveAppLocale works on already parsed entries and on the list
 * it is given, while a stored choice is looked up by its exact tag among the app's own locales.
 */
#include "core/l10n/app_locale.h"

namespace zeltavo {

namespace {

// True for an empty text, so the callers test the length as well.
bool allOf(QStringView s, bool (*pred)(char16_t)) {
    for (QChar c : s)
        if (!pred(c.unicode()))
            return false;
    return true;
}
bool isAsciiAlpha(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

QString joined(const AppLocale& l, QChar sep) {
    QString out = l.language;
    if (!l.script.isEmpty())
        out += sep + l.script;
    if (!l.region.isEmpty())
        out += sep + l.region;
    return out;
}

struct Autonym {
    const char* tag;
    const char16_t* name;
};
// The tags must be spelled as languageTag() gives them; a locale without an entry here is shown by
// its tag.
const Autonym kAutonyms[] = {
    {"en", u"English"}, {"es", u"Español"},      {"fr", u"Français"},          {"ja", u"日本語"},
    {"ko", u"한국어"},  {"zh", u"中文（简体）"}, {"zh-Hant", u"中文（繁體）"},
};

} // namespace

QString AppLocale::languageTag() const {
    return joined(*this, u'-');
}
QString AppLocale::underscoreName() const {
    return joined(*this, u'_');
}

std::optional<AppLocale> AppLocale::parse(QStringView tag) {
    // POSIX names carry a code set and a modifier after the locale: "zh_TW.UTF-8@euro".
    const qsizetype cut = tag.indexOf(u'.') >= 0 ? tag.indexOf(u'.') : tag.indexOf(u'@');
    // With a dot present the cut is made there and takes the modifier along: "zh_TW.UTF-8@euro"
    // becomes "zh_TW".
    if (cut >= 0)
        tag = tag.left(cut);
    QList<QStringView> parts;
    qsizetype start = 0;
    // Runs one step past the end so that the last part is closed as well; an empty text gives one
    // empty part. The parts are views into the caller's text.
    for (qsizetype i = 0; i <= tag.size(); ++i) {
        if (i == tag.size() || tag[i] == u'-' || tag[i] == u'_') {
            parts.append(tag.mid(start, i - start));
            start = i + 1;
        }
    }
    const QStringView lang = parts.value(0);
    // Two or three letters ("C" and "POSIX" are no language).
    if (lang.size() < 2 || lang.size() > 3 || !allOf(lang, isAsciiAlpha))
        return std::nullopt;
    AppLocale locale;
    locale.language = lang.toString().toLower();
    // Moves on only when a script was found, so "zh-TW" and "zh-Hant-TW" both reach the region. A
    // part that fits neither form ends the reading: "en--US" gives just en.
    qsizetype i = 1;
    if (i < parts.size() && parts[i].size() == 4 && allOf(parts[i], isAsciiAlpha)) {
        locale.script = parts[i].left(1).toString().toUpper() + parts[i].mid(1).toString().toLower();
        ++i;
    }
    // A region is two letters or three digits, as in "es-419".
    if (i < parts.size() && ((parts[i].size() == 2 && allOf(parts[i], isAsciiAlpha)) ||
                             (parts[i].size() == 3 && allOf(parts[i], isAsciiDigit))))
        locale.region = parts[i].toString().toUpper();
    return locale;
}

const QList<AppLocale>& supportedAppLocales() {
    static const QList<AppLocale> locales = {
        {"en", "", ""}, {"es", "", ""}, {"fr", "", ""},     {"ja", "", ""},
        {"ko", "", ""}, {"zh", "", ""}, {"zh", "Hant", ""},
    };
    return locales;
}

// No normalising takes place: "zh_Hant" or "EN" gives none.
std::optional<AppLocale> appLocaleFromTag(const std::optional<QString>& tag) {
    if (!tag || tag->isEmpty())
        return std::nullopt;
    for (const AppLocale& locale : supportedAppLocales())
        if (locale.languageTag() == *tag)
            return locale;
    return std::nullopt;
}

QString appLanguageAutonym(const AppLocale& locale) {
    const QString tag = locale.languageTag();
    for (const Autonym& a : kAutonyms)
        if (tag == QLatin1String(a.tag))
            return QString::fromUtf16(a.name);
    return tag;
}

AppLocale resolveAppLocale(const std::optional<QList<AppLocale>>& preferred,
                           const QList<AppLocale>& supported) {
    // Decided before `supported` is looked at, so Traditional Chinese is returned even when that
    // list lacks it. Only the first entry is tested.
    if (preferred && !preferred->isEmpty()) {
        const AppLocale& first = preferred->first();
        if (first.language == QLatin1String("zh") &&
            (first.script == QLatin1String("Hant") || first.region == QLatin1String("TW") ||
             first.region == QLatin1String("HK") || first.region == QLatin1String("MO")))
            return AppLocale{QStringLiteral("zh"), QStringLiteral("Hant"), QString()};
    }
    // Must come before the uses of first() below, which need a list that is not empty.
    if (supported.isEmpty())
        return AppLocale{QStringLiteral("en"), QString(), QString()};
    if (!preferred)
        return supported.first();

    // Gives the first match in the order of `supported`; with the app's own list, the language zh
    // alone finds zh before zh-Hant.
    auto find = [&](auto pred) -> const AppLocale* {
        for (const AppLocale& s : supported)
            if (pred(s))
                return &s;
        return nullptr;
    };
    // A language-only match waits for the next entry when that one is of the same language and may
    // match more closely ([zh-SG, zh-Hant] gives zh-Hant); otherwise earlier entries win.
    const AppLocale* languageMatch = nullptr;
    // Each entry is tried from closest to loosest: equal, same script, same region, language
    // alone. For [zh-SG, zh-Hant] the first pass finds only the language and holds zh back, then
    // the second finds zh-Hant exactly.
    for (qsizetype i = 0; i < preferred->size(); ++i) {
        const AppLocale& p = preferred->at(i);
        if (const AppLocale* m = find([&](const AppLocale& s) { return s == p; }))
            return *m;
        if (!p.script.isEmpty())
            if (const AppLocale* m = find(
                    [&](const AppLocale& s) { return s.language == p.language && s.script == p.script; }))
                return *m;
        if (!p.region.isEmpty())
            if (const AppLocale* m = find(
                    [&](const AppLocale& s) { return s.language == p.language && s.region == p.region; }))
                return *m;
        // A match held back from the previous entry is used once this entry, of the same language,
        // has brought nothing closer.
        if (languageMatch)
            return *languageMatch;
        if (const AppLocale* m = find([&](const AppLocale& s) { return s.language == p.language; })) {
            const bool nextSameLanguage =
                i + 1 < preferred->size() && preferred->at(i + 1).language == p.language;
            if (!nextSameLanguage)
                return *m;
            languageMatch = m;
        }
    }
    if (languageMatch)
        return *languageMatch;
    return supported.first();
}

} // namespace zeltavo
