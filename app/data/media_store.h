#pragma once

#include "platform/error.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QMap>
#include <QPromise>
#include <QString>

#include <memory>
#include <optional>

namespace zeltavo {

class Directories;
class HttpClient;

// The media file is gone from the server and no presigned copy exists.
class MediaExpiredException : public Error {
public:
    MediaExpiredException() : Error(QStringLiteral("media expired")) {}
};

// load while the store is suspended: "media store suspended".
class MediaStoreSuspendedError : public Error {
public:
    MediaStoreSuspendedError() : Error(QStringLiteral("media store suspended")) {}
};

// A media reference that is not a path of the server's own upload form, or a display name that
// is not a plain file name.
class MediaArgumentError : public Error {
public:
    using Error::Error;
};

// The on-disk cache of room media, keyed by the server's media paths
// ("/uploads/<room id>/<file id>.<ext>"). One process-wide instance; it outlives sessions.
//
// Each file is downloaded at most once and then kept without revalidation until a clear.
// Concurrent loads of one path share one download. A 404 from the media host falls back to the
// presigned-download hook; nothing from there means MediaExpiredException. Downloads stream to
// "<file>.part" and puts copy to "<file>.put", each renamed into place only when whole.
//
// Only paths of the upload form are ever fetched: they come from other members' messages, and
// the bearer token (ApiClient::mediaHeadersFor) must go only to the API host's own media.
//
// All methods are called on the UI thread; copies and directory walks run on worker threads.
class MediaStore {
public:
    static MediaStore& instance();

    static bool isStorable(const QString& path);
    // "<room id>/<file id>.<ext>", or none when `path` is not storable.
    static std::optional<QString> relativePathFor(const QString& path);

    // Where the cache and the open folder live; the standard platform directories until set.
    // Forgets the remembered root.
    void setDirectories(std::shared_ptr<const Directories> directories);

    // The local cached file of `path`, downloading it when missing. Throws
    // MediaStoreSuspendedError, MediaArgumentError (not storable), MediaExpiredException, or
    // the error of the failed download or disk step.
    QCoro::Task<QString> load(QString path);
    // Whether `path` is storable and cached; never downloads.
    QCoro::Task<bool> hasLocal(QString path);
    // Caches a copy of `localFile` under `path` (after an upload). Never fails; does nothing
    // while suspended, for a path that is not storable, or when the file is cached already.
    QCoro::Task<> put(QString path, QString localFile);
    // Loads `path`, then copies it to the open folder under `displayName` (a plain file name,
    // as fileDisplayNameFor gives), replacing an older copy of that name. Only copies: whether
    // the copy may be handed to another application is isOpenableExtension's call.
    QCoro::Task<QString> materializeForOpen(QString path, QString displayName);
    // Bytes per room id; rooms without bytes are absent.
    QCoro::Task<QMap<QString, qint64>> usageByRoom();
    QCoro::Task<> clearRoom(QString roomId);
    // Deletes the whole cache and the open folder. With `suspend`, the store stays suspended
    // until resume().
    QCoro::Task<> clearAll(bool suspend = false);
    void resume();
    bool isSuspended() const;

private:
    MediaStore();

    QString rootDir();
    QString targetFile(const QString& path);
    QString openDir() const;
    QCoro::Task<QString> doLoad(QString path);
    // Runs doLoad for the in-flight entry of `path` and settles the promise its callers wait on.
    QCoro::Task<> settleLoad(QString path, std::shared_ptr<QPromise<QString>> promise);
    QCoro::Task<> drainInflight();

    struct Inflight {
        QFuture<QString> done;
    };

    std::shared_ptr<const Directories> _directories;
    std::unique_ptr<HttpClient> _http;
    std::optional<QString> _root;
    QHash<QString, Inflight> _inflight;
    // Suspended while any clear runs, and from a clear that asked for it until resume(): a clear
    // that ends never lifts a suspension that another one asked to keep.
    int _clearsRunning = 0;
    bool _held = false;
};

// "0B", "1023B", "2KB", "1.3MB", "1.0GB": powers of 1,024, halves rounded up.
QString formatBytes(qint64 bytes);
} // namespace zeltavo
