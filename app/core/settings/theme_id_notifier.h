#pragma once

#include "core/settings/state_notifier.h"
#include "core/theme/theme_id.h"
#include "platform/preferences.h"

#include <memory>

namespace zeltavo {

// The colour theme, stored under "theme_id".
class ThemeIdNotifier : public StateNotifier<ZThemeId> {
public:
    static inline const QString key = QStringLiteral("theme_id");

    explicit ThemeIdNotifier(std::shared_ptr<Preferences> prefs, QObject* parent = nullptr);
    // Publishes first, then stores.
    void set(ZThemeId id);

private:
    std::shared_ptr<Preferences> _prefs;
};

} // namespace zeltavo
