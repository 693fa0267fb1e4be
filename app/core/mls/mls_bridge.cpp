#include "core/mls/mls_bridge.h"

#include "core/mls/mls_bridge_api.h"
#include "core/mls/mls_bridge_wire.h"
#include "core/mls/mls_errors.h"
#include "core/mls/mls_library_locator.h"
#include "core/mls/mls_reply_ports.h"

#include <QCoreApplication>
#include <QObject>

#include <memory>

namespace zeltavo {

namespace {

// Set once by the first successful init and never cleared; deliberately leaked so that handles
// released during static destruction still find the library.
struct EntryState {
    std::unique_ptr<MlsBridgeWire> wire;
    std::unique_ptr<MlsBridgeApi> api;
};
EntryState* g_entry = nullptr;

// Calls the library's shutdown function once, with a null argument, when the application object
// (the app's execution context) goes away.
class ShutdownWatcher : public QObject {
public:
    ShutdownWatcher(zeltavo_mls_shutdown_fn fn, QObject* parent) : QObject(parent), _fn(fn) {}
    ~ShutdownWatcher() override {
        if (_fn)
            _fn(nullptr);
    }

private:
    zeltavo_mls_shutdown_fn _fn;
};
bool g_shutdownWatched = false;

const zeltavo_mls_engine_api g_engineApi{mlsabi::kEngineApiMajor, mlsabi::kEngineApiMinor,
                                         &MlsReplyPorts::post};

// A lookup failure during init also says how the library was opened.
template <typename F> auto duringInit(const MlsBridgeWire& wire, F&& lookup) {
    try {
        return lookup();
    } catch (const MlsLibraryError& e) {
        throw MlsLibraryError(
            QStringLiteral("%1 The library was opened from %2.").arg(e.message(), wire.openedAs()));
    }
}

void initNow() {
    if (g_entry)
        throw MlsBridgeStateError(QStringLiteral("The MLS bridge must not be initialised twice."));

    const MlsOpenedLibrary library = MlsLibraryLocator::open();
    auto wire = std::make_unique<MlsBridgeWire>(library.handle, library.openedAs);

    const zeltavo_mls_content_hash_entry contentHash = duringInit(*wire, [&] { return wire->contentHash(); });
    const int32_t reported = contentHash();
    if (reported != MlsBridge::expectedContentHash)
        throw MlsBridgeStateError(
            QStringLiteral(
                "Content hash mismatch: the app expects %1 but the native MLS library (%2) reports %3; "
                "the app and the library were built from different interface versions.")
                .arg(MlsBridge::expectedContentHash)
                .arg(wire->openedAs())
                .arg(reported));

    auto api = std::make_unique<MlsBridgeApi>(*wire);

    // Replies come back through the ports on this (the event loop's) thread.
    MlsReplyPorts::instance();
    const zeltavo_mls_register_post_entry registerPost =
        duringInit(*wire, [&] { return wire->registerPost(); });
    registerPost(&MlsReplyPorts::post);
    const zeltavo_mls_init_engine_api_entry initEngineApi =
        duringInit(*wire, [&] { return wire->initEngineApi(); });
    (void)initEngineApi(&g_engineApi);
    if (!g_shutdownWatched) {
        const zeltavo_mls_shutdown_callback_entry shutdownCallback =
            duringInit(*wire, [&] { return wire->shutdownCallback(); });
        new ShutdownWatcher(shutdownCallback(), QCoreApplication::instance());
        g_shutdownWatched = true;
    }

    g_entry = new EntryState{std::move(wire), std::move(api)};
    // The app's own native initialisation step would follow here; it has nothing to do.
}

} // namespace

QCoro::Task<> MlsBridge::init() {
    initNow();
    co_return;
}

bool MlsBridge::isInitialised() {
    return g_entry != nullptr;
}

MlsBridgeApi& MlsBridge::api() {
    if (!g_entry)
        throw MlsBridgeStateError(
            QStringLiteral("The MLS bridge has not been initialised; await MlsBridge::init() first."));
    return *g_entry->api;
}

} // namespace zeltavo
