#include "data/media_store.h"

#include "core/api/api_client.h"
#include "core/api/http_client.h"
#include "core/config.h"
#include "platform/directories.h"
#include "platform/on_worker.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace zeltavo {

namespace {

namespace fs = std::filesystem;

constexpr auto kConnectTimeout = std::chrono::seconds(15);
constexpr auto kReceiveTimeout = std::chrono::seconds(60);
constexpr auto kDrainLimit = std::chrono::seconds(2);

// Case-sensitive and anchored at both ends of the whole text ("$" would let a final line feed in).
const QRegularExpression& urlPattern() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(/uploads/([0-9a-f\-]{36})/([0-9a-f\-]{36}\.[a-z0-9]{2,5}))")));
    return pattern;
}

const QRegularExpression& roomIdPattern() {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral(R"([0-9a-f\-]{36})")));
    return pattern;
}

fs::path toPath(const QString& path) {
    return fs::path(path.toStdU16String());
}

// Unlike QFile::rename, replaces a file already there: a put and a load of one path may both
// finish, and whichever comes last wins with a whole file.
bool replaceFile(const QString& from, const QString& to) {
    std::error_code error;
    fs::rename(toPath(from), toPath(to), error);
    return !error;
}

bool removeTree(const QString& path) {
    QDir dir(path);
    return !dir.exists() || dir.removeRecursively();
}

QCoro::Task<> fetchTo(HttpClient& http, QString url, HeaderList headers, QString file) {
    HttpRequest request = HttpRequest::get(std::move(url));
    request.absolute = true;
    request.wantBytes = true;
    request.headers = std::move(headers);
    request.downloadTo = std::move(file);
    auto sending = http.send(std::move(request));
    co_await std::move(sending);
}

// A name that stays one entry of the folder it is joined to.
bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0));
}

// Sums the plain files directly in each room folder of `root`; sub-folders are not counted.
QMap<QString, qint64> measure(const QString& root) {
    QMap<QString, qint64> usage;
    std::error_code error;
    auto fail = [&] {
        throw IoError(QStringLiteral("cannot measure the media cache: %1")
                          .arg(QString::fromStdString(error.message())));
    };
    for (fs::directory_iterator room(toPath(root), error), end; !error && room != end;
         room.increment(error)) {
        const fs::file_status status = room->symlink_status(error);
        if (error)
            fail();
        if (!fs::is_directory(status))
            continue;
        qint64 bytes = 0;
        for (fs::directory_iterator file(room->path(), error); !error && file != end; file.increment(error)) {
            const fs::file_status fileStatus = file->symlink_status(error);
            if (error)
                fail();
            if (!fs::is_regular_file(fileStatus))
                continue;
            const std::uintmax_t size = file->file_size(error);
            if (error)
                fail();
            bytes += qint64(size);
        }
        if (error)
            fail();
        if (bytes > 0)
            usage.insert(QString::fromStdU16String(room->path().filename().u16string()), bytes);
    }
    if (error)
        fail();
    return usage;
}

// n / unit rounded to tenths, halves up, without overflow.
QString tenthsOf(qint64 n, qint64 unit) {
    const qint64 tenths = n / unit * 10 + (n % unit * 10 + unit / 2) / unit;
    return QString::number(tenths / 10) + u'.' + QString::number(tenths % 10);
}

} // namespace

// --- The store ---

MediaStore& MediaStore::instance() {
    // Never destroyed: a download finishing during shutdown must not find it gone, and its Qt
    // objects must not outlive the application object in static destruction.
    static MediaStore* const store = new MediaStore();
    return *store;
}

MediaStore::MediaStore() : _directories(std::make_shared<StandardDirectories>()) {
    HttpClient::Options options;
    options.connectTimeout = kConnectTimeout;
    options.receiveTimeout = kReceiveTimeout;
    _http = std::make_unique<HttpClient>(std::move(options));
}

bool MediaStore::isStorable(const QString& path) {
    return urlPattern().match(path).hasMatch();
}

std::optional<QString> MediaStore::relativePathFor(const QString& path) {
    const QRegularExpressionMatch match = urlPattern().match(path);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1) + u'/' + match.captured(2);
}

