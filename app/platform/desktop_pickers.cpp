#include "platform/desktop_pickers.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QWindow>

#include <memory>

namespace zeltavo {

namespace {

// One dialog at a time, on an engine of its own so the app's QML is not involved.
QCoro::Task<QStringList> runDialog(bool images, bool several) {
    static QQmlEngine* engine = new QQmlEngine(qApp);
    QQmlComponent component(engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Dialogs
        FileDialog {
            property bool done: false
            signal finished()
            onAccepted: { done = true; finished() }
            onRejected: finished()
        }
    )",
                      QUrl(QStringLiteral("memory:/Picker.qml")));
    QPointer<QObject> dialog = component.create();
    if (!dialog)
        co_return QStringList();
    dialog->setProperty("fileMode", several ? 2 : 0); // OpenFiles : OpenFile
    if (images)
        dialog->setProperty("nameFilters", QStringList{QStringLiteral(
                                               "Images (*.jpg *.jpeg *.png *.gif *.webp *.heic *.heif)")});
    if (QWindow* parent = QGuiApplication::focusWindow())
        dialog->setProperty("parentWindow", QVariant::fromValue(parent));
    // The dialog's end destroys a relay object, whose signal a coroutine can await.
    auto* relay = new QObject();
    QObject::connect(dialog, SIGNAL(finished()), relay, SLOT(deleteLater()));
    QObject::connect(dialog, &QObject::destroyed, relay, &QObject::deleteLater);
    auto closing = qCoro(relay, &QObject::destroyed);
    QMetaObject::invokeMethod(dialog, "open");
    co_await std::move(closing);
    QStringList paths;
    if (dialog && dialog->property("done").toBool()) {
        for (const QUrl& url : dialog->property("selectedFiles").value<QList<QUrl>>())
            if (url.isLocalFile())
                paths.append(url.toLocalFile());
    }
    if (dialog)
        dialog->deleteLater();
    co_return paths;
}

} // namespace

QCoro::Task<QStringList> DesktopImagePicker::pickImages(int limit, int) {
    auto running = runDialog(true, limit > 1);
    QStringList paths = co_await std::move(running);
    co_return paths;
}

QCoro::Task<std::optional<QString>> DesktopFilePicker::pickFile() {
    auto running = runDialog(false, false);
    const QStringList paths = co_await std::move(running);
    if (paths.isEmpty())
        co_return std::nullopt;
    co_return paths.first();
}

} // namespace zeltavo
