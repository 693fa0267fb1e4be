/*
 * Fills the registry with the desktop implementations, choosing storage by two environment
 * variables. One Directories object is shared: it places the preferences file of a rooted run, is
 * registered itself and is handed to the photo picker.
 */
#include "register_platform.h"

#include "platform/camera_qr_scanner.h"
#include "platform/desktop_pickers.h"
#include "platform/directories.h"
#include "platform/export_save_dialog.h"
#include "platform/keychain_secure_store.h"
#include "platform/memory_secure_store.h"
#include "platform/photo_picker.h"
#include "platform/platform_registry.h"
#include "platform/settings_preferences.h"

namespace zeltavo {

void registerPlatformServices(PlatformRegistry& registry) {
    // Unset and empty read the same here, and both select the standard folders.
    const QString root = qEnvironmentVariable("ZELTAVO_DATA_DIR");
    std::shared_ptr<Directories> dirs;
    if (root.isEmpty()) {
        dirs = std::make_shared<StandardDirectories>();
        registry.registerPreferences(std::make_shared<SettingsPreferences>());
    } else {
        // Must exist before the next statement, which asks it for the folder of preferences.ini.
        dirs = std::make_shared<RootedDirectories>(root);
        registry.registerPreferences(std::make_shared<SettingsPreferences>(
            dirs->applicationSupport() + QStringLiteral("/preferences.ini")));
    }
    registry.registerDirectories(dirs);
    // Only the exact value 1 selects the memory store; "true" or "0" still gets the keychain.
    if (qEnvironmentVariable("ZELTAVO_MEMORY_KEYCHAIN") == QLatin1String("1"))
        registry.registerSecureStore(std::make_shared<MemorySecureStore>());
    else
        registry.registerSecureStore(std::make_shared<KeychainSecureStore>());
    registry.registerQrScanner(std::make_shared<CameraQrScanner>());
    // Every picker and the export's save dialog show the app's own file dialog in its window.
    registry.registerPhotoPicker(std::make_shared<DesktopPhotoPicker>(dirs));
    registry.registerImagePicker(std::make_shared<DesktopImagePicker>());
    registry.registerFilePicker(std::make_shared<DesktopFilePicker>());
    registry.registerExportSaveDialog(std::make_shared<DesktopExportSaveDialog>());
}

} // namespace zeltavo
