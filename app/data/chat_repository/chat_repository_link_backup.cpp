#include "data/chat_repository/chat_repository.h"

#include "data/archive/chat_archive.h"
#include "data/chat_repository/send_support.h"

#include <QDateTime>

// The chat history that travels with a device link: the old device seals its archive under the
// link's key and uploads it; the new device takes it once after its first room sync.

namespace zeltavo {

using namespace std::chrono_literals;
using send_support::requireLive;

namespace {

// Before try `n` (counted from 0): none before the first, 3 s before tries 1 to 9, then 15 s.
std::chrono::milliseconds waitBeforeTry(int n) {
    if (n == 0)
        return 0ms;
    return n <= 9 ? 3000ms : 15000ms;
}

// The account has one link backup on the server, so its uploads take turns in a queue of their
// own beside the rooms' (no room id looks like this).
const QString linkBackupQueue = QStringLiteral("link-backup");

QCoro::Task<> sealAndUpload(std::shared_ptr<ChatRepository> self, ApiClient api,
                            std::shared_ptr<AppDatabase> db, QString nickname, QString userId,
                            QByteArray key) {
    requireLive(*self);
    ArchiveExportOptions options;
    options.includeLocalAlias = true;
    auto sealing = ChatArchive::exportSealed(db, nickname, userId, key, options);
    const QByteArray blob = co_await std::move(sealing);
    requireLive(*self);
    auto uploading = api.uploadLinkBackup(blob);
    co_await std::move(uploading);
}

} // namespace

QCoro::Task<> ChatRepository::publishLinkBackup(QByteArray key) {
    auto self = shared_from_this();
    Activity activity = _activity();
    requireLive(*this);
    // Each export is taken at its turn: a later key never carries an older history either.
    auto queued =
        _enqueueRoomTask(linkBackupQueue, [self, api = _api, db = _db, nickname = _session.nickname(),
                                           userId = _session.userId(), key] {
            return sealAndUpload(self, api, db, nickname, userId, key);
        });
    if (!co_await std::move(queued))
        requireLive(*self);
}

QCoro::Task<std::optional<ImportSummary>> ChatRepository::importLinkBackup(QByteArray key,
                                                                           QDateTime deadline) {
    auto self = shared_from_this();
    Activity activity = _activity();
    // Account deletion waits for this handle; it never fails.
    auto handle = std::make_shared<Signal>();
    _linkImport = handle;
    std::optional<ImportSummary> summary;
    std::exception_ptr failure;
    try {
        auto running = _runLinkImport(std::move(key), std::move(deadline));
        summary = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    handle->complete(true);
    if (failure)
        std::rethrow_exception(failure);
    co_return summary;
}

QCoro::Task<bool> ChatRepository::_waitFirstSync() {
    auto self = shared_from_this();
    // Polled, so that a repository disposed before any sync succeeded ends the wait too.
    while (!self->_firstSync->done()) {
        auto sleeping = self->_sleep(50ms);
        if (!co_await std::move(sleeping))
            co_return false;
    }
    co_return !self->_disposed;
}

QCoro::Task<std::optional<ImportSummary>> ChatRepository::_runLinkImport(QByteArray key, QDateTime deadline) {
    auto self = shared_from_this();
    auto waiting = _waitFirstSync();
    if (!co_await std::move(waiting))
        co_return std::nullopt;

    const qint64 deadlineMs = deadline.toMSecsSinceEpoch();
    // What the tries merged so far; set once a try has merged.
    std::optional<ImportSummary> merged;
    for (int attempt = 0;; ++attempt) {
        if (self->_disposed)
            co_return std::nullopt;
        if (attempt > 0) {
            if (self->_nowMs() > deadlineMs)
                co_return merged;
            std::chrono::milliseconds wait = waitBeforeTry(attempt);
            if (self->_linkImportWaitForTesting)
                wait = self->_linkImportWaitForTesting(wait);
            auto sleeping = self->_sleep(wait);
            if (!co_await std::move(sleeping))
                co_return std::nullopt;
        }

        std::optional<QByteArray> blob;
        try {
            auto downloading = self->_api.downloadLinkBackup();
            blob = co_await std::move(downloading);
        } catch (const std::exception&) {
            continue; // not reachable yet: the next try
        }
        if (self->_disposed)
            co_return std::nullopt;
        if (!blob)
            continue; // not uploaded yet

        // Another key or a damaged blob: never imported, and left on the server for the key
        // that opens it.
        auto opening = ChatArchive::openBackupUtf8(*blob, key);
        std::optional<QByteArray> archive = co_await std::move(opening);
        if (self->_disposed)
            co_return std::nullopt;
        if (!archive)
            continue;

        auto importing = ChatArchive::importJsonlUtf8(self->_db, std::move(*archive));
        const ImportSummary summary = co_await std::move(importing);
        if (!merged)
            merged.emplace();
        merged->added += summary.added;
        merged->replaced += summary.replaced;
        merged->roomsNotStored = summary.roomsNotStored;
        // A room that no sync has stored yet would lose its history with the copy: the copy stays
        // and a later try merges that room once it is stored. Rooms merged before add nothing then.
        if (!summary.roomsNotStored.isEmpty())
            continue;
        // Only a merged backup is deleted: after a failed merge the copy stays for another try.
        if (!self->_disposed)
            self->_startBackground([self] { return self->_api.deleteLinkBackup(); });
        co_return merged;
    }
}

} // namespace zeltavo
