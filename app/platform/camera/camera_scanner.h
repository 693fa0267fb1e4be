#pragma once

#include "platform/qr_scanner.h"

#include <QImage>
#include <QObject>

#include <functional>

class QVideoFrame;
class QVideoSink;

namespace zeltavo {

// The library's entry, an extern "C" function taking nothing and giving the scanner below.
inline constexpr char cameraScannerEntry[] = "zeltavo_camera_scanner";

// Camera frames from Qt Multimedia when a camera exists, picture files always; both decoded
// with ZXing. App reaches it through CameraQrScanner, which loads this library first.
class CameraScanner final : public QrScanner {
public:
    bool hasCamera() const override;
    std::unique_ptr<QrCameraSession> startCamera(QObject* preview, CameraHandlers handlers) override;
    QCoro::Task<QStringList> decodeFile(QString path) override;
};

// Decodes the frames a video sink shows. One decode runs at a time on a worker; frames that
// arrive meanwhile are skipped, so a slow decoder never builds a queue. Batches with at least
// one code go to `onDetect` on the event loop.
class QrFrameDecoder : public QObject {
public:
    QrFrameDecoder(QVideoSink* sink, std::function<void(QStringList codes)> onDetect,
                   QObject* parent = nullptr);

private:
    void onFrame(const QVideoFrame& frame);

    std::function<void(QStringList)> _onDetect;
    bool _decoding = false;
};

// The values of the QR codes in `image`, in the order found. Safe on any thread.
QStringList decodeQrCodes(const QImage& image);

} // namespace zeltavo

extern "C" Q_DECL_EXPORT zeltavo::QrScanner* zeltavo_camera_scanner();
