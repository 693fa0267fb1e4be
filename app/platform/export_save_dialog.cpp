/*
 * Asks for a save place through the app's file dialog, then copies the staged file there on a
 * worker, so the event loop keeps running during a large export. The copy goes through QSaveFile,
 * which touches the target only at commit.
 */
#include "platform/export_save_dialog.h"

#include "platform/error.h"
#include "platform/file_dialog.h"
#include "platform/on_worker.h"

#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace zeltavo {

void copyFileAtomically(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        throw IoError(QStringLiteral("export file not readable"));
    // QSaveFile writes to a temporary file; a throw before commit destroys it uncommitted and the
    // old target stays.
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        throw IoError(QStringLiteral("save target not writable"));
    // Pieces of 1 MiB bound the memory used: a 2.5 MiB export takes three reads.
    constexpr qint64 chunk = qint64(1) << 20;
    while (!source.atEnd()) {
        const QByteArray bytes = source.read(chunk);
        // An empty read alone may just be the end of the file, so the error state decides.
        if (bytes.isEmpty() && source.error() != QFileDevice::NoError)
            throw IoError(QStringLiteral("export file not readable"));
        if (target.write(bytes) != bytes.size())
            throw IoError(QStringLiteral("save target not writable"));
    }
    if (!target.commit())
        throw IoError(QStringLiteral("save target not written"));
}

QCoro::Task<bool> DesktopExportSaveDialog::save(QString stagedPath, QString proposedName) {
    FileDialogRequest request;
    request.mode = FileDialogMode::SaveFile;
    request.nameFilters = {QStringLiteral("*.zip")};
    request.currentFolder =
        startFolder({QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)});
    request.fileName = proposedName;
    auto asking = runFileDialog(std::move(request));
    const std::optional<QStringList> chosen = co_await std::move(asking);
    if (!chosen || chosen->isEmpty())
        co_return false;
    auto copying = onWorker([stagedPath, target = chosen->first()] {
        copyFileAtomically(stagedPath, target);
        return true;
    });
    co_await std::move(copying);
    co_return true;
}

} // namespace zeltavo
