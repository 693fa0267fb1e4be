#include "platform/file_dialog.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QWindow>

namespace zeltavo {

namespace {

const char* modeName(FileDialogMode mode) {
    switch (mode) {
    case FileDialogMode::OpenFiles:
        return "OpenFiles";
    case FileDialogMode::SaveFile:
        return "SaveFile";
    case FileDialogMode::OpenFile:
        break;
    }
    return "OpenFile";
}

QWindow* appWindow() {
    if (QWindow* focused = QGuiApplication::focusWindow())
        return focused;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible())
            return window;
    return nullptr;
}

} // namespace

QCoro::Task<std::optional<QStringList>> runFileDialog(FileDialogRequest request) {
    static QQmlEngine* engine = new QQmlEngine(qApp);
    QQmlComponent component(engine);
    // The mode by name: the enum's numbers are the dialog's own business.
    component.setData(QByteArrayLiteral(R"qml(
        import QtQuick
        import QtQuick.Dialogs
        FileDialog {
            property bool done: false
            signal finished()
            fileMode: FileDialog.)qml") +
                          modeName(request.mode) + QByteArrayLiteral(R"qml(
            onAccepted: { done = true; finished() }
            onRejected: finished()
        }
    )qml"),
                      QUrl(QStringLiteral("memory:/FileDialog.qml")));
    QPointer<QObject> dialog = component.create();
    if (!dialog)
        co_return std::nullopt;
    if (!request.nameFilters.isEmpty())
        dialog->setProperty("nameFilters", request.nameFilters);
    if (!request.currentFolder.isEmpty())
        dialog->setProperty("currentFolder", request.currentFolder);
    if (!request.selectedFile.isEmpty())
        dialog->setProperty("selectedFile", request.selectedFile);
    if (QWindow* parent = appWindow())
        dialog->setProperty("parentWindow", QVariant::fromValue(parent));
    // The dialog's end destroys a relay object, whose signal a coroutine can await.
    auto* relay = new QObject();
    QObject::connect(dialog, SIGNAL(finished()), relay, SLOT(deleteLater()));
    QObject::connect(dialog, &QObject::destroyed, relay, &QObject::deleteLater);
    auto closing = qCoro(relay, &QObject::destroyed);
    QMetaObject::invokeMethod(dialog, "open");
    co_await std::move(closing);
    if (!dialog || !dialog->property("done").toBool()) {
        if (dialog)
            dialog->deleteLater();
        co_return std::nullopt;
    }
    QList<QUrl> chosen;
    if (request.mode != FileDialogMode::SaveFile)
        chosen = dialog->property("selectedFiles").value<QList<QUrl>>();
    if (chosen.isEmpty())
        chosen.append(dialog->property("selectedFile").toUrl());
    dialog->deleteLater();
    QStringList paths;
    for (const QUrl& url : chosen)
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    co_return paths;
}

} // namespace zeltavo
