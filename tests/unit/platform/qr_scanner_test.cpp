/*
 * Draws QR codes in memory and sends them through picture files, the scan controller and video
 * frames, then compares the texts that come back with those put in. File decodes are run to their
 * result by runTask, while signals and callbacks are awaited with waitUntil. To show that nothing
 * further arrives, the tests first let the global thread pool finish and then process events, in
 * that order, because a worker's answer may still be queued for this thread. The fixture gives
 * each test its own folder and scanner.
 */
#include "features/shared/qr_scan_controller.h"
#include "platform/camera/camera_scanner.h"
#include "platform/camera_qr_scanner.h"
#include "qr_picture.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTransform>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace zeltavo;
using zeltavo::test::qrImage;
using zeltavo::test::runTask;
using zeltavo::test::waitUntil;

namespace {

// A camera frame showing `image`, as a camera would hand it over: BGRA (a webcam through a
// desktop pipeline) or NV12 (most capture devices; grey chroma).
QVideoFrame frameOf(const QImage& image,
                    QVideoFrameFormat::PixelFormat format = QVideoFrameFormat::Format_BGRA8888) {
    const bool nv12 = format == QVideoFrameFormat::Format_NV12;
    // NV12's first plane is one brightness byte per pixel, which is what Grayscale8 holds. ARGB32
    // lies in memory as B, G, R, A on a little-endian machine, which matches BGRA. RGBX frames
    // take the same four-byte path with red and blue swapped, which makes no difference to grey
    // pixels.
    const QImage source = image.convertToFormat(nv12 ? QImage::Format_Grayscale8 : QImage::Format_ARGB32);
    QVideoFrame frame(QVideoFrameFormat(source.size(), format));
    // The planes can be reached only while the frame is mapped. If mapping fails, the caller gets
    // an invalid frame.
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    // Copied row by row because a plane's lines may be padded: a 200-pixel row carries 800 bytes
    // in BGRA and 200 in NV12, whatever bytesPerLine says.
    const size_t rowBytes = size_t(source.width()) * (nv12 ? 1 : 4);
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), source.constScanLine(y), rowBytes);
    // The second NV12 plane holds interleaved colour pairs at half resolution both ways, so a 200
    // by 200 picture has 100 rows of 200 bytes. The value 128 is neutral, leaving the picture
    // grey.
    if (nv12)
        for (int y = 0; y < source.height() / 2; ++y)
            std::memset(frame.bits(1) + qsizetype(y) * frame.bytesPerLine(1), 128, size_t(source.width()));
    frame.unmap();
    return frame;
}

class QrScannerTest : public ::testing::Test {
protected:
    // Returns the path even when saving fails. It uses EXPECT_TRUE because the fatal ASSERT form
    // cannot be used in a function that returns a value.
    QString save(const QImage& image, const QString& name, const char* format = "PNG") {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, format));
        return path;
    }
    QTemporaryDir dir;
    CameraQrScanner scanner;
};

TEST_F(QrScannerTest, PictureFilesGiveTheEncodedTextsInUtf8) {
    const struct {
        const char* what;
        QByteArray text;
        const char* format;
        int rotate;
    } cases[] = {
        {"an invite link", "https://zeltavo.app/r/AbC123-_xyz", "PNG", 0},
        {"Hangul and an emoji sequence", QStringLiteral("초대 👩‍👩‍👧 코드").toUtf8(), "PNG",
         0},
        {"a long device link", QByteArray("zeltavo://link?code=") + QByteArray(300, 'k'), "PNG", 0},
        {"a photo of a code (JPEG)", "https://zeltavo.app/r/photo", "JPG", 0},
        {"a code on its side", "https://zeltavo.app/r/sideways", "PNG", 90},
    };
    // Numbers the files so that no case overwrites another: code1.png to code3.png, then code4.jpg
    // and code5.png.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QImage image = qrImage(c.text);
        ASSERT_FALSE(image.isNull());
        if (c.rotate)
            image = image.transformed(QTransform().rotate(c.rotate));
        const QString path =
            save(image, QStringLiteral("code%1.%2").arg(++n).arg(QString::fromLatin1(c.format).toLower()),
                 c.format);
        const QStringList codes = runTask(scanner.decodeFile(path));
        // Compares the whole list, so a code reported twice or a stray extra one fails as well as
        // a wrong text.
        EXPECT_EQ(codes, QStringList{QString::fromUtf8(c.text)});
    }
}

TEST_F(QrScannerTest, FilesWithoutACodeGiveNothing) {
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const QString notAPicture = dir.filePath(QStringLiteral("notes.png"));
    {
        // The inner scope closes the file, so its text is written out before the decoder opens it.
        QFile file(notAPicture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a picture");
    }
    // Three different failures: a readable picture without a code, a file whose content is not a
    // picture despite its ending, and a path with no file. All must end in an empty list and not
    // in an exception.
    const QString paths[] = {save(blank, QStringLiteral("blank.png")), notAPicture,
                             dir.filePath(QStringLiteral("missing.png"))};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(runTask(scanner.decodeFile(path)).isEmpty());
    }
}

