#pragma once

#include "core/mls/rekey_service.h"
#include "core/settings/state_notifier.h"

#include <optional>

namespace zeltavo {

// The server's refusal of this device's signing key, waiting for the rekey sheet; none when
// there is none. Not stored. The repository sets it; the rekey sheet clears it.
class RekeyStateNotifier : public StateNotifier<std::optional<RekeyNeeded>> {
public:
    explicit RekeyStateNotifier(QObject* parent = nullptr) : StateNotifier(std::nullopt, parent) {}
    void clear() { setState(std::nullopt); }
};

} // namespace zeltavo
