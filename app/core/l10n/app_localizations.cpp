/*
 * Ties a locale to its message catalog and finds messages by name at run time.
 * lookupAppLocalizations chooses a catalog id, the constructor turns it into a table, and
 * message() goes from name to key to signature before it formats. Ids and keys serve directly as
 * array indexes, so the enums and the tables must keep the same order.
 */
#include "core/l10n/app_localizations.h"

#include <QHash>
#include <QVariant>

#include <vector>

namespace zeltavo {

using l10n::CatalogId;

AppLocalizations::AppLocalizations(CatalogId id)
    : AppLocalizationsMessages(l10n::kCatalogTables[int(id)]), _id(id) {}

QString AppLocalizations::localeName() const {
    return QString::fromUtf16(_table->localeName);
}

QString AppLocalizations::dateLocale() const {
    return _id == CatalogId::zhHant ? QStringLiteral("zh_TW") : localeName();
}

l10n::MessageTemplates AppLocalizations::templates(MessageKey key) const {
    return _table->templates[int(key)];
}

// The index is built once, on the first call, and shared by all instances.
std::optional<MessageKey> AppLocalizations::keyFromName(QStringView name) {
    static const QHash<QString, MessageKey> byName = [] {
        QHash<QString, MessageKey> h;
        h.reserve(l10n::kMessageCount);
        for (int i = 0; i < l10n::kMessageCount; ++i)
            h.insert(QString::fromLatin1(l10n::kMessageNames[i]), MessageKey(i));
        return h;
    }();
    const auto it = byName.constFind(name.toString());
    if (it == byName.constEnd())
        return std::nullopt;
    return *it;
}

QString AppLocalizations::nameOf(MessageKey key) {
    return QString::fromLatin1(l10n::kMessageNames[int(key)]);
}

// Surplus arguments are ignored and a missing one becomes an empty text; only an unknown name
// gives none.
std::optional<QString> AppLocalizations::message(QStringView name, const QVariantList& args) const {
    const std::optional<MessageKey> key = keyFromName(name);
    if (!key)
        return std::nullopt;
    const l10n::MessageSignature sig = l10n::kMessageSignatures[int(*key)];
    // The views below point into `texts`, which is sized once and never reallocated.
    std::vector<QString> texts(sig.count);
    std::vector<l10n::MessageArg> margs;
    margs.reserve(sig.count);
    for (int i = 0; i < sig.count; ++i) {
        const QVariant v = args.value(i);
        bool isCount = false;
        // Bit i of the mask marks argument i as a count: 0b10 means the second. A value that does
        // not convert is passed as text instead.
        const qint64 count = (sig.intMask & (1u << i)) ? v.toLongLong(&isCount) : 0;
        if (isCount) {
            margs.emplace_back(count);
        } else {
            texts[std::size_t(i)] = v.toString();
            margs.emplace_back(QStringView(texts[std::size_t(i)]));
        }
    }
    return l10n::formatMessage(*_table, *key, margs);
}

// Looks at the language alone, so fr-CA passes. The list must match the languages in
// lookupAppLocalizations, which throws for others.
bool AppLocalizations::isSupported(const AppLocale& locale) {
    static const QStringList languages = {"en", "es", "fr", "ja", "ko", "zh"};
    return languages.contains(locale.language);
}

AppLocalizations lookupAppLocalizations(const AppLocale& locale) {
    // Tested first because the table below maps every zh to the zh catalog. The region plays no
    // part: zh-TW without a script gets zh.
    if (locale.language == QLatin1String("zh") && locale.script == QLatin1String("Hant"))
        return AppLocalizations(CatalogId::zhHant);
    static const struct {
        const char* language;
        CatalogId id;
    } byLanguage[] = {{"en", CatalogId::en}, {"es", CatalogId::es}, {"fr", CatalogId::fr},
                      {"ja", CatalogId::ja}, {"ko", CatalogId::ko}, {"zh", CatalogId::zh}};
    for (const auto& entry : byLanguage)
        if (locale.language == QLatin1String(entry.language))
            return AppLocalizations(entry.id);
    throw UnsupportedLocaleError(
        QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". "
                       "The app was built without a catalog for it, which is a fault of the catalog build.")
            .arg(locale.underscoreName()));
}

} // namespace zeltavo
