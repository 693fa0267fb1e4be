/*
 * Reads QR codes from live camera frames and from image files. A session ties the default camera
 * to the preview's sink; the frame decoder listens to the same sink, takes the brightness of one
 * frame at a time and has a worker look for codes, then reports back through the handlers. Files
 * take the same decoding step on a worker, without a session.
 */
#include "platform/camera/camera_scanner.h"

#include "platform/on_worker.h"

#include <QCamera>
#include <QImageReader>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>

#include <ZXing/ReadBarcode.h>

namespace zeltavo {

namespace {

// The camera feeding the preview, its frames decoded as they come.
class CameraSession : public QObject, public QrCameraSession {
public:
    CameraSession(const QCameraDevice& device, QVideoSink* preview, QrScanner::CameraHandlers handlers)
        : _camera(device), _handlers(std::move(handlers)), _decoder(preview, _handlers.onDetect) {
        _capture.setCamera(&_camera);
        _capture.setVideoSink(preview);
        // Connected before start, so an error raised during start is already recorded when
        // startCamera asks failed(). In that case onFailure has run as well.
        QObject::connect(&_camera, &QCamera::errorOccurred, this, [this](QCamera::Error error) {
            if (error != QCamera::NoError)
                fail();
        });
        _camera.start();
    }
    ~CameraSession() override { _camera.stop(); }

    bool failed() const { return _failed; }

private:
    void fail() {
        // Only the first camera error reaches the handler.
        if (_failed)
            return;
        _failed = true;
        if (_handlers.onFailure)
            _handlers.onFailure();
    }

    QCamera _camera;
    QMediaCaptureSession _capture;
    // Must stay declared before _decoder, whose initialiser copies onDetect from it.
    QrScanner::CameraHandlers _handlers;
    QrFrameDecoder _decoder;
    bool _failed = false;
};

// The frame's brightness, all the decoder needs: the Y plane of YUV frames as it is, grey from
// the channels of RGB ones. Other formats go through Qt's own conversion.
QImage lumaOf(const QVideoFrame& input) {
    // map is not const, so a second handle to the same frame is mapped.
    QVideoFrame frame(input);
    // The null image simply decodes to no codes, and the decoder then becomes free for the next
    // frame.
    if (!frame.map(QVideoFrame::ReadOnly))
        return {};
    const int width = frame.width();
    const int height = frame.height();
    QImage out(width, height, QImage::Format_Grayscale8);
    const uchar* bits = frame.bits(0);
    // Rows can be padded beyond the visible width, so each row's start is computed from the
    // stride.
    const int stride = frame.bytesPerLine(0);
    // Bytes per pixel and where its Y (or its R, G, B) sits.
    auto packed = [&](int step, int offset) {
        for (int y = 0; y < height; ++y) {
            const uchar* in = bits + qsizetype(y) * stride + offset;
            uchar* line = out.scanLine(y);
            for (int x = 0; x < width; ++x)
                line[x] = in[qsizetype(x) * step];
        }
    };
    auto rgb = [&](int r, int g, int b) {
        for (int y = 0; y < height; ++y) {
            const uchar* in = bits + qsizetype(y) * stride;
            uchar* line = out.scanLine(y);
            // The weights add up to 256, so the shift keeps the result within 0..255: white gives
            // 255, pure green 255 * 150 >> 8 = 149.
            for (int x = 0; x < width; ++x, in += 4)
                line[x] = uchar((in[r] * 77 + in[g] * 150 + in[b] * 29) >> 8);
        }
    };
    bool done = true;
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_IMC1:
    case QVideoFrameFormat::Format_IMC2:
    case QVideoFrameFormat::Format_IMC3:
    case QVideoFrameFormat::Format_IMC4:
    case QVideoFrameFormat::Format_Y8:
        // Plane 0 of these formats holds one Y byte per pixel; the colour planes are not read.
        packed(1, 0);
        break;
    case QVideoFrameFormat::Format_YUYV:
        packed(2, 0);
        break;
    case QVideoFrameFormat::Format_UYVY:
        // The bytes run U Y V Y, so pixel 0 has its Y at byte 1 and pixel 1 at byte 3.
        packed(2, 1);
        break;
    case QVideoFrameFormat::Format_ARGB8888:
    case QVideoFrameFormat::Format_ARGB8888_Premultiplied:
    case QVideoFrameFormat::Format_XRGB8888:
        rgb(1, 2, 3);
        break;
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRA8888_Premultiplied:
    case QVideoFrameFormat::Format_BGRX8888:
        rgb(2, 1, 0);
        break;
    case QVideoFrameFormat::Format_ABGR8888:
    case QVideoFrameFormat::Format_XBGR8888:
        rgb(3, 2, 1);
        break;
    case QVideoFrameFormat::Format_RGBA8888:
    case QVideoFrameFormat::Format_RGBX8888:
        rgb(0, 1, 2);
        break;
    default:
        done = false;
    }
    // `out` has its own pixels, so it stays valid after the unmap.
    frame.unmap();
    return done ? out : input.toImage();
}

// Everything is taken by value because the coroutine outlives the call that started it.
QCoro::Task<> decodeFrame(QPointer<QrFrameDecoder> decoder, QImage image, std::function<void()> finished,
                          std::function<void(QStringList)> onDetect) {
    auto work = onWorker([image] { return decodeQrCodes(image); });
    const QStringList codes = co_await std::move(work);
    // The session may have ended during the wait; its result is then dropped.
    if (!decoder)
        co_return;
    // The decoder is released before onDetect runs, so the handler may end the session: the
    // coroutine's own copy of onDetect is all that is used from there.
    finished();
    if (!codes.isEmpty() && onDetect)
        onDetect(codes);
}

} // namespace

