#pragma once

#include "core/settings/state_notifier.h"
#include "platform/preferences.h"

#include <memory>

namespace zeltavo {

// The lifetime of new invites in days, stored under "invite_ttl_days": 1, 2, 3 or 7; anything
// else stored reads as 1.
class InviteTtlDaysNotifier : public StateNotifier<int> {
public:
    static inline const QString key = QStringLiteral("invite_ttl_days");

    explicit InviteTtlDaysNotifier(std::shared_ptr<Preferences> prefs, QObject* parent = nullptr);
    // Not checked: the only caller offers the valid choices.
    void set(int days);

private:
    std::shared_ptr<Preferences> _prefs;
};

} // namespace zeltavo
