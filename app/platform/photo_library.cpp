/*
 * Copies an image into a pictures folder on a worker, under a sanitised name, and returns the
 * saved path.
 */
#include "platform/photo_library.h"

#include "platform/file_names.h"
#include "platform/on_worker.h"
#include "platform/unique_copy.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace zeltavo {

PicturesFolderLibrary::PicturesFolderLibrary(QString folder) : _folder(std::move(folder)) {
    if (_folder.isEmpty())
        _folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

QCoro::Task<QString> PicturesFolderLibrary::addImage(QString path) {
    const QFileInfo info(path);
    // The name is split at its last dot: "trip.day1.jpg" gives ".jpg" here and "trip.day1" as the
    // base before sanitising.
    const QString ext = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
    const QString base = sanitizeFileName(info.completeBaseName(), QString());
    const QString folder = _folder;
    // IoError is translated inside the worker, and onWorker rethrows the PhotoLibraryError to the
    // awaiting coroutine.
    auto copying = onWorker([path, folder, base, ext] {
        try {
            return copyUnique(path, folder, base, ext);
        } catch (const IoError& e) {
            throw PhotoLibraryError(QString::fromUtf8(e.what()));
        }
    });
    const QString saved = co_await std::move(copying);
    co_return saved;
}

} // namespace zeltavo
