#pragma once

#include "app_localizations_messages.h"
#include "core/l10n/app_locale.h"
#include "platform/error.h"

#include <QStringView>
#include <QVariantList>

#include <optional>

namespace zeltavo {

// A locale for which the build holds no catalog.
class UnsupportedLocaleError : public Error {
public:
    using Error::Error;
};

// The message catalog of one language: one accessor per message (generated from app/l10n/),
// plus lookup by key for the screens' QML.
class AppLocalizations : public AppLocalizationsMessages {
public:
    // "en", "es", "fr", "ja", "ko", "zh" or "zh_Hant".
    QString localeName() const;
    // The locale name for the date formatter, which knows "zh_TW" but not "zh_Hant".
    QString dateLocale() const;

    // The message's text with its arguments: counts are taken from ints, texts from everything
    // else; missing arguments are empty. An unknown key gives none.
    std::optional<QString> message(QStringView key, const QVariantList& args = {}) const;

    // The message's texts as the catalog holds them, before any argument is put in.
    l10n::MessageTemplates templates(MessageKey key) const;

    static std::optional<MessageKey> keyFromName(QStringView name);
    static QString nameOf(MessageKey key);
    // True for the languages of the catalogs; script and region are not looked at.
    static bool isSupported(const AppLocale& locale);

private:
    friend AppLocalizations lookupAppLocalizations(const AppLocale& locale);
    explicit AppLocalizations(l10n::CatalogId id);
    l10n::CatalogId _id;
};

// The catalog for a locale: Traditional Chinese for zh with the script Hant (the region is not
// looked at), else the catalog of the language. Throws UnsupportedLocaleError for another language.
AppLocalizations lookupAppLocalizations(const AppLocale& locale);

} // namespace zeltavo
