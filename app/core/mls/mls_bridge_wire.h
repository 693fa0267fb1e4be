#pragma once

#include "zeltavo_mls/mls_abi.h"

#include <QString>

namespace zeltavo {

// The entries of the opened native library. Each is looked up by name the first time it is
// needed and kept; a missing entry throws MlsLibraryError naming it.
class MlsBridgeWire {
public:
    // `handle` is the dynamic loader's handle; `openedAs` says where it came from, for errors.
    MlsBridgeWire(void* handle, QString openedAs);
    MlsBridgeWire(const MlsBridgeWire&) = delete;
    MlsBridgeWire& operator=(const MlsBridgeWire&) = delete;

    const QString& openedAs() const { return _openedAs; }

    zeltavo_mls_content_hash_entry contentHash();
    zeltavo_mls_register_post_entry registerPost();
    zeltavo_mls_init_engine_api_entry initEngineApi();
    zeltavo_mls_shutdown_callback_entry shutdownCallback();
    zeltavo_mls_bytes_new_entry bytesNew();
    zeltavo_mls_bytes_resize_entry bytesResize();
    zeltavo_mls_dispatch_entry dispatch();
    zeltavo_mls_client_entry clientRetain();
    zeltavo_mls_client_entry clientRelease();

private:
    template <typename Fn> Fn lookup(Fn& slot, const char* name);

    void* _handle;
    QString _openedAs;
    zeltavo_mls_content_hash_entry _contentHash = nullptr;
    zeltavo_mls_register_post_entry _registerPost = nullptr;
    zeltavo_mls_init_engine_api_entry _initEngineApi = nullptr;
    zeltavo_mls_shutdown_callback_entry _shutdownCallback = nullptr;
    zeltavo_mls_bytes_new_entry _bytesNew = nullptr;
    zeltavo_mls_bytes_resize_entry _bytesResize = nullptr;
    zeltavo_mls_dispatch_entry _dispatch = nullptr;
    zeltavo_mls_client_entry _clientRetain = nullptr;
    zeltavo_mls_client_entry _clientRelease = nullptr;
};

} // namespace zeltavo
