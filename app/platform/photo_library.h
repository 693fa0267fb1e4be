#pragma once

#include "platform/error.h"

#include <QCoroTask>
#include <QString>

namespace zeltavo {

// The library refused the picture (no access, nowhere to write).
class PhotoLibraryError : public Error {
public:
    using Error::Error;
};

// The user's photo library.
class PhotoLibrary {
public:
    virtual ~PhotoLibrary() = default;
    // Adds a copy of the image file at `path`; the copy's path. Throws PhotoLibraryError.
    virtual QCoro::Task<QString> addImage(QString path) = 0;
};

// Linux: copies into the XDG Pictures folder (or `folder`) under the file's own name, numbered
// " (1)", " (2)", ... when taken; nothing there is overwritten.
class PicturesFolderLibrary final : public PhotoLibrary {
public:
    explicit PicturesFolderLibrary(QString folder = {});
    QCoro::Task<QString> addImage(QString path) override;

private:
    QString _folder;
};

} // namespace zeltavo
