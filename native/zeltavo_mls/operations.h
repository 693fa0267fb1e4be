#pragma once

#include "bytes.h"

#include <cstdint>

namespace zeltavo::native {

// Runs one operation on the calling (worker) thread and gives the whole reply message: the action
// byte and the result, or the error or panic text. A client operation's reference, which the app
// passed as its first argument, is released here once the operation is over, before the reply
// is posted.
Bytes execute(int32_t functionId, ByteView arguments);

} // namespace zeltavo::native
