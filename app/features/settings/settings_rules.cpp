/*
 * Words the settings values for the screen's rows and pickers and checks the nickname typed for a
 * deletion. The functions keep no settings and take the catalog at each call, so a new language
 * shows as soon as the caller asks again. A preview mode or push status they do not know gets a
 * default text, not an error.
 */
#include "features/settings/settings_rules.h"

#include "core/l10n/app_localizations.h"

namespace zeltavo {

QString appearanceValue(ThemeMode mode, bool darkInEffect, const AppLocalizations& texts) {
    switch (mode) {
    case ThemeMode::dark:
        return texts.themeModeDark();
    case ThemeMode::light:
        return texts.themeModeLight();
    // Only this mode depends on darkInEffect; a fixed light or dark ignores it.
    case ThemeMode::system:
        break;
    }
    return darkInEffect ? texts.themeModeSystemDark() : texts.themeModeSystemLight();
}

QString languageValue(const std::optional<AppLocale>& chosen, const AppLocalizations& texts) {
    return chosen ? appLanguageAutonym(*chosen) : texts.languageFollowSystem();
}

QList<LanguageChoice> languageChoices(const std::optional<AppLocale>& chosen, const AppLocalizations& texts) {
    static const AppLocale order[] = {
        {QStringLiteral("ko"), {}, {}},
        {QStringLiteral("en"), {}, {}},
        {QStringLiteral("ja"), {}, {}},
        {QStringLiteral("zh"), {}, {}},
        {QStringLiteral("zh"), QStringLiteral("Hant"), {}},
        {QStringLiteral("es"), {}, {}},
        {QStringLiteral("fr"), {}, {}},
    };
    QList<LanguageChoice> choices;
    choices.append({std::nullopt, texts.languageFollowSystem(), !chosen});
    // An empty choice equals no locale, so it leaves only the first row ticked. zh-Hant ticks its
    // own row and not zh, and a locale outside the table ticks none.
    for (const AppLocale& locale : order)
        choices.append({locale, appLanguageAutonym(locale), chosen == locale});
    return choices;
}

QString previewLabel(const QString& mode, const AppLocalizations& texts) {
    if (mode == QLatin1String("sender"))
        return texts.previewSenderOnly();
    if (mode == QLatin1String("off"))
        return texts.previewOff();
    return texts.previewContent();
}

QList<PreviewChoice> previewChoices(const QString& current, const AppLocalizations& texts) {
    QList<PreviewChoice> choices = {
        {QStringLiteral("content"), texts.previewContent(), texts.previewContentDesc()},
        {QStringLiteral("sender"), texts.previewSenderOnly(), texts.previewSenderDesc()},
        {QStringLiteral("off"), texts.previewOff(), texts.previewOffDesc()},
    };
    // Unlike previewLabel(), an unknown mode does not fall back to content here: the row reads as
    // content, yet the picker shows no tick.
    for (PreviewChoice& choice : choices)
        choice.ticked = choice.mode == current;
    return choices;
}

NotificationRowText notificationRow(const std::optional<QString>& status, const AppLocalizations& texts) {
    NotificationRowText row;
    // No status equals none of these strings, so it gives the manage subtitle and an empty value.
    row.subtitle = status == QLatin1String("notDetermined") ? texts.pushPermAskSubtitle()
                                                            : texts.pushPermManageSubtitle();
    // The words for on and off are the cold backup's catalog texts, so a change to those shows
    // here too. "notDetermined" leaves the value empty.
    if (status == QLatin1String("authorized"))
        row.value = texts.coldBackupOn();
    else if (status == QLatin1String("denied"))
        row.value = texts.coldBackupOff();
    return row;
}

bool deleteNicknameMatches(const QString& typed, const QString& nickname) {
    // For the nickname "Mia", " Mia " passes and "mia" does not.
    return typed.trimmed() == nickname;
}

} // namespace zeltavo
