#pragma once

#include "core/api/http_client.h"

#include <QImage>
#include <QObject>
#include <QQmlParserStatus>
#include <QQuickImageProvider>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace zeltavo {

// What an image view fetches for a photo reference.
struct MediaImageRequest {
    QUrl url;
    HeaderList headers;
};

// The request for a photo reference (a media path or an absolute URL from the server or from
// another member): the URL Config::mediaUrl gives, carrying the media headers only where the
// media store sends them (ApiClient::mediaHeadersFor: the API host's own origin, https unless it
// is a development host). None for anything that is not an http(s) URL with a host.
// With `apiHostOnly`, none for a URL outside the API host's own origin as well: a picture in a
// member's message must not make every reader fetch an outside or local-network address.
std::optional<MediaImageRequest> mediaImageRequest(const QString& photoUrl, bool apiHostOnly = false);

// The process-wide loader behind the avatar, photo viewer and room-image views: fetches on the
// event loop without following redirects (they would carry the headers along), decodes on a
// worker, and keeps decoded images by URL in memory and the fetched bytes on disk (read back
// before any fetch). Concurrent loads of one URL share a fetch; a failed one is not remembered,
// so the next view tries again.
class MediaImageLoader {
public:
    using Done = std::function<void(std::optional<QString> key)>;

    static MediaImageLoader& instance();
    // The image provider that serves loaded images to QML as image://<providerId>/<key>.
    static inline const QString providerId = QStringLiteral("zmedia");

    // Calls `done` on the event loop with the key of the decoded image, or none when the
    // reference is refused, the fetch fails or the bytes are not a picture. A cached image
    // answers at once, before this returns.
    void load(const QString& photoUrl, Done done, bool apiHostOnly = false);
    // Any thread: the decoded image of `key`, null when unknown.
    QImage image(const QString& key) const;
    // Tests: forgets every image in memory.
    void clear();
    // Where fetched bytes are kept: the container names a folder of the app's own; empty: none.
    void setDiskCacheDirectory(const QString& directory);
    QString diskCacheDirectory() const;
    // Forgets every image, in memory and on disk (the account is deleted).
    QCoro::Task<> clearAll();

    struct State;

private:
    MediaImageLoader();
    State* _state;
};

// Serves the loader's images to QML; each engine that shows media images gets one.
class MediaImageProvider : public QQuickImageProvider {
public:
    MediaImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// A photo for an image view: set photoUrl, show `source` once status is Ready. The view keeps its
// fallback (a letter, a broken-image icon) while Loading and on Error.
class MediaImage : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString photoUrl READ photoUrl WRITE setPhotoUrl NOTIFY photoUrlChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY stateChanged)
    Q_PROPERTY(Status status READ status NOTIFY stateChanged)
    // Fetch only from the API host (pictures in members' messages).
    Q_PROPERTY(bool apiHostOnly READ apiHostOnly WRITE setApiHostOnly NOTIFY apiHostOnlyChanged)

public:
    enum Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    explicit MediaImage(QObject* parent = nullptr);

    QString photoUrl() const { return _photoUrl; }
    void setPhotoUrl(const QString& photoUrl);
    QUrl source() const { return _source; }
    bool apiHostOnly() const { return _apiHostOnly; }
    void setApiHostOnly(bool only);
    Status status() const { return _status; }

    // Gives the view's engine the image provider before any image of it asks for one.
    void classBegin() override;
    void componentComplete() override;

signals:
    void photoUrlChanged();
    void apiHostOnlyChanged();
    void stateChanged();

private:
    void start();
    void settle(Status status, QUrl source);
    void provideFor();

    QString _photoUrl;
    QUrl _source;
    Status _status = Null;
    bool _apiHostOnly = false;
    bool _initialising = false;
    // Loads answer in order of asking; an answer for an earlier photoUrl is dropped.
    int _generation = 0;
};

} // namespace zeltavo
