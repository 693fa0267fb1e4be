#pragma once

#include "platform/clipboard.h"
#include "platform/deep_links.h"
#include "platform/directories.h"
#include "platform/export_save_dialog.h"
#include "platform/file_launcher.h"
#include "platform/media_pickers.h"
#include "platform/photo_library.h"
#include "platform/photo_picker.h"
#include "platform/preferences.h"
#include "platform/qr_scanner.h"
#include "platform/secure_store.h"

#include <memory>

namespace zeltavo {

// The platform services the app calls on. The host fills it before App starts; tests fill it
// with doubles. A service that was never registered is a programming error.
class PlatformRegistry {
public:
    void registerSecureStore(std::shared_ptr<SecureStore> store) { _secureStore = std::move(store); }
    void registerPreferences(std::shared_ptr<Preferences> prefs) { _preferences = std::move(prefs); }
    void registerDirectories(std::shared_ptr<Directories> dirs) { _directories = std::move(dirs); }

    // Optional: the scanner page uses the desktop scanner when none is registered.
    void registerQrScanner(std::shared_ptr<QrScanner> scanner) { _qrScanner = std::move(scanner); }
    std::shared_ptr<QrScanner> qrScannerPtr() const { return _qrScanner; }
    // Optional: the display's clipboard when none is registered.
    void registerClipboard(std::shared_ptr<Clipboard> clipboard) { _clipboard = std::move(clipboard); }
    std::shared_ptr<Clipboard> clipboardPtr() const { return _clipboard; }
    // Optional: the desktop's file dialog when none is registered.
    void registerPhotoPicker(std::shared_ptr<PhotoPicker> picker) { _photoPicker = std::move(picker); }
    std::shared_ptr<PhotoPicker> photoPickerPtr() const { return _photoPicker; }
    // Optional: without them the composer picks nothing.
    void registerImagePicker(std::shared_ptr<ImagePicker> picker) { _imagePicker = std::move(picker); }
    std::shared_ptr<ImagePicker> imagePickerPtr() const { return _imagePicker; }
    void registerFilePicker(std::shared_ptr<FilePicker> picker) { _filePicker = std::move(picker); }
    std::shared_ptr<FilePicker> filePickerPtr() const { return _filePicker; }
    // Optional: the desktop's save dialog when none is registered.
    void registerExportSaveDialog(std::shared_ptr<ExportSaveDialog> dialog) {
        _exportSave = std::move(dialog);
    }
    std::shared_ptr<ExportSaveDialog> exportSaveDialogPtr() const { return _exportSave; }

    // Optional: without it the app receives no links.
    void registerDeepLinks(std::shared_ptr<DeepLinks> links) { _deepLinks = std::move(links); }
    std::shared_ptr<DeepLinks> deepLinksPtr() const { return _deepLinks; }

    // Optional: "xdg-open" and the Pictures folder when none is registered.
    void registerFileLauncher(std::shared_ptr<FileLauncher> launcher) { _fileLauncher = std::move(launcher); }
    std::shared_ptr<FileLauncher> fileLauncherPtr() const { return _fileLauncher; }
    void registerPhotoLibrary(std::shared_ptr<PhotoLibrary> library) { _photoLibrary = std::move(library); }
    std::shared_ptr<PhotoLibrary> photoLibraryPtr() const { return _photoLibrary; }
    // Optional: where received files that are not opened are saved; the user's download folder
    // when empty.
    void setDownloadDirectory(QString directory) { _downloadDirectory = std::move(directory); }
    const QString& downloadDirectory() const { return _downloadDirectory; }

    SecureStore& secureStore() const;
    Preferences& preferences() const;
    Directories& directories() const;

    std::shared_ptr<SecureStore> secureStorePtr() const { return _secureStore; }
    std::shared_ptr<Preferences> preferencesPtr() const { return _preferences; }
    std::shared_ptr<Directories> directoriesPtr() const { return _directories; }

    bool isComplete() const { return _secureStore && _preferences && _directories; }

private:
    std::shared_ptr<SecureStore> _secureStore;
    std::shared_ptr<Preferences> _preferences;
    std::shared_ptr<Directories> _directories;
    std::shared_ptr<DeepLinks> _deepLinks;
    std::shared_ptr<QrScanner> _qrScanner;
    std::shared_ptr<Clipboard> _clipboard;
    std::shared_ptr<FileLauncher> _fileLauncher;
    std::shared_ptr<PhotoLibrary> _photoLibrary;
    QString _downloadDirectory;
    std::shared_ptr<PhotoPicker> _photoPicker;
    std::shared_ptr<ImagePicker> _imagePicker;
    std::shared_ptr<FilePicker> _filePicker;
    std::shared_ptr<ExportSaveDialog> _exportSave;
};

} // namespace zeltavo
