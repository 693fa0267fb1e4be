#include "platform/photo_picker.h"

#include "platform/directories.h"
#include "platform/file_dialog.h"
#include "platform/heic_converter.h"
#include "platform/on_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace zeltavo {

namespace {

// Whether the JPEG at `path` ends its last scan: the last end-of-image marker comes after the
// last start-of-scan (a thumbnail inside comes before both; a file cut short has no end after
// its last scan). Markers cannot occur inside coded data, where 0xFF is always stuffed.
bool jpegComplete(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 chunk = qint64(1) << 20;
    qint64 offset = 0;
    qint64 lastScan = -1;
    qint64 lastEnd = -1;
    bool afterFF = false;
    while (true) {
        const QByteArray bytes = file.read(chunk);
        if (bytes.isEmpty())
            break;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const auto b = static_cast<unsigned char>(bytes.at(i));
            if (afterFF) {
                if (b == 0xDA)
                    lastScan = offset + i;
                else if (b == 0xD9)
                    lastEnd = offset + i;
            }
            afterFF = b == 0xFF;
        }
        offset += bytes.size();
    }
    return lastScan >= 0 && lastEnd > lastScan;
}

QSize fitted(QSize size, int maxSide) {
    if (size.width() <= maxSide && size.height() <= maxSide)
        return size;
    return size.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

[[noreturn]] void unreadable() {
    throw PictureUnreadable(QStringLiteral("no picture the app can read"));
}

// The picture at `path` read within maxSide, rotation applied; throws PictureUnreadable.
QImage readFitted(const QString& path, int maxSide) {
    if (isHeicName(path)) {
        QImage image = decodeHeic(path);
        if (image.isNull())
            unreadable();
        if (image.width() > maxSide || image.height() > maxSide)
            image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        unreadable();
    if (reader.format() == "jpeg" && !jpegComplete(path))
        unreadable();
    // Decoded at the size wanted: a JPEG scales while it decodes, so a photo of any size fits
    // in memory. A square box fits either way round, so the rotation applied later changes
    // nothing.
    const QSize wanted = fitted(size, maxSide);
    if (wanted != size)
        reader.setScaledSize(wanted);
    QImage image = reader.read();
    if (image.isNull())
        unreadable();
    return image;
}

} // namespace

bool isHeicName(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    return ext == QLatin1String("heic") || ext == QLatin1String("heif");
}

QSize pictureSize(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        unreadable();
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return size;
}

void checkPicture(const QString& path) {
    // A small decode is enough to find a file that is broken or cut short.
    readFitted(path, 256);
}

PickedPhoto fitPhotoAsJpeg(const QString& source, const QString& folder, int maxSide, int quality) {
    QImage image = readFitted(source, maxSide);
    if (image.hasAlphaChannel()) {
        // JPEG has no alpha: what was transparent becomes white, not black.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        image = flat;
    }
    if (folder.isEmpty() || !QDir().mkpath(folder))
        throw IoError(QStringLiteral("no temporary folder"));
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral("photo-XXXXXX.jpg")));
    file.setAutoRemove(false);
    if (!file.open())
        throw IoError(QStringLiteral("temporary file not writable"));
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image)) {
        file.remove();
        throw IoError(QStringLiteral("temporary file not written"));
    }
    return PickedPhoto{file.fileName(), QStringLiteral("image/jpeg")};
}

QCoro::Task<PhotoPick> pickPhoto(std::shared_ptr<PhotoPicker> picker) {
    PhotoPick pick;
    if (!picker)
        co_return pick;
    try {
        auto picking = picker->pickImage(PhotoPicker::defaultMaxSide, PhotoPicker::defaultQuality);
        pick.photo = co_await std::move(picking);
    } catch (const std::exception&) {
        // A file was chosen and could not be taken in: said, never taken for a cancel.
        pick.unreadable = true;
    }
    co_return pick;
}

QStringList pictureNameFilters() {
    return {QStringLiteral("*.jpg"),  QStringLiteral("*.jpeg"), QStringLiteral("*.png"),
            QStringLiteral("*.gif"),  QStringLiteral("*.webp"), QStringLiteral("*.bmp"),
            QStringLiteral("*.heic"), QStringLiteral("*.heif")};
}

DesktopPhotoPicker::DesktopPhotoPicker(std::shared_ptr<Directories> directories)
    : _directories(std::move(directories)) {}

QCoro::Task<std::optional<PickedPhoto>> DesktopPhotoPicker::pickImage(int maxSide, int quality) {
    FileDialogRequest request;
    request.nameFilters = pictureNameFilters();
    request.currentFolder = startFolder({QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)});
    auto asking = runFileDialog(std::move(request));
    const std::optional<QStringList> chosen = co_await std::move(asking);
    if (!chosen || chosen->isEmpty())
        co_return std::nullopt;
    const std::shared_ptr<Directories> dirs = _directories;
    auto fitting = onWorker([path = chosen->first(), dirs, maxSide, quality] {
        return fitPhotoAsJpeg(path, dirs ? dirs->temporary() : QString(), maxSide, quality);
    });
    PickedPhoto photo = co_await std::move(fitting);
    co_return photo;
}

} // namespace zeltavo
