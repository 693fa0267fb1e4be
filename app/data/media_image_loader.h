#pragma once

#include "core/api/http_client.h"

#include <QImage>
#include <QString>
#include <QUrl>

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

} // namespace zeltavo
