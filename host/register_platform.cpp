#include "register_platform.h"

#include "platform/camera_qr_scanner.h"
#include "platform/desktop_pickers.h"
#include "platform/directories.h"
#include "platform/keychain_secure_store.h"
#include "platform/memory_secure_store.h"
#include "platform/platform_registry.h"
#include "platform/settings_preferences.h"

namespace zeltavo {

void registerPlatformServices(PlatformRegistry& registry) {
    const QString root = qEnvironmentVariable("ZELTAVO_DATA_DIR");
    if (root.isEmpty()) {
        registry.registerDirectories(std::make_shared<StandardDirectories>());
        registry.registerPreferences(std::make_shared<SettingsPreferences>());
    } else {
        auto dirs = std::make_shared<RootedDirectories>(root);
        registry.registerPreferences(std::make_shared<SettingsPreferences>(
            dirs->applicationSupport() + QStringLiteral("/preferences.ini")));
        registry.registerDirectories(std::move(dirs));
    }
    if (qEnvironmentVariable("ZELTAVO_MEMORY_KEYCHAIN") == QLatin1String("1"))
        registry.registerSecureStore(std::make_shared<MemorySecureStore>());
    else
        registry.registerSecureStore(std::make_shared<KeychainSecureStore>());
    registry.registerQrScanner(std::make_shared<CameraQrScanner>());
    registry.registerImagePicker(std::make_shared<DesktopImagePicker>());
    registry.registerFilePicker(std::make_shared<DesktopFilePicker>());
}

} // namespace zeltavo
