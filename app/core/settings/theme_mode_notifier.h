#pragma once

#include "core/settings/state_notifier.h"
#include "platform/preferences.h"

#include <memory>

namespace zeltavo {

// Whether the app follows the system's light or dark appearance or forces one.
enum class ThemeMode { system, light, dark };

// "system", "light" or "dark".
QString nameOf(ThemeMode mode);

// The theme mode, stored under "theme_mode" by name; any other text reads as system (the
// comparison is exact).
class ThemeModeNotifier : public StateNotifier<ThemeMode> {
public:
    static inline const QString key = QStringLiteral("theme_mode");

    explicit ThemeModeNotifier(std::shared_ptr<Preferences> prefs, QObject* parent = nullptr);
    void set(ThemeMode mode);

private:
    std::shared_ptr<Preferences> _prefs;
};

} // namespace zeltavo
