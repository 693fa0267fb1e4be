#include "platform/camera_qr_scanner.h"

#include "platform/camera/camera_scanner.h"

#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>

namespace zeltavo {

namespace {

void anchor() {}

// The camera library's scanner, loaded from beside App on first use and kept for the process;
// none when the library or its entry is missing.
QrScanner* scanner() {
    static QrScanner* const loaded = []() -> QrScanner* {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&anchor), &info) || !info.dli_fname)
            return nullptr;
        static QLibrary library(QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() +
                                QStringLiteral("/ZeltavoCamera"));
        const auto make = reinterpret_cast<QrScanner* (*)()>(library.resolve(cameraScannerEntry));
        return make ? make() : nullptr;
    }();
    return loaded;
}

} // namespace

bool CameraQrScanner::hasCamera() const {
    QrScanner* camera = scanner();
    return camera && camera->hasCamera();
}

std::unique_ptr<QrCameraSession> CameraQrScanner::startCamera(QObject* preview, CameraHandlers handlers) {
    QrScanner* camera = scanner();
    return camera ? camera->startCamera(preview, std::move(handlers)) : nullptr;
}

QCoro::Task<QStringList> CameraQrScanner::decodeFile(QString path) {
    QrScanner* camera = scanner();
    if (!camera)
        co_return QStringList();
    auto decoding = camera->decodeFile(std::move(path));
    QStringList codes = co_await std::move(decoding);
    co_return codes;
}

} // namespace zeltavo
