#pragma once

#include "platform/qr_scanner.h"

namespace zeltavo {

// The desktop scanner: camera frames when a camera exists, picture files always (see
// CameraScanner). That work lives in a library of its own beside App, loaded on the scanner's
// first use: linked, Qt Multimedia, the sound libraries it brings and ZXing would load with every
// start and stay in memory at rest. Without the library there is no camera and no picture holds
// a code.
class CameraQrScanner final : public QrScanner {
public:
    bool hasCamera() const override;
    std::unique_ptr<QrCameraSession> startCamera(QObject* preview, CameraHandlers handlers) override;
    QCoro::Task<QStringList> decodeFile(QString path) override;
};

} // namespace zeltavo
