#pragma once

#include "core/settings/state_notifier.h"
#include "platform/preferences.h"

#include <memory>

namespace zeltavo {

// Whether the rooms list shows the notice that this device rejoined without its past
// conversations; stored under "rejoin_notice".
class RejoinNoticeNotifier : public StateNotifier<bool> {
public:
    static inline const QString key = QStringLiteral("rejoin_notice");

    explicit RejoinNoticeNotifier(std::shared_ptr<Preferences> prefs, QObject* parent = nullptr);
    void set(bool show);

private:
    std::shared_ptr<Preferences> _prefs;
};

} // namespace zeltavo
