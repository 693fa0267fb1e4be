/*
 * Connects coroutine callers to the file dialog that lives in the QML scene. runFileDialog finds
 * the dialog's host in a window, passes it a FileDialogSession through its "run" method and waits
 * for the session's finished signal. Meanwhile the dialog calls back into the session, which
 * resolves typed text and takes the answer. A failed start, a cancel and the host's destruction
 * all end as none.
 */
#include "platform/file_dialog.h"

#include "data/media_store.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace zeltavo {

namespace {

// The root view's holder of the dialog, which makes it on the first request.
const QString dialogName = QStringLiteral("appFileDialogHost");

QObject* dialogIn(QQuickWindow* window) {
    QQuickItem* content = window->contentItem();
    if (!content)
        return nullptr;
    // findChild follows QObject parents, which may differ from the visual item tree; the loop
    // below therefore walks the child items and searches under each.
    if (auto* found = content->findChild<QObject*>(dialogName))
        return found;
    // The root view of a QQuickView is the content item's child only as an item.
    for (QQuickItem* item : content->childItems()) {
        if (item->objectName() == dialogName)
            return item;
        if (auto* found = item->findChild<QObject*>(dialogName))
            return found;
    }
    return nullptr;
}

// The dialog of the window the user works in: the focused one, else any shown.
QObject* appDialog() {
    // Order matters, as the first window with a host wins. The focused window may be listed twice,
    // which only repeats a failed search.
    QList<QQuickWindow*> windows;
    if (auto* focused = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow()))
        windows.append(focused);
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible())
            windows.append(quick);
    for (QQuickWindow* window : windows)
        if (QObject* dialog = dialogIn(window))
            return dialog;
    return nullptr;
}

QString kindName(TypedPath::Kind kind) {
    switch (kind) {
    case TypedPath::Kind::folder:
        return QStringLiteral("folder");
    case TypedPath::Kind::file:
        return QStringLiteral("file");
    case TypedPath::Kind::none:
        break;
    }
    return QStringLiteral("none");
}

} // namespace

TypedPath resolveTypedPath(const QString& typed, const QString& folder, FileDialogMode mode) {
    QString text = typed.trimmed();
    if (text.isEmpty())
        return {};
    // A URL without a local path leaves the text empty, which the second empty check turns into
    // none.
    if (text.startsWith(QLatin1String("file:")))
        text = QUrl(text).toLocalFile();
    // mid(1) drops only the tilde: with the home folder /home/u, "~/a.png" becomes /home/u/a.png.
    // "~bob" does not match and is read as a relative name.
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
        text = QDir::homePath() + text.mid(1);
    if (text.isEmpty())
        return {};
    // Typing "../a.png" in /home/u/docs gives /home/u/a.png. cleanPath also drops a trailing
    // slash, so the save branch looks for that in `text`.
    const QString path = QDir::cleanPath(QDir::isAbsolutePath(text) ? text : QDir(folder).filePath(text));
    const QFileInfo info(path);
    if (info.isDir())
        return {TypedPath::Kind::folder, path};
    // For opening, the file must already exist and be readable; only saving goes on to accept a
    // new name.
    if (mode != FileDialogMode::SaveFile) {
        if (info.isFile() && info.isReadable())
            return {TypedPath::Kind::file, path};
        return {};
    }
    // A name to save under: in a folder that exists, and not a folder itself.
    if (text.endsWith(QLatin1Char('/')) || (info.exists() && !info.isFile()))
        return {};
    // absolutePath is the parent folder here: "new/a.zip" gives none while "new" does not exist.
    if (!QFileInfo(info.absolutePath()).isDir())
        return {};
    return {TypedPath::Kind::file, path};
}

QUrl startFolder(const QStringList& candidates) {
    for (const QString& folder : candidates)
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return QUrl::fromLocalFile(folder);
    return QUrl::fromLocalFile(QDir::homePath());
}

FileDialogSession::FileDialogSession(FileDialogRequest request, QObject* parent)
    : QObject(parent), _request(std::move(request)) {}

QUrl FileDialogSession::folder() const {
    // A URL that is not local becomes an empty candidate, which startFolder skips in favour of
    // home.
    const QUrl& wanted = _request.currentFolder;
    return startFolder({wanted.isLocalFile() ? wanted.toLocalFile() : QString()});
}

QVariantMap FileDialogSession::resolve(const QString& typed, const QUrl& folder) const {
    const TypedPath found = resolveTypedPath(
        typed, folder.isLocalFile() ? folder.toLocalFile() : QDir::homePath(), _request.mode);
    QVariantMap out;
    out.insert(QStringLiteral("kind"), kindName(found.kind));
    out.insert(QStringLiteral("path"), found.path);
    out.insert(QStringLiteral("url"), found.path.isEmpty() ? QUrl() : QUrl::fromLocalFile(found.path));
    return out;
}

QUrl FileDialogSession::parentOf(const QUrl& folder) const {
    if (!folder.isLocalFile())
        return {};
    QDir dir(folder.toLocalFile());
    if (!dir.cdUp())
        return {};
    return QUrl::fromLocalFile(dir.absolutePath());
}

QString FileDialogSession::sizeText(qint64 bytes) const {
    return formatBytes(bytes);
}

void FileDialogSession::accept(const QStringList& paths) {
    if (_answered)
        return;
    // Set before finished goes out, so that an accept or cancel arriving during or after the
    // signal changes nothing.
    _answered = true;
    _chosen = paths;
    emit finished();
}

void FileDialogSession::cancel() {
    if (_answered)
        return;
    _answered = true;
    _chosen.reset();
    emit finished();
}

QCoro::Task<std::optional<QStringList>> runFileDialog(FileDialogRequest request) {
    const QPointer<QObject> dialog = appDialog();
    if (!dialog)
        co_return std::nullopt;
    const auto session = std::make_shared<FileDialogSession>(std::move(request));
    // The shared_ptr alone may delete the session; without this the QML engine could claim the
    // parentless object for its garbage collector.
    QQmlEngine::setObjectOwnership(session.get(), QQmlEngine::CppOwnership);
    // The window going down takes the dialog with it: that is a cancel.
    QObject::connect(dialog, &QObject::destroyed, session.get(), &FileDialogSession::cancel);
    auto finishing = qCoro(session.get(), &FileDialogSession::finished);
    QVariant started;
    QMetaObject::invokeMethod(dialog, "run", Q_RETURN_ARG(QVariant, started),
                              Q_ARG(QVariant, QVariant::fromValue<QObject*>(session.get())));
    // `started` stays invalid, and so reads as false, when the call itself fails; a dialog that
    // refuses the request returns false.
    if (!started.toBool())
        co_return std::nullopt;
    // When the dialog answers inside "run", finished has already been emitted and there is nothing
    // left to wait for.
    if (!session->answered())
        co_await std::move(finishing);
    // An accepted empty list counts as a cancel, so callers get either none or at least one path.
    std::optional<QStringList> chosen = session->chosen();
    if (chosen && chosen->isEmpty())
        chosen.reset();
    co_return chosen;
}

} // namespace zeltavo
