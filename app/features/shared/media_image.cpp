#include "features/shared/media_image.h"

#include "core/api/api_client.h"
#include "core/config.h"
#include "platform/error.h"
#include "platform/on_worker.h"

#include <QBuffer>
#include <QCache>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQmlEngine>
#include <QSaveFile>

#include <algorithm>
#include <memory>

namespace zeltavo {

namespace {

// Decoded images kept in memory, by cost in kilobytes.
constexpr int cacheKilobytes = 64 * 1024;
// The longest edge a decoded image keeps.
constexpr int maxEdge = 2048;

QString keyOf(const QUrl& url) {
    return QString::fromLatin1(QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha256).toHex());
}

} // namespace

std::optional<MediaImageRequest> mediaImageRequest(const QString& photoUrl, bool apiHostOnly) {
    if (photoUrl.isEmpty())
        return std::nullopt;
    auto web = [](const QUrl& url) {
        const QString scheme = url.scheme().toLower();
        return scheme == QLatin1String("https") || scheme == QLatin1String("http");
    };
    // A media path goes to the API host; anything else must be a web URL of its own, never a
    // file, a resource of the app or a path glued onto the host.
    if (!photoUrl.startsWith(u'/') && !web(QUrl(photoUrl)))
        return std::nullopt;
    const QString text = Config::mediaUrl(photoUrl);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !web(url))
        return std::nullopt;
    // Judged on the very URL that is fetched.
    if (apiHostOnly && !sameOrigin(url, QUrl(Config::apiBase())))
        return std::nullopt;
    return MediaImageRequest{url, ApiClient::mediaHeadersFor(url.toString(QUrl::FullyEncoded))};
}

struct MediaImageLoader::State {
    mutable QMutex mutex; // the provider reads `images` from the QML image thread
    QCache<QString, QImage> images{cacheKilobytes};
    QHash<QString, QList<Done>> waiting;
    HttpClient http{HttpClient::Options{}};
    QString diskDir; // none until the container names one
};

MediaImageLoader::MediaImageLoader() : _state(new State) {}

MediaImageLoader& MediaImageLoader::instance() {
    static MediaImageLoader* loader = new MediaImageLoader; // lives as long as the process
    return *loader;
}

QImage MediaImageLoader::image(const QString& key) const {
    const QMutexLocker lock(&_state->mutex);
    const QImage* found = _state->images.object(key);
    return found ? *found : QImage();
}

void MediaImageLoader::clear() {
    const QMutexLocker lock(&_state->mutex);
    _state->images.clear();
}

void MediaImageLoader::setDiskCacheDirectory(const QString& directory) {
    _state->diskDir = directory;
}

QString MediaImageLoader::diskCacheDirectory() const {
    return _state->diskDir;
}

QCoro::Task<> MediaImageLoader::clearAll() {
    clear();
    const QString dir = _state->diskDir;
    if (dir.isEmpty())
        co_return;
    auto removing = onWorker([dir] { return QDir(dir).removeRecursively(); });
    const bool removed = co_await std::move(removing);
    if (!removed)
        throw IoError(QStringLiteral("cannot delete the kept pictures"));
}

namespace {

// The kept bytes of `key`, empty when none.
QByteArray readKept(const QString& dir, const QString& key) {
    if (dir.isEmpty())
        return {};
    QFile file(QDir(dir).filePath(key));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Written whole or not at all: a reader never sees half a picture.
void keep(const QString& dir, const QString& key, const QByteArray& bytes) {
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return;
    QSaveFile file(QDir(dir).filePath(key));
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        file.commit();
}

QImage decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Views never show more than this; a camera photo would fill the cache on its own.
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > maxEdge)
        reader.setScaledSize(size.scaled(maxEdge, maxEdge, Qt::KeepAspectRatio));
    return reader.read();
}

QCoro::Task<QImage> fetchImage(HttpClient& http, MediaImageRequest request, QString diskDir, QString key) {
    auto reading = onWorker([diskDir, key] {
        const QByteArray kept = readKept(diskDir, key);
        return kept.isEmpty() ? QImage() : decode(kept);
    });
    const QImage fromDisk = co_await std::move(reading);
    if (!fromDisk.isNull())
        co_return fromDisk;
    HttpRequest get = HttpRequest::get(request.url.toString(QUrl::FullyEncoded));
    get.absolute = true;
    get.wantBytes = true;
    get.headers = std::move(request.headers);
    auto sending = http.send(std::move(get));
    const HttpResponse response = co_await std::move(sending);
    const QByteArray bytes = response.body;
    auto decoding = onWorker([bytes, diskDir, key] {
        QImage image = decode(bytes);
        if (!image.isNull())
            keep(diskDir, key, bytes);
        return image;
    });
    QImage image = co_await std::move(decoding);
    co_return image;
}

QCoro::Task<> runLoad(MediaImageLoader::State* state, QString key, MediaImageRequest request);

} // namespace

void MediaImageLoader::load(const QString& photoUrl, Done done, bool apiHostOnly) {
    const std::optional<MediaImageRequest> request = mediaImageRequest(photoUrl, apiHostOnly);
    if (!request) {
        done(std::nullopt);
        return;
    }
    const QString key = keyOf(request->url);
    {
        const QMutexLocker lock(&_state->mutex);
        if (_state->images.contains(key)) {
            done(key);
            return;
        }
    }
    auto& waiters = _state->waiting[key];
    waiters.append(std::move(done));
    if (waiters.size() > 1)
        return; // a fetch of this URL is already running
    auto loading = runLoad(_state, key, *request);
    Q_UNUSED(loading);
}

namespace {

QCoro::Task<> runLoad(MediaImageLoader::State* state, QString key, MediaImageRequest request) {
    QImage image;
    try {
        auto fetching = fetchImage(state->http, std::move(request), state->diskDir, key);
        image = co_await std::move(fetching);
    } catch (const std::exception&) {
        image = QImage(); // shown as the view's fallback; nothing is reported
    }
    if (!image.isNull()) {
        const QMutexLocker lock(&state->mutex);
        const int cost = int(std::max<qsizetype>(1, image.sizeInBytes() / 1024));
        state->images.insert(key, new QImage(image), cost);
    }
    const QList<MediaImageLoader::Done> waiters = state->waiting.take(key);
    const std::optional<QString> result = image.isNull() ? std::nullopt : std::optional<QString>(key);
    for (const auto& done : waiters)
        done(result);
}

} // namespace

MediaImageProvider::MediaImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

namespace {

// The picture scaled to cover `target` (centred crop), its corners rounded by `fraction` of the
// shorter edge; the corners outside are transparent.
QImage roundedCover(const QImage& image, const QSize& target, double fraction) {
    const QImage scaled = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect crop(QPoint((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2),
                     target);
    QImage out(target, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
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
    QQmlEngine* engine = qmlEngine(this);
    if (engine && !engine->imageProvider(MediaImageLoader::providerId))
        engine->addImageProvider(MediaImageLoader::providerId, new MediaImageProvider);
}

void MediaImage::start() {
    if (_initialising)
        return;
    const int generation = ++_generation;
    if (_photoUrl.isEmpty()) {
        settle(Null, {});
        return;
    }
    settle(Loading, {});
    const QPointer<MediaImage> self(this);
    MediaImageLoader::instance().load(
        _photoUrl,
        [self, generation](std::optional<QString> key) {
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