bool CameraScanner::hasCamera() const {
    return !QMediaDevices::videoInputs().isEmpty();
}

std::unique_ptr<QrCameraSession> CameraScanner::startCamera(QObject* previewObject, CameraHandlers handlers) {
    auto* preview = qobject_cast<QVideoSink*>(previewObject);
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    // Null tells the caller that no preview sink was given or no camera is present.
    if (!preview || device.isNull())
        return nullptr;
    auto session = std::make_unique<CameraSession>(device, preview, std::move(handlers));
    if (session->failed())
        return nullptr;
    return session;
}

QrFrameDecoder::QrFrameDecoder(QVideoSink* sink, std::function<void(QStringList)> onDetect, QObject* parent)
    : QObject(parent), _onDetect(std::move(onDetect)) {
    if (sink)
        connect(sink, &QVideoSink::videoFrameChanged, this, &QrFrameDecoder::onFrame);
}

void QrFrameDecoder::onFrame(const QVideoFrame& frame) {
    // Frames that arrive during a decode are dropped, not queued: if frame 1 is still being
    // decoded when 2 and 3 come, the next one looked at is 4.
    if (_decoding || !frame.isValid())
        return;
    _decoding = true;
    const QPointer<QrFrameDecoder> self(this);
    // The brightness is copied out here, before the worker starts, so the video frame isn't held
    // during the decode.
    auto decoding = decodeFrame(
        self, lumaOf(frame), [self] { self->_decoding = false; }, _onDetect);
    // Letting go of the task doesn't cancel it; the coroutine runs on by itself.
    Q_UNUSED(decoding);
}

QCoro::Task<QStringList> CameraScanner::decodeFile(QString path) {
    auto work = onWorker([path] {
        QImageReader reader(path);
        // Applies the orientation stored in the file, such as a photo's EXIF rotation.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        // An unreadable file gives the same empty list as a picture without codes.
        return image.isNull() ? QStringList() : decodeQrCodes(image);
    });
    QStringList codes = co_await std::move(work);
    co_return codes;
}

QStringList decodeQrCodes(const QImage& image) {
    if (image.isNull())
        return {};
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only borrows the pixels, so `gray` must outlive the read. QImage pads rows to 4
    // bytes, hence the explicit row length: a 5-pixel row takes 8.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    QStringList codes;
    // Two codes with the same text give two entries.
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints))
        if (result.isValid())
            codes.append(QString::fromStdString(result.text()));
    return codes;
}

} // namespace zeltavo

// The scanner is built on the first call and stays owned here; callers must not delete it.
zeltavo::QrScanner* zeltavo_camera_scanner() {
    static zeltavo::CameraScanner scanner; // lives as long as the process keeps the library
    return &scanner;
}
