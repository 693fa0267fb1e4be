#pragma once

#include "platform/error.h"

namespace zeltavo {

// An operation of the chat repository that the room's current state does not allow (no MLS
// group, unverified devices, a refused send).
class StateError : public Error {
public:
    using Error::Error;
};

} // namespace zeltavo
