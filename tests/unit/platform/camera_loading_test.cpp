// The camera scanner's libraries stay out of the program until the scanner is first used: this
// binary links App and not the camera library, as the program does.

#include "platform/camera_qr_scanner.h"
#include "qr_picture.h"
#include "run_task.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::qrImage;
using zeltavo::test::runTask;

namespace {

// Whether a library whose file name starts with `name` is mapped into this process.
bool loaded(const char* name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(QByteArray("/") + name);
}

} // namespace

TEST(CameraLibrary, LoadsFromBesideAppOnTheScannersFirstUse) {
    for (const char* library : {"libZeltavoCamera", "libQt6Multimedia", "libZXing", "libpulse"})
        EXPECT_FALSE(loaded(library)) << library << " came with App";

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    ASSERT_TRUE(qrImage("https://zeltavo.app/r/first-use").save(path));
    CameraQrScanner scanner;
    EXPECT_EQ(runTask(scanner.decodeFile(path)),
              QStringList{QStringLiteral("https://zeltavo.app/r/first-use")});
    EXPECT_TRUE(loaded("libZeltavoCamera"));
    EXPECT_TRUE(loaded("libQt6Multimedia"));
}
