#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace zeltavo {

// One picked picture, re-encoded: a JPEG file of this run's temporary folder.
struct PickedPhoto {
    QString path;
    QString mimeType;
};

// Lets the user pick one picture, fitted within a square and re-encoded off the UI thread.
class PhotoPicker {
public:
    static constexpr int defaultMaxSide = 1024;
    static constexpr int defaultQuality = 90;

    virtual ~PhotoPicker() = default;
    // None when the user cancels or the file is no picture.
    virtual QCoro::Task<std::optional<PickedPhoto>> pickImage(int maxSide = defaultMaxSide,
                                                              int quality = defaultQuality) = 0;
};

// The picture at `source` fitted within maxSide × maxSide (never enlarged) and written as a JPEG
// of that quality to a new temporary file; none when it cannot be read or written. Blocking: run
// it on a worker.
std::optional<PickedPhoto> fitPhotoAsJpeg(const QString& source, int maxSide, int quality);

// The desktop's file dialog (the app window's own), then fitPhotoAsJpeg on a worker.
class DesktopPhotoPicker final : public PhotoPicker {
public:
    QCoro::Task<std::optional<PickedPhoto>> pickImage(int maxSide, int quality) override;
};

} // namespace zeltavo
