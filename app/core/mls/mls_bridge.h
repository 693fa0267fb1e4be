#pragma once

#include "zeltavo_mls/mls_abi.h"

#include <QCoroTask>

namespace zeltavo {

class MlsBridgeApi;

// The process-wide entry to the native MLS library. `init` finds and opens the library, checks
// its content hash, registers the reply path and builds the call layer; once it has succeeded the
// bridge stays initialised for the rest of the process (the library is never closed).
class MlsBridge {
public:
    static constexpr int32_t expectedContentHash = mlsabi::kContentHash;

    // Fails with MlsBridgeStateError when already initialised or on a content-hash mismatch,
    // with MlsLibraryError when the library cannot be found, opened or lacks an entry. A failed
    // init keeps nothing and may be run again. Runs on the event loop.
    static QCoro::Task<> init();

    static bool isInitialised();

    // The call layer; throws MlsBridgeStateError before a successful init.
    static MlsBridgeApi& api();
};

} // namespace zeltavo
