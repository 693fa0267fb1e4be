/*
 * Caches the language choice over the preferences store; set() updates the cache before it signals
 * and writes, so a listener calling state() sees the new choice.
 */
#include "core/l10n/app_locale_notifier.h"

namespace zeltavo {

AppLocaleNotifier::AppLocaleNotifier(std::shared_ptr<Preferences> prefs, QObject* parent)
    : QObject(parent), _prefs(std::move(prefs)) {}

std::optional<AppLocale> AppLocaleNotifier::state() const {
    if (!_state)
        _state = appLocaleFromTag(_prefs->getString(kPreferenceKey));
    return *_state;
}

void AppLocaleNotifier::set(const std::optional<AppLocale>& locale) {
    // Loads the stored choice if nothing has read it yet.
    const bool differs = state() != locale;
    _state = locale;
    if (differs)
        emit changed();
    if (locale)
        _prefs->setString(kPreferenceKey, locale->languageTag());
    else
        _prefs->remove(kPreferenceKey);
}

} // namespace zeltavo
