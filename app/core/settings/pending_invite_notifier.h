#pragma once

#include "core/settings/state_notifier.h"

#include <QString>

#include <optional>

namespace zeltavo {

// An invite waiting to be opened: a bare code, or a whole link that carries a quiz fragment.
// Not stored; whoever opens it clears it.
class PendingInviteNotifier : public StateNotifier<std::optional<QString>> {
public:
    explicit PendingInviteNotifier(QObject* parent = nullptr) : StateNotifier(std::nullopt, parent) {}
};

} // namespace zeltavo
