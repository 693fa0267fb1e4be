#include "platform/photo_picker.h"

#include "platform/on_worker.h"

#include <QCoroSignal>
#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryFile>
#include <QUrl>

namespace zeltavo {

namespace {

// Forwards the dialog's accepted and rejected signals, which C++ knows only by name.
class DialogAnswer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
public slots:
    void accept() { emit answered(true); }
    void reject() { emit answered(false); }
signals:
    void answered(bool accepted);
};

QQuickWindow* appWindow() {
    if (auto* focused = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow()))
        return focused;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible())
            return quick;
    return nullptr;
}

QQmlEngine* engineOf(QQuickWindow* window) {
    for (QQuickItem* item : window->contentItem()->childItems())
        if (QQmlEngine* engine = qmlEngine(item))
            return engine;
    return nullptr;
}

} // namespace

std::optional<PickedPhoto> fitPhotoAsJpeg(const QString& source, int maxSide, int quality) {
    QImageReader reader(source);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    if (image.width() > maxSide || image.height() > maxSide)
        image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.hasAlphaChannel()) {
        // JPEG has no alpha: what was transparent becomes white, not black.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        image = flat;
    }
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/zeltavo-photo-XXXXXX.jpg"));
    file.setAutoRemove(false);
    if (!file.open())
        return std::nullopt;
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image)) {
        file.remove();
        return std::nullopt;
    }
    return PickedPhoto{file.fileName(), QStringLiteral("image/jpeg")};
}

QCoro::Task<std::optional<PickedPhoto>> DesktopPhotoPicker::pickImage(int maxSide, int quality) {
    QQuickWindow* window = appWindow();
    QQmlEngine* engine = window ? engineOf(window) : nullptr;
    if (!engine)
        co_return std::nullopt;
    QQmlComponent component(engine);
    component.setData(R"qml(import QtQuick.Dialogs
FileDialog { nameFilters: ["* (*.png *.jpg *.jpeg *.webp *.bmp *.gif *.heic)"] })qml",
                      QUrl());
    QPointer<QObject> dialog = component.create();
    if (!dialog)
        co_return std::nullopt;
    dialog->setProperty("parentWindow", QVariant::fromValue<QWindow*>(window));
    DialogAnswer answer;
    QObject::connect(dialog, SIGNAL(accepted()), &answer, SLOT(accept()));
    QObject::connect(dialog, SIGNAL(rejected()), &answer, SLOT(reject()));
    QMetaObject::invokeMethod(dialog, "open");
    const bool accepted = co_await qCoro(&answer, &DialogAnswer::answered);
    const QUrl chosen = accepted && dialog ? dialog->property("selectedFile").toUrl() : QUrl();
    if (dialog)
        dialog->deleteLater();
    if (!chosen.isLocalFile())
        co_return std::nullopt;
    const QString path = chosen.toLocalFile();
    auto fitting = onWorker([path, maxSide, quality] { return fitPhotoAsJpeg(path, maxSide, quality); });
    std::optional<PickedPhoto> photo = co_await std::move(fitting);
    co_return photo;
}

} // namespace zeltavo

#include "photo_picker.moc"
