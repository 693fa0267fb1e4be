/*
 * Resolves native entries on demand: each getter hands its typed slot and its entry name to
 * lookup, which asks the loader once and then answers from the slot. The handle must stay open as
 * long as a pointer from here is in use.
 */
#include "core/mls/mls_bridge_wire.h"

#include "core/mls/mls_errors.h"

#include <dlfcn.h>

namespace zeltavo {

MlsBridgeWire::MlsBridgeWire(void* handle, QString openedAs)
    : _handle(handle), _openedAs(std::move(openedAs)) {}

// Fn is deduced from the slot, so the result has the member's type. A failed lookup leaves the
// slot null, and the next call tries again.
template <typename Fn> Fn MlsBridgeWire::lookup(Fn& slot, const char* name) {
    if (slot)
        return slot;
    // Clears any older loader error, so that the text read below belongs to this lookup.
    dlerror();
    void* symbol = dlsym(_handle, name);
    if (!symbol) {
        const char* reason = dlerror();
        throw MlsLibraryError(QStringLiteral("The native MLS library has no entry \"%1\" (%2).")
                                  .arg(QString::fromLatin1(name), reason ? QString::fromLocal8Bit(reason)
                                                                         : QStringLiteral("not found")));
    }
    // The loader gives an untyped address, so nothing here checks that the slot's signature
    // matches the entry.
    slot = reinterpret_cast<Fn>(symbol);
    return slot;
}

zeltavo_mls_content_hash_entry MlsBridgeWire::contentHash() {
    return lookup(_contentHash, mlsabi::kEntryContentHash);
}
zeltavo_mls_register_post_entry MlsBridgeWire::registerPost() {
    return lookup(_registerPost, mlsabi::kEntryRegisterPost);
}
zeltavo_mls_init_engine_api_entry MlsBridgeWire::initEngineApi() {
    return lookup(_initEngineApi, mlsabi::kEntryInitEngineApi);
}
zeltavo_mls_shutdown_callback_entry MlsBridgeWire::shutdownCallback() {
    return lookup(_shutdownCallback, mlsabi::kEntryShutdownCallback);
}
zeltavo_mls_bytes_new_entry MlsBridgeWire::bytesNew() {
    return lookup(_bytesNew, mlsabi::kEntryBytesNew);
}
zeltavo_mls_bytes_resize_entry MlsBridgeWire::bytesResize() {
    return lookup(_bytesResize, mlsabi::kEntryBytesResize);
}
zeltavo_mls_dispatch_entry MlsBridgeWire::dispatch() {
    return lookup(_dispatch, mlsabi::kEntryDispatch);
}
// Retain and release share one function type, so swapping their names would still compile.
zeltavo_mls_client_entry MlsBridgeWire::clientRetain() {
    return lookup(_clientRetain, mlsabi::kEntryClientRetain);
}
zeltavo_mls_client_entry MlsBridgeWire::clientRelease() {
    return lookup(_clientRelease, mlsabi::kEntryClientRelease);
}

} // namespace zeltavo
