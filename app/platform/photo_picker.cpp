#include "platform/photo_picker.h"

#include "platform/file_dialog.h"
#include "platform/on_worker.h"

#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryFile>

namespace zeltavo {

std::optional<PickedPhoto> fitPhotoAsJpeg(const QString& source, int maxSide, int quality) {
    QImageReader reader(source);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    if (image.width() > maxSide || image.height() > maxSide)
        image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.hasAlphaChannel()) {
        // JPEG has no alpha: what was transparent becomes white, not black.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        image = flat;
    }
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/zeltavo-photo-XXXXXX.jpg"));
    file.setAutoRemove(false);
    if (!file.open())
        return std::nullopt;
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image)) {
        file.remove();
        return std::nullopt;
    }
    return PickedPhoto{file.fileName(), QStringLiteral("image/jpeg")};
}

QCoro::Task<std::optional<PickedPhoto>> pickPhotoOrNone(std::shared_ptr<PhotoPicker> picker) {
    if (!picker)
        co_return std::nullopt;
    try {
        auto picking = picker->pickImage(PhotoPicker::defaultMaxSide, PhotoPicker::defaultQuality);
        std::optional<PickedPhoto> photo = co_await std::move(picking);
        co_return photo;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<PickedPhoto>> DesktopPhotoPicker::pickImage(int maxSide, int quality) {
    FileDialogRequest request;
    request.nameFilters = {QStringLiteral("* (*.png *.jpg *.jpeg *.webp *.bmp *.gif *.heic)")};
    auto asking = runFileDialog(std::move(request));
    const std::optional<QStringList> chosen = co_await std::move(asking);
    if (!chosen || chosen->isEmpty())
        co_return std::nullopt;
    auto fitting = onWorker(
        [path = chosen->first(), maxSide, quality] { return fitPhotoAsJpeg(path, maxSide, quality); });
    std::optional<PickedPhoto> photo = co_await std::move(fitting);
    co_return photo;
}

} // namespace zeltavo