void MediaStore::setDirectories(std::shared_ptr<const Directories> directories) {
    _directories = directories ? std::move(directories) : std::make_shared<StandardDirectories>();
    _root.reset();
}

bool MediaStore::isSuspended() const {
    return _clearsRunning > 0 || _held;
}

void MediaStore::resume() {
    _held = false;
}

QString MediaStore::rootDir() {
    if (!_root) {
        const QString root = _directories->applicationSupport() + QStringLiteral("/media");
        if (!QDir().mkpath(root))
            throw IoError(QStringLiteral("cannot create the media cache"));
        _root = root;
    }
    return *_root;
}

QString MediaStore::targetFile(const QString& path) {
    const std::optional<QString> relative = relativePathFor(path);
    if (!relative)
        throw MediaArgumentError(QStringLiteral("not a storable media url"));
    return rootDir() + u'/' + *relative;
}

QString MediaStore::openDir() const {
    return _directories->temporary() + QStringLiteral("/zeltavo_open");
}

QCoro::Task<QString> MediaStore::load(QString path) {
    if (isSuspended())
        throw MediaStoreSuspendedError();
    QFuture<QString> done;
    const auto running = _inflight.constFind(path);
    if (running != _inflight.cend()) {
        done = running->done;
    } else {
        // The existence test is the whole cache lookup: no revalidation, no expiry.
        const QString target = targetFile(path);
        if (QFileInfo::exists(target))
            co_return target;
        auto promise = std::make_shared<QPromise<QString>>();
        promise->start();
        done = promise->future();
        // In the table before the load starts: it may end before its first wait.
        _inflight.insert(path, Inflight{done});
        auto settling = settleLoad(path, promise);
        Q_UNUSED(settling); // runs on by itself; its callers wait on `done`
    }
    QString file = co_await done;
    co_return file;
}

