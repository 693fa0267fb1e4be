/*
 * Connects a page to the platform scanner and reports codes from the camera and from picture files
 * through the one detected signal. The camera runs for as long as the session in _camera exists,
 * so starting stores it and stopping destroys it. Callbacks and the decoding coroutine hold a
 * QPointer to the controller, because either may finish after the page has closed.
 */
#include "features/shared/qr_scan_controller.h"

#include "platform/qr_scanner.h"

#include <QPointer>

namespace zeltavo {

QrScanController::QrScanController(std::shared_ptr<QrScanner> scanner, QObject* parent)
    : QObject(parent), _scanner(std::move(scanner)) {}

// Defined here because the header only declares QrCameraSession, and unique_ptr needs the full
// type to delete it.
QrScanController::~QrScanController() = default;

bool QrScanController::hasCamera() const {
    return _scanner && _scanner->hasCamera();
}

void QrScanController::startCamera(QObject* videoSink) {
    if (_camera || !_scanner || !videoSink)
        return;
    const QPointer<QrScanController> self(this);
    QrScanner::CameraHandlers handlers;
    handlers.onDetect = [self](QStringList codes) {
        if (self)
            emit self->detected(codes);
    };
    handlers.onFailure = [self] {
        if (!self)
            return;
        // Deferred: the session that reports it must not be destroyed inside its own call.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->stopCamera();
            },
            Qt::QueuedConnection);
    };
    _camera = _scanner->startCamera(videoSink, std::move(handlers));
    // A null session means the camera did not start; cameraActive stays false and no change is
    // signalled.
    if (_camera)
        emit cameraActiveChanged();
}

void QrScanController::stopCamera() {
    if (!_camera)
        return;
    _camera.reset();
    emit cameraActiveChanged();
}

namespace {

// The arguments are taken by value, so the scanner and path stay alive across the wait even if the
// controller is destroyed meanwhile.
QCoro::Task<> decodeInto(std::shared_ptr<QrScanner> scanner, QString path, QPointer<QrScanController> self) {
    QStringList codes;
    try {
        auto decoding = scanner->decodeFile(path);
        codes = co_await std::move(decoding);
    } catch (const std::exception&) {
        codes.clear(); // an unreadable file finds nothing
    }
    if (self)
        emit self->detected(codes);
}

} // namespace

void QrScanController::decodeFile(const QUrl& file) {
    if (!_scanner || !file.isLocalFile())
        return;
    auto decoding = decodeInto(_scanner, file.toLocalFile(), QPointer<QrScanController>(this));
    // The task object may be dropped: the coroutine runs on by itself and answers through the
    // signal.
    Q_UNUSED(decoding);
}

} // namespace zeltavo
