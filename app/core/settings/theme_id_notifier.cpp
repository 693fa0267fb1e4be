/*
 * Starts from the stored theme text, or an empty string when there is none, and writes each new
 * choice back.
 */
#include "core/settings/theme_id_notifier.h"

namespace zeltavo {

ThemeIdNotifier::ThemeIdNotifier(std::shared_ptr<Preferences> prefs, QObject* parent)
    : StateNotifier(themeIdFromStorage(prefs->getString(key).value_or(QString())), parent),
      _prefs(std::move(prefs)) {}

void ThemeIdNotifier::set(ZThemeId id) {
    setState(id);
    _prefs->setString(key, storageOf(id));
}

} // namespace zeltavo