TEST_F(QrScannerTest, TheControllerHandsAPicturesCodesToThePage) {
    const QString path = save(qrImage("https://zeltavo.app/r/fromfile"), QStringLiteral("invite.png"));
    QrScanController controller(std::make_shared<CameraQrScanner>());
    QSignalSpy detected(&controller, &QrScanController::detected);

    controller.decodeFile(QUrl::fromLocalFile(path));
    ASSERT_TRUE(waitUntil([&] { return detected.size() == 1; }));
    EXPECT_EQ(detected.at(0).at(0).toStringList(),
              QStringList{QStringLiteral("https://zeltavo.app/r/fromfile")});

    // Only local files are read; a picture without a code is an empty batch (the page stays open).
    controller.decodeFile(QUrl(QStringLiteral("https://example.org/code.png")));
    QImage blank(64, 64, QImage::Format_RGB32);
    blank.fill(Qt::white);
    controller.decodeFile(QUrl::fromLocalFile(save(blank, QStringLiteral("blank.png"))));
    // The web address must add no batch and the blank picture exactly one, which makes two with
    // the first. Waiting for at least two, then draining the pool and the events, gives an
    // unwanted third batch time to show up before the exact count.
    ASSERT_TRUE(waitUntil([&] { return detected.size() >= 2; }));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    ASSERT_EQ(detected.size(), 2);
    EXPECT_TRUE(detected.at(1).at(0).toStringList().isEmpty());
}

TEST_F(QrScannerTest, AControllerGoneBeforeTheDecodeEndsHearsNothing) {
    const QString path = save(qrImage("https://zeltavo.app/r/late"), QStringLiteral("late.png"));
    // Hides the fixture's scanner with a shared one, which the test keeps so that it outlives the
    // controller and can be used again at the end.
    auto scanner = std::make_shared<CameraQrScanner>();
    auto controller = std::make_unique<QrScanController>(scanner);
    bool heard = false;
    QObject::connect(controller.get(), &QrScanController::detected, [&] { heard = true; });
    controller->decodeFile(QUrl::fromLocalFile(path));
    // No events are processed between the start of the decode and this line, so a queued answer
    // cannot have been delivered before the controller goes.
    controller.reset();
    // The decode finishes and its answer reaches no one.
    QThreadPool::globalInstance()->waitForDone();
    // Two rounds, since handling one event may post another.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(heard);
    EXPECT_EQ(runTask(scanner->decodeFile(path)), QStringList{QStringLiteral("https://zeltavo.app/r/late")});
}

TEST_F(QrScannerTest, CameraFramesOfCommonFormatsAreRead) {
    for (const auto format : {QVideoFrameFormat::Format_BGRA8888, QVideoFrameFormat::Format_NV12,
                              QVideoFrameFormat::Format_RGBX8888}) {
        SCOPED_TRACE(int(format));
        QVideoSink sink;
        QList<QStringList> batches;
        // Declared after the sink and the list, so it is destroyed before them; the callback
        // refers to the list and must not outlive it.
        QrFrameDecoder decoder(&sink, [&](QStringList codes) { batches.append(codes); });
        sink.setVideoFrame(frameOf(qrImage(QStringLiteral("초대 https://zeltavo.app/r/k").toUtf8()), format));
        ASSERT_TRUE(waitUntil([&] { return !batches.isEmpty(); }));
        EXPECT_EQ(batches.front(), QStringList{QStringLiteral("초대 https://zeltavo.app/r/k")});
    }
}

TEST_F(QrScannerTest, CameraFramesAreDecodedOneAtATime) {
    QVideoSink sink;
    QList<QStringList> batches;
    QrFrameDecoder decoder(&sink, [&](QStringList codes) { batches.append(codes); });
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);

    // A burst while the first frame is still being decoded: only the first is read. The pool is
    // held busy meanwhile, else a fast worker may finish before the next frame comes.
    QThreadPool* pool = QThreadPool::globalInstance();
    // Saved so that the shared pool gets its old limit back; other tests in this process use the
    // same pool.
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore held;
    // The semaphore starts at zero, so this task occupies the only permitted worker until
    // release() below. The first frame's decode waits behind it while the second and third frames
    // arrive.
    pool->start([&held] { held.acquire(); });
    sink.setVideoFrame(frameOf(qrImage("https://zeltavo.app/r/first")));
    sink.setVideoFrame(frameOf(qrImage("https://zeltavo.app/r/second")));
    sink.setVideoFrame(frameOf(qrImage("https://zeltavo.app/r/third")));
    held.release();
    // Kept in a variable and asserted only after the limit is restored, because a failed ASSERT
    // returns at once. Waiting for the pool also makes sure the blocking task is done with the
    // semaphore.
    const bool read = waitUntil([&] { return !batches.isEmpty(); });
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    ASSERT_TRUE(read);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(batches, QList<QStringList>{{QStringLiteral("https://zeltavo.app/r/first")}});

    // A frame without a code reports nothing; the next frame with one is read again.
    sink.setVideoFrame(frameOf(blank));
    // The blank frame must be finished before the next is sent, or that one would arrive during a
    // decode and be dropped like the burst above.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    sink.setVideoFrame(frameOf(qrImage("https://zeltavo.app/r/later")));
    // The second batch is the later code: the blank frame has added none to the one from the
    // burst.
    ASSERT_TRUE(waitUntil([&] { return batches.size() == 2; }));
    EXPECT_EQ(batches.back(), QStringList{QStringLiteral("https://zeltavo.app/r/later")});
}

} // namespace
