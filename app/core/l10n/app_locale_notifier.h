#pragma once

#include "core/l10n/app_locale.h"
#include "platform/preferences.h"

#include <QObject>

#include <memory>
#include <optional>

namespace zeltavo {

// The user's choice of language, kept in the preferences store under "app_locale" as a language
// tag. None means that the system's preferred locales decide.
class AppLocaleNotifier : public QObject {
    Q_OBJECT

public:
    static inline const QString kPreferenceKey = QStringLiteral("app_locale");

    explicit AppLocaleNotifier(std::shared_ptr<Preferences> prefs, QObject* parent = nullptr);

    // Read from the store on first use; a stored text that is no supported tag reads as none and
    // stays stored as it is.
    std::optional<AppLocale> state() const;

    // Publishes the new state at once, then writes the store (none removes the entry). A failing
    // store reaches the caller with the new state already in place.
    void set(const std::optional<AppLocale>& locale);

signals:
    void changed();

private:
    std::shared_ptr<Preferences> _prefs;
    mutable std::optional<std::optional<AppLocale>> _state; // outer: built yet
};

} // namespace zeltavo
