/*
 * Hands out the secure store, preferences and directories as plain references, and throws an Error
 * naming the service when it was never registered.
 */
#include "platform/platform_registry.h"

#include "platform/error.h"

namespace zeltavo {

namespace {
template <typename T> T& required(const std::shared_ptr<T>& p, const char* name) {
    if (!p)
        throw Error(QStringLiteral("platform service not registered: %1").arg(QLatin1String(name)));
    // The reference borrows from the registry's shared_ptr, so registering a replacement can end
    // it.
    return *p;
}
} // namespace

SecureStore& PlatformRegistry::secureStore() const {
    return required(_secureStore, "secure storage");
}
Preferences& PlatformRegistry::preferences() const {
    return required(_preferences, "preferences");
}
Directories& PlatformRegistry::directories() const {
    return required(_directories, "directories");
}

} // namespace zeltavo
