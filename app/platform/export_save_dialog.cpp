#include "platform/export_save_dialog.h"

#include "platform/error.h"
#include "platform/on_worker.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QWindow>

namespace zeltavo {

void copyFileAtomically(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        throw IoError(QStringLiteral("export file not readable"));
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        throw IoError(QStringLiteral("save target not writable"));
    constexpr qint64 chunk = qint64(1) << 20;
    while (!source.atEnd()) {
        const QByteArray bytes = source.read(chunk);
        if (bytes.isEmpty() && source.error() != QFileDevice::NoError)
            throw IoError(QStringLiteral("export file not readable"));
        if (target.write(bytes) != bytes.size())
            throw IoError(QStringLiteral("save target not writable"));
    }
    if (!target.commit())
        throw IoError(QStringLiteral("save target not written"));
}

QCoro::Task<bool> DesktopExportSaveDialog::save(QString stagedPath, QString proposedName) {
    // An engine of its own, so the app's QML is not involved.
    static QQmlEngine* engine = new QQmlEngine(qApp);
    QQmlComponent component(engine);
    component.setData(R"qml(
        import QtQuick
        import QtQuick.Dialogs
        FileDialog {
            property bool done: false
            signal finished()
            fileMode: FileDialog.SaveFile
            nameFilters: ["ZIP (*.zip)"]
            onAccepted: { done = true; finished() }
            onRejected: finished()
        }
    )qml",
                      QUrl(QStringLiteral("memory:/ExportSave.qml")));
    QPointer<QObject> dialog = component.create();
    if (!dialog)
        throw IoError(QStringLiteral("no save dialog"));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder));
    dialog->setProperty("selectedFile", QUrl::fromLocalFile(QDir(folder).filePath(proposedName)));
    if (QWindow* parent = QGuiApplication::focusWindow())
        dialog->setProperty("parentWindow", QVariant::fromValue(parent));
    // The dialog's end destroys a relay object, whose signal a coroutine can await.
    auto* relay = new QObject();
    QObject::connect(dialog, SIGNAL(finished()), relay, SLOT(deleteLater()));
    QObject::connect(dialog, &QObject::destroyed, relay, &QObject::deleteLater);
    auto closing = qCoro(relay, &QObject::destroyed);
    QMetaObject::invokeMethod(dialog, "open");
    co_await std::move(closing);
    const QUrl chosen =
        dialog && dialog->property("done").toBool() ? dialog->property("selectedFile").toUrl() : QUrl();
    if (dialog)
        dialog->deleteLater();
    if (!chosen.isLocalFile())
        co_return false;
    const QString target = chosen.toLocalFile();
    auto copying = onWorker([stagedPath, target] {
        copyFileAtomically(stagedPath, target);
        return true;
    });
    co_await std::move(copying);
    co_return true;
}

} // namespace zeltavo