QCoro::Task<> MediaStore::settleLoad(QString path, std::shared_ptr<QPromise<QString>> promise) {
    std::exception_ptr failure;
    QString file;
    try {
        auto loading = doLoad(path);
        file = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    // Out of the table before anyone hears: the next call after a failure starts afresh.
    _inflight.remove(path);
    if (failure)
        promise->setException(failure);
    else
        promise->addResult(file);
    promise->finish();
}

QCoro::Task<QString> MediaStore::doLoad(QString path) {
    const QString target = targetFile(path);
    const QString part = target + QStringLiteral(".part");
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        throw IoError(QStringLiteral("cannot create the room's media folder"));

    std::exception_ptr failure;
    bool notFound = false;
    try {
        const QString url = Config::mediaUrl(path);
        auto fetching = fetchTo(*_http, url, ApiClient::mediaHeadersFor(url), part);
        co_await std::move(fetching);
    } catch (const HttpError& error) {
        if (error.status() == 404)
            notFound = true;
        else
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }

    if (notFound) {
        try {
            const ApiClient::PresignedDownloadHook hook = ApiClient::presignedDownloadHook;
            std::optional<QString> presigned;
            if (hook) {
                auto signing = hook(path);
                presigned = co_await std::move(signing);
            }
            if (!presigned)
                throw MediaExpiredException();
            const QString scheme = QUrl(*presigned).scheme();
            if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
                throw MediaArgumentError(QStringLiteral("the presigned download is not an http(s) URL"));
            // A storage host: the signature in the URL is its authorization, and the API's
            // headers never go there.
            auto fetching = fetchTo(*_http, *presigned, {}, part);
            co_await std::move(fetching);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    if (!failure && !replaceFile(part, target))
        failure = std::make_exception_ptr(IoError(QStringLiteral("cannot move the download into the cache")));
    if (failure) {
        // A partial download is never found under the final name, nor left beside it.
        QFile::remove(part);
        std::rethrow_exception(failure);
    }
    co_return target;
}

QCoro::Task<bool> MediaStore::hasLocal(QString path) {
    if (!isStorable(path))
        co_return false;
    const bool exists = QFileInfo::exists(targetFile(path));
    co_return exists;
}

QCoro::Task<> MediaStore::put(QString path, QString localFile) {
    if (isSuspended() || !isStorable(path))
        co_return;
    try {
        const QString target = targetFile(path);
        if (QFileInfo::exists(target))
            co_return; // a cached file is never replaced
        const QString temporary = target + QStringLiteral(".put");
        auto copying = onWorker([target, temporary, localFile] {
            if (!QDir().mkpath(QFileInfo(target).absolutePath()))
                return false;
            QFile::remove(temporary);
            return QFile::copy(localFile, temporary);
        });
        const bool copied = co_await std::move(copying);
        // A clear that began during the copy wins: nothing of this put may stay.
        if (!copied || isSuspended() || !replaceFile(temporary, target))
            QFile::remove(temporary);
    } catch (const std::exception&) {
        // The cache is only a cache: a failed put costs one download later.
    }
}

QCoro::Task<QString> MediaStore::materializeForOpen(QString path, QString displayName) {
    // The name is joined to the open folder: it must not lead out of it.
    if (!isPlainFileName(displayName))
        throw MediaArgumentError(QStringLiteral("not a plain file name"));
    auto loading = load(path);
    const QString cached = co_await std::move(loading);
    const QString folder = openDir();
    const QString copy = folder + u'/' + displayName;
    auto copying = onWorker([cached, folder, copy] {
        if (!QDir().mkpath(folder))
            return false;
        if (QFileInfo::exists(copy) && !QFile::remove(copy))
            return false;
        return QFile::copy(cached, copy);
    });
    const bool copied = co_await std::move(copying);
    if (!copied)
        throw IoError(QStringLiteral("cannot copy the file for opening"));
    co_return copy;
}

QCoro::Task<QMap<QString, qint64>> MediaStore::usageByRoom() {
    const QString root = rootDir();
    auto measuring = onWorker([root] { return measure(root); });
    QMap<QString, qint64> usage = co_await std::move(measuring);
    co_return usage;
}

QCoro::Task<> MediaStore::drainInflight() {
    if (_inflight.isEmpty())
        co_return;
    // Waits for the loads running now, not for any started later, and never past the limit.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    qsizetype remaining = _inflight.size();
    std::vector<std::unique_ptr<QFutureWatcher<QString>>> watchers;
    for (const Inflight& load : std::as_const(_inflight)) {
        auto watcher = std::make_unique<QFutureWatcher<QString>>();
        QObject::connect(watcher.get(), &QFutureWatcherBase::finished, &deadline, [&remaining, &deadline] {
            if (--remaining == 0)
                deadline.start(0);
        });
        watcher->setFuture(load.done);
        watchers.push_back(std::move(watcher));
    }
    deadline.start(kDrainLimit);
    co_await deadline;
}

QCoro::Task<> MediaStore::clearRoom(QString roomId) {
    if (!roomIdPattern().match(roomId).hasMatch())
        co_return;
    auto draining = drainInflight();
    co_await std::move(draining);
    const QString folder = rootDir() + u'/' + roomId;
    auto removing = onWorker([folder] { return removeTree(folder); });
    const bool removed = co_await std::move(removing);
    if (!removed)
        throw IoError(QStringLiteral("cannot delete the room's media"));
}

QCoro::Task<> MediaStore::clearAll(bool suspend) {
    ++_clearsRunning;
    if (suspend)
        _held = true;
    auto draining = drainInflight();
    co_await std::move(draining);
    const QString root = _directories->applicationSupport() + QStringLiteral("/media");
    auto removing = onWorker([root] { return removeTree(root); });
    const bool removed = co_await std::move(removing);
    if (!removed) {
        --_clearsRunning;
        throw IoError(QStringLiteral("cannot delete the media cache"));
    }
    _root.reset();
    const QString open = openDir();
    auto removingOpen = onWorker([open] { return removeTree(open); });
    co_await std::move(removingOpen); // a copy handed out may still be open elsewhere: ignored
    --_clearsRunning;
}

// --- Pure functions ---

QString formatBytes(qint64 bytes) {
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = kb * 1024;
    constexpr qint64 gb = mb * 1024;
    if (bytes >= gb)
        return tenthsOf(bytes, gb) + QStringLiteral("GB");
    if (bytes >= mb)
        return tenthsOf(bytes, mb) + QStringLiteral("MB");
    if (bytes >= kb)
        return QString::number(bytes / kb + (bytes % kb >= kb / 2 ? 1 : 0)) + QStringLiteral("KB");
    return QString::number(bytes) + u'B';
}

} // namespace zeltavo
