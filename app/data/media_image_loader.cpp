#include "data/media_image_loader.h"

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

} // namespace zeltavo
