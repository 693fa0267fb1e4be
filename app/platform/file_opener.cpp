#include "platform/file_opener.h"

#include "platform/error.h"
#include "platform/file_names.h"
#include "platform/on_worker.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace zeltavo {

namespace {

constexpr int maxNumberedNames = 1000;

// Copies `source` into `folder` under `base` + `ext`, or the first free numbered form of it.
// QFile::copy never overwrites, so a name taken meanwhile only moves on to the next number.
QString copyUnique(const QString& source, const QString& folder, const QString& base, const QString& ext) {
    if (!QDir().mkpath(folder))
        throw IoError(QStringLiteral("cannot create the download folder"));
    if (!QFileInfo(source).isFile())
        throw IoError(QStringLiteral("no file to save"));
    const QDir dir(folder);
    for (int n = 0; n < maxNumberedNames; ++n) {
        const QString name = n == 0 ? base + ext : QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(ext);
        const QString target = dir.filePath(name);
        if (QFileInfo::exists(target))
            continue;
        if (QFile::copy(source, target))
            return target;
        if (!QFileInfo::exists(target))
            throw IoError(QStringLiteral("cannot copy the file to the download folder"));
    }
    throw IoError(QStringLiteral("no free file name in the download folder"));
}

} // namespace

FileOpener::FileOpener(QString downloadDirectory, Launcher launch)
    : _downloadDirectory(std::move(downloadDirectory)), _launch(std::move(launch)) {
    if (_downloadDirectory.isEmpty())
        _downloadDirectory = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!_launch)
        _launch = [](const QUrl& file) { return QDesktopServices::openUrl(file); };
}

QCoro::Task<ReceivedFileOutcome> FileOpener::openReceived(QString localPath, QString displayName) const {
    const QString suffix = QFileInfo(localPath).suffix();
    if (isOpenableExtension(suffix)) {
        const bool opened = _launch(QUrl::fromLocalFile(localPath));
        co_return ReceivedFileOutcome{
            opened ? ReceivedFileOutcome::Kind::Opened : ReceivedFileOutcome::Kind::NoOpener, localPath};
    }
    const QString ext = suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
    // The name comes from another member's message: no separators, no extension of its own.
    QString base = sanitizeFileName(displayName, QString());
    const QString folder = _downloadDirectory;
    auto copying =
        onWorker([localPath, folder, base, ext] { return copyUnique(localPath, folder, base, ext); });
    const QString saved = co_await std::move(copying);
    co_return ReceivedFileOutcome{ReceivedFileOutcome::Kind::Saved, saved};
}

} // namespace zeltavo
