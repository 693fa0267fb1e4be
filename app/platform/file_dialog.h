#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace zeltavo {

enum class FileDialogMode { OpenFile, OpenFiles, SaveFile };

struct FileDialogRequest {
    FileDialogMode mode = FileDialogMode::OpenFile;
    QStringList nameFilters; // globs ("*.png"); every file when empty
    QUrl currentFolder;      // the home folder when empty or gone
    QString fileName;        // the name proposed for saving
};

// What a path typed into the dialog's field stands for: relative to the folder shown, "~" for
// the home folder. A folder to go into, or the file chosen (for saving: one that may not exist
// yet, in an existing folder); none when it is neither.
struct TypedPath {
    enum class Kind { none, folder, file };
    Kind kind = Kind::none;
    QString path;
};
TypedPath resolveTypedPath(const QString& typed, const QString& folder, FileDialogMode mode);

// The folder a dialog starts in: the first of `candidates` that exists, else the home folder.
QUrl startFolder(const QStringList& candidates);

// One request as the app's file dialog (the root view's "appFileDialog") sees it, and its
// answer. The dialog reads the request's properties, asks `resolve` about what was typed and
// ends with `accept` or `cancel`; only the first answer counts.
class FileDialogSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool saving READ saving CONSTANT)
    Q_PROPERTY(bool several READ several CONSTANT)
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)
    Q_PROPERTY(QUrl folder READ folder CONSTANT)
    Q_PROPERTY(QString fileName READ fileName CONSTANT)

public:
    explicit FileDialogSession(FileDialogRequest request, QObject* parent = nullptr);

    bool saving() const { return _request.mode == FileDialogMode::SaveFile; }
    bool several() const { return _request.mode == FileDialogMode::OpenFiles; }
    QStringList nameFilters() const { return _request.nameFilters; }
    QUrl folder() const;
    QString fileName() const { return _request.fileName; }

    // {"kind": "folder" | "file" | "none", "path": local path, "url": its URL}
    Q_INVOKABLE QVariantMap resolve(const QString& typed, const QUrl& folder) const;
    // The folder above `folder`; empty at the top.
    Q_INVOKABLE QUrl parentOf(const QUrl& folder) const;
    // A file's size as the app writes sizes.
    Q_INVOKABLE QString sizeText(qint64 bytes) const;
    Q_INVOKABLE void accept(const QStringList& paths);
    Q_INVOKABLE void cancel();

    bool answered() const { return _answered; }
    // The chosen files; none when cancelled.
    const std::optional<QStringList>& chosen() const { return _chosen; }

signals:
    void finished();

private:
    FileDialogRequest _request;
    bool _answered = false;
    std::optional<QStringList> _chosen;
};

// Shows the app's file dialog, made on first use in the app's own scene (its engine, its window
// and its theme) by the root view's "appFileDialogHost", and waits for its answer. The local files chosen;
// none when the user cancelled, when no app window shows the dialog, or while it is busy with another
// request.
QCoro::Task<std::optional<QStringList>> runFileDialog(FileDialogRequest request);

} // namespace zeltavo
