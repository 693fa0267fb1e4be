#pragma once

#include "platform/qr_scanner.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <functional>

class QVideoFrame;

namespace zeltavo {

// The desktop scanner: camera frames from Qt Multimedia when a camera exists, picture files
// always; both decoded with ZXing.
class CameraQrScanner : public QrScanner {
public:
    bool hasCamera() const override;
    std::unique_ptr<QrCameraSession> startCamera(QVideoSink* preview, CameraHandlers handlers) override;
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
