#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QObject;

namespace zeltavo {

// One running camera scan; the camera stops when it is destroyed.
class QrCameraSession {
public:
    virtual ~QrCameraSession() = default;
};

// Reads QR codes, from the camera where there is one and from picture files everywhere.
class QrScanner {
public:
    struct CameraHandlers {
        // Every batch of codes found in one frame, in the order found; on the event loop.
        std::function<void(QStringList codes)> onDetect;
        // The camera stopped or could not be used after it started.
        std::function<void()> onFailure;
    };

    virtual ~QrScanner() = default;

    virtual bool hasCamera() const = 0;
    // Starts the camera with its frames shown in `preview` (a QVideoSink); none when no camera can
    // start or `preview` is no video sink.
    virtual std::unique_ptr<QrCameraSession> startCamera(QObject* preview, CameraHandlers handlers) = 0;
    // The values of the QR codes in the picture file, in the order found; empty when the file
    // holds none or is not a picture.
    virtual QCoro::Task<QStringList> decodeFile(QString path) = 0;
};

} // namespace zeltavo
