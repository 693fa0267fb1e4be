#pragma once

#include "platform/error.h"

#include <QCoroTask>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace zeltavo {

class Directories;

// One picked picture, re-encoded: a JPEG file of the app's private temporary folder, the
// caller's to remove once it is used or dropped.
struct PickedPhoto {
    QString path;
    QString mimeType;
};

// The file picked is no picture the app can read (not a picture, cut short, undecodable).
class PictureUnreadable : public Error {
public:
    using Error::Error;
};

// Lets the user pick one picture, fitted within a square and re-encoded off the UI thread.
class PhotoPicker {
public:
    static constexpr int defaultMaxSide = 1024;
    static constexpr int defaultQuality = 90;

    virtual ~PhotoPicker() = default;
    // None when the user cancels; throws PictureUnreadable when the file picked is no picture
    // the app can read.
    virtual QCoro::Task<std::optional<PickedPhoto>> pickImage(int maxSide = defaultMaxSide,
                                                              int quality = defaultQuality) = 0;
};

// The outcome of a pick with the default limits: the photo, or nothing (no picker, cancelled),
// or a picture that could not be read (the sheet says so).
struct PhotoPick {
    std::optional<PickedPhoto> photo;
    bool unreadable = false;
};
QCoro::Task<PhotoPick> pickPhoto(std::shared_ptr<PhotoPicker> picker);

// ---- the picture intake of every photo path (blocking: run these on a worker)

// Whether the name's extension is HEIC or HEIF (the app's converter reads those; Qt does not).
bool isHeicName(const QString& path);

// The picture's size as it is drawn (rotation applied), from its header; throws
// PictureUnreadable when it is no picture the app can read.
QSize pictureSize(const QString& path);

// Throws PictureUnreadable unless the whole picture at `path` decodes: a JPEG must hold its end
// (a file cut short decodes as grey below the cut), any other format must read.
void checkPicture(const QString& path);

// The picture at `source` (HEIC and HEIF included) read at most maxSide on its longer side
// (never enlarged), rotation applied, transparency on white, written as a JPEG of that quality
// to a new file in `folder`. Throws PictureUnreadable, or IoError when nothing could be written.
PickedPhoto fitPhotoAsJpeg(const QString& source, const QString& folder, int maxSide, int quality);

// The app's file dialog over pictures (starting in the user's pictures), then fitPhotoAsJpeg on
// a worker into the app's temporary folder.
class DesktopPhotoPicker final : public PhotoPicker {
public:
    explicit DesktopPhotoPicker(std::shared_ptr<Directories> directories);
    QCoro::Task<std::optional<PickedPhoto>> pickImage(int maxSide, int quality) override;

private:
    std::shared_ptr<Directories> _directories;
};

// The photo file dialog's filter: what the intake reads.
QStringList pictureNameFilters();

} // namespace zeltavo
