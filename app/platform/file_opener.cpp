/*
 * Settles a received file one of two ways, by the extension of its local path alone. Openable
 * types go to the launcher, whose answer picks Opened or NoOpener; others are copied to the
 * download folder on a worker and never reach the launcher.
 */
#include "platform/file_opener.h"

#include "platform/error.h"
#include "platform/file_names.h"
#include "platform/on_worker.h"
#include "platform/unique_copy.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace zeltavo {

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
    // suffix() drops the dot, so "sh" becomes ".sh" again; a path without an extension gets none.
    const QString ext = suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
    // The name comes from another member's message: no separators, no extension of its own.
    QString base = sanitizeFileName(displayName, QString());
    const QString folder = _downloadDirectory;
    // The lambda owns copies of the strings and doesn't touch this object, so the worker shares no
    // member with other threads.
    auto copying =
        onWorker([localPath, folder, base, ext] { return copyUnique(localPath, folder, base, ext); });
    const QString saved = co_await std::move(copying);
    co_return ReceivedFileOutcome{ReceivedFileOutcome::Kind::Saved, saved};
}

} // namespace zeltavo
