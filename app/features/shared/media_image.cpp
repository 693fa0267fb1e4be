#include "features/shared/media_image.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>

#include <algorithm>

namespace zeltavo {

MediaImageProvider::MediaImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

namespace {

// The picture scaled to cover `target` (centred crop), its corners rounded by `fraction` of the
// shorter edge; the corners outside are transparent.
QImage roundedCover(const QImage& image, const QSize& target, double fraction) {
    // The scaled picture covers the target on both axes and the excess is cut evenly. A 400x200
    // picture for a 100x100 target becomes 200x100, and the crop starts at x = 50, y = 0.
    const QImage scaled = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect crop(QPoint((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2),
                     target);
    QImage out(target, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The fraction comes from the id, so it is clamped: 0.5 on a 100x60 target gives radius 30,
    // which already rounds the short sides fully.
    const double radius = std::clamp(fraction, 0.0, 0.5) * std::min(target.width(), target.height());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(target)), radius, radius);
    painter.setClipPath(shape);
    painter.drawImage(QPoint(0, 0), scaled, crop);
    return out;
}

} // namespace

QImage MediaImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // "<key>": the picture, fit inside the requested size; "<key>/rounded/<fraction>": cover
    // the requested size with rounded corners.
    const QStringList parts = id.split(u'/');
    QImage image = MediaImageLoader::instance().image(parts.value(0));
    const bool sized = requestedSize.width() > 0 && requestedSize.height() > 0;
    // Unless both dimensions are given, the picture keeps its own size and the rounded form has no
    // effect.
    if (!image.isNull() && sized) {
        if (parts.size() == 3 && parts[1] == QLatin1String("rounded"))
            image = roundedCover(image, requestedSize, parts[2].toDouble());
        else
            image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (size)
        *size = image.size();
    return image;
}

MediaImage::MediaImage(QObject* parent) : QObject(parent) {}

void MediaImage::setPhotoUrl(const QString& photoUrl) {
    if (photoUrl == _photoUrl)
        return;
    _photoUrl = photoUrl;
    emit photoUrlChanged();
    start();
}

void MediaImage::setApiHostOnly(bool only) {
    if (only == _apiHostOnly)
        return;
    _apiHostOnly = only;
    emit apiHostOnlyChanged();
    // The fetch rule is part of the request, so a photo already set is asked for again under the
    // new rule.
    if (!_photoUrl.isEmpty())
        start();
}

void MediaImage::classBegin() {
    _initialising = true;
    provideFor();
}

// The first load waits for every property QML sets, so no fetch goes out before apiHostOnly.
void MediaImage::componentComplete() {
    provideFor();
    _initialising = false;
    if (!_photoUrl.isEmpty())
        start();
}

void MediaImage::provideFor() {
    // An object made outside QML has no engine and gets no provider. The engine owns the provider
    // it is given, and the check keeps a second call from adding another.
    QQmlEngine* engine = qmlEngine(this);
    if (engine && !engine->imageProvider(MediaImageLoader::providerId))
        engine->addImageProvider(MediaImageLoader::providerId, new MediaImageProvider);
}

void MediaImage::start() {
    if (_initialising)
        return;
    // Counted up even for an empty address, so that an answer still under way for the previous
    // photo cannot bring it back.
    const int generation = ++_generation;
    if (_photoUrl.isEmpty()) {
        settle(Null, {});
        return;
    }
    // Clears the old source at once, so the previous photo is not shown as the new one's.
    settle(Loading, {});
    const QPointer<MediaImage> self(this);
    MediaImageLoader::instance().load(
        _photoUrl,
        [self, generation](std::optional<QString> key) {
            // The view may be gone, or may have asked again, by the time the answer comes. If two
            // loads start as generations 1 and 2, the answer for 1 is dropped here.
            if (!self || self->_generation != generation)
                return;
            if (key)
                self->settle(Ready,
                             QUrl(QStringLiteral("image://%1/%2").arg(MediaImageLoader::providerId, *key)));
            else
                self->settle(Error, {});
        },
        _apiHostOnly);
}

void MediaImage::settle(Status status, QUrl source) {
    if (status == _status && source == _source)
        return;
    _status = status;
    _source = std::move(source);
    emit stateChanged();
}

} // namespace zeltavo
