/*
 * Keeps the theme mode in preferences as text, with nameOf() serving both writing and reading so
 * that the two use the same names.
 */
#include "core/settings/theme_mode_notifier.h"

namespace zeltavo {

QString nameOf(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        // Shares the final return, which also covers a value outside the enum.
        break;
    }
    return QStringLiteral("system");
}

namespace {

ThemeMode stored(const Preferences& prefs) {
    const std::optional<QString> text = prefs.getString(ThemeModeNotifier::key);
    // A new mode must be listed here too, or its stored name would read back as system.
    for (ThemeMode mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark})
        if (text && nameOf(mode) == *text)
            return mode;
    return ThemeMode::system;
}

} // namespace

ThemeModeNotifier::ThemeModeNotifier(std::shared_ptr<Preferences> prefs, QObject* parent)
    : StateNotifier(stored(*prefs), parent), _prefs(std::move(prefs)) {}

void ThemeModeNotifier::set(ThemeMode mode) {
    setState(mode);
    _prefs->setString(key, nameOf(mode));
}

} // namespace zeltavo
