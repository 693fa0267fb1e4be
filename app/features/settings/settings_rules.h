#pragma once

#include "core/l10n/app_locale.h"
#include "core/settings/theme_mode_notifier.h"

#include <QList>
#include <QString>

#include <optional>

namespace zeltavo {

class AppLocalizations;

// The appearance row's value; with the system mode, which of light or dark is now in effect.
QString appearanceValue(ThemeMode mode, bool darkInEffect, const AppLocalizations& texts);

// The language row's value: following the system without a choice, else the choice's autonym.
QString languageValue(const std::optional<AppLocale>& chosen, const AppLocalizations& texts);

// One row of the language picker: none follows the system.
struct LanguageChoice {
    std::optional<AppLocale> locale;
    QString title;
    bool ticked = false;
};
// Following the system, then ko, en, ja, zh, zh-Hant, es, fr; the one equal to `chosen`
// (language, script and region) ticked.
QList<LanguageChoice> languageChoices(const std::optional<AppLocale>& chosen, const AppLocalizations& texts);

// The preview row's value: "sender" and "off" by name, anything else shows as content.
QString previewLabel(const QString& mode, const AppLocalizations& texts);

struct PreviewChoice {
    QString mode;
    QString title;
    QString subtitle;
    bool ticked = false;
};
// content, sender, off; only an exact match of `current` is ticked.
QList<PreviewChoice> previewChoices(const QString& current, const AppLocalizations& texts);

// The notification row for the push permission status (none while loading or after a failure).
struct NotificationRowText {
    QString subtitle;
    QString value; // empty: none
};
NotificationRowText notificationRow(const std::optional<QString>& status, const AppLocalizations& texts);

// Whether the deletion may go ahead: the typed text, without surrounding white space, is the
// nickname exactly (case included).
bool deleteNicknameMatches(const QString& typed, const QString& nickname);

} // namespace zeltavo
