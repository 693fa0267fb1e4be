#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace zeltavo {

class QrCameraSession;
class QrScanner;

// The scanner page's link to the platform scanner: the camera while the page shows, and picture
// files where there is no camera. Every batch of codes found goes to the page as `detected`; the
// page decides which one closes it.
class QrScanController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by scanQrCode")
    Q_PROPERTY(bool hasCamera READ hasCamera CONSTANT)
    Q_PROPERTY(bool cameraActive READ cameraActive NOTIFY cameraActiveChanged)

public:
    explicit QrScanController(std::shared_ptr<QrScanner> scanner, QObject* parent = nullptr);
    ~QrScanController() override;

    bool hasCamera() const;
    bool cameraActive() const { return _camera != nullptr; }

    // Starts the camera with its frames in `videoSink` (the preview's QVideoSink); the page shows
    // the camera-unavailable text while cameraActive stays false.
    Q_INVOKABLE void startCamera(QObject* videoSink);
    Q_INVOKABLE void stopCamera();
    // Reads the QR codes of a picture file; the codes found (maybe none) arrive as `detected`.
    Q_INVOKABLE void decodeFile(const QUrl& file);

signals:
    void cameraActiveChanged();
    void detected(const QStringList& codes);

private:
    std::shared_ptr<QrScanner> _scanner;
    std::unique_ptr<QrCameraSession> _camera;
};

} // namespace zeltavo
