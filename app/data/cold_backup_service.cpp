#include "data/cold_backup_service.h"

#include "core/cold_backup_store.h"
#include "core/json/ordered_json.h"
#include "core/phoenix/phoenix_completion.h"
#include "core/recovery_kit.h"
#include "data/db/app_database.h"
#include "platform/directories.h"
#include "platform/secure_store.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSaveFile>

#include <cmath>
#include <exception>
#include <type_traits>
#include <utility>

namespace zeltavo {

namespace {

// ---- the queue every cold-backup operation of the process goes through

using Turn = PhoenixCompletion<bool>;

// The turn of the operation called last; the next one waits for it.
std::shared_ptr<Turn>& queueTail() {
    static std::shared_ptr<Turn> tail;
    return tail;
}

// Runs `work` once every operation called before it has settled, whatever their outcome.
// `work` lives in this frame until its task is done, so it may capture what that task needs.
template <typename T> QCoro::Task<T> inTurn(std::function<QCoro::Task<T>()> work) {
    std::shared_ptr<Turn> previous = std::exchange(queueTail(), std::make_shared<Turn>());
    const std::shared_ptr<Turn> mine = queueTail(); // taken before the first wait: call order
    if (previous) {
        auto waiting = Turn::wait(previous);
        co_await std::move(waiting);
        previous.reset();
    }
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            auto running = work();
            co_await std::move(running);
        } catch (...) { // for this caller only; the queue goes on
            failure = std::current_exception();
        }
        mine->complete(true);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        try {
            auto running = work();
            result.emplace(co_await std::move(running));
        } catch (...) { // for this caller only; the queue goes on
            failure = std::current_exception();
        }
        mine->complete(true);
        if (failure)
            std::rethrow_exception(failure);
        co_return std::move(*result);
    }
}

// ---- numbers of the marker and the server's status

// The whole part of a JSON number that fits 64 bits; none for anything else.
std::optional<qint64> wholePart(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double whole = std::trunc(value.toDouble());
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
        return std::nullopt;
    return static_cast<qint64>(whole);
}

// Absent: 0. Present: its whole part, or none when it is no number.
std::optional<qint64> wholePartOr0(const QJsonObject& object, QLatin1String key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return 0;
    return wholePart(value);
}

// The revision a replacing upload must name, from the server's status; none when the status
// carries a "revision" that is not a number.
std::optional<qint64> currentRevisionOf(const QJsonObject& status) {
    return wholePartOr0(status, QLatin1String("revision"));
}

} // namespace

std::shared_ptr<ColdBackupService> ColdBackupService::create(ApiClient api, std::shared_ptr<AppDatabase> db,
                                                             Session session,
                                                             std::shared_ptr<SecureStore> secrets,
                                                             std::shared_ptr<Directories> directories,
                                                             Clock clock) {
    return std::shared_ptr<ColdBackupService>(
        new ColdBackupService(std::move(api), std::move(db), std::move(session), std::move(secrets),
                              std::move(directories), std::move(clock)));
}

ColdBackupService::ColdBackupService(ApiClient api, std::shared_ptr<AppDatabase> db, Session session,
                                     std::shared_ptr<SecureStore> secrets,
                                     std::shared_ptr<Directories> directories, Clock clock)
    : _api(std::move(api)), _db(std::move(db)), _session(std::move(session)), _secrets(std::move(secrets)),
      _directories(std::move(directories)), _clock(std::move(clock)) {}

// ---- public operations

QCoro::Task<ColdBackupState> ColdBackupService::state() {
    auto self = shared_from_this();
    auto readingKit = ColdBackupStore::read(_secrets);
    const std::optional<QString> kit = co_await std::move(readingKit);
    if (!kit)
        co_return ColdBackupState::off;
    const std::optional<ColdBackupMarker> marker = self->_readMarker();
    if (!marker)
        co_return ColdBackupState::dormant;
    auto counting = self->_messageCount();
    const qint64 count = co_await std::move(counting);
    co_return count >= marker->floor ? ColdBackupState::on : ColdBackupState::dormant;
}

QCoro::Task<ColdBackupEnableResult> ColdBackupService::enable(bool force) {
    auto self = shared_from_this();
    auto queued = inTurn<ColdBackupEnableResult>([self, force] { return self->_enable(force); });
    ColdBackupEnableResult result = co_await std::move(queued);
    co_return result;
}

QCoro::Task<> ColdBackupService::sync() {
    auto self = shared_from_this();
    auto queued = inTurn<void>([self] { return self->_sync(); });
    co_await std::move(queued);
}

QCoro::Task<std::optional<ImportSummary>> ColdBackupService::restore(QString kit) {
    auto self = shared_from_this();
    auto queued = inTurn<std::optional<ImportSummary>>([self, kit] { return self->_restore(kit); });
    std::optional<ImportSummary> result = co_await std::move(queued);
    co_return result;
}

QCoro::Task<bool> ColdBackupService::resyncFromThisPhone() {
    auto self = shared_from_this();
    auto queued = inTurn<bool>([self] { return self->_resync(); });
    const bool result = co_await std::move(queued);
    co_return result;
}

QCoro::Task<bool> ColdBackupService::disable() {
    auto self = shared_from_this();
    auto queued = inTurn<bool>([self] { return self->_disable(); });
    const bool result = co_await std::move(queued);
    co_return result;
}

// ---- the operations in their turn

QCoro::Task<ColdBackupEnableResult> ColdBackupService::_enable(bool force) {
    auto self = shared_from_this();
    std::optional<QJsonObject> status;
    try {
        auto asking = _api.coldBackupStatus();
        status = co_await std::move(asking);
    } catch (const Error&) {
        status.reset();
    }
    if (!status)
        co_return ColdBackupEnableResult::failed();
    qint64 expected = 0;
    if (status->value(QLatin1String("exists")) == QJsonValue(true)) {
        if (!force)
            co_return ColdBackupEnableResult::alreadyExists();
        const std::optional<qint64> current = currentRevisionOf(*status);
        if (!current)
            co_return ColdBackupEnableResult::failed();
        expected = *current;
    }

    const QString kit = RecoveryKit::generate();
    auto sealing = self->_seal(kit);
    std::optional<QByteArray> blob = co_await std::move(sealing);
    if (!blob)
        co_return ColdBackupEnableResult::failed();

    // The kit goes into the keychain before the server copy is replaced, so that no backup
    // exists whose kit this device has lost. What was there comes back if the upload fails:
    // the old kit still opens the old backup.
    auto readingPrevious = self->_secrets->read(ColdBackupStore::kitEntry, ColdBackupStore::access);
    const std::optional<QString> previous = co_await std::move(readingPrevious);
    auto saving = ColdBackupStore::save(self->_secrets, kit);
    co_await std::move(saving);

    std::optional<qint64> revision;
    std::exception_ptr failure;
    try {
        auto uploading = self->_upload(std::move(*blob), expected);
        revision = co_await std::move(uploading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!revision) {
        if (previous) {
            auto restoring = ColdBackupStore::save(self->_secrets, *previous);
            co_await std::move(restoring);
        } else {
            auto clearing = ColdBackupStore::clear(self->_secrets);
            co_await std::move(clearing);
        }
        if (failure)
            std::rethrow_exception(failure);
        co_return ColdBackupEnableResult::failed();
    }

    auto counting = self->_messageCount();
    const qint64 count = co_await std::move(counting);
    self->_writeMarker(count, *revision);
    co_return ColdBackupEnableResult::success(kit);
}

QCoro::Task<> ColdBackupService::_sync() {
    auto self = shared_from_this();
    auto readingKit = ColdBackupStore::read(_secrets);
    const std::optional<QString> kit = co_await std::move(readingKit);
    const std::optional<ColdBackupMarker> marker = self->_readMarker();
    if (!kit || !marker)
        co_return;
    auto counting = self->_messageCount();
    const qint64 count = co_await std::move(counting);
    // Less history than at the last upload: this device must not shrink the backup on its own.
    if (count == 0 || count < marker->floor)
        co_return;
    auto uploading = self->_sealAndUpload(*kit, marker->revision);
    const std::optional<qint64> revision = co_await std::move(uploading);
    if (revision)
        self->_writeMarker(count, *revision);
}

QCoro::Task<std::optional<ImportSummary>> ColdBackupService::_restore(QString kit) {
    auto self = shared_from_this();
    auto deriving = RecoveryKit::keyFrom(kit);
    const std::optional<QByteArray> key = co_await std::move(deriving);
    if (!key)
        co_return std::nullopt;
    auto downloading = _api.downloadColdBackup();
    const std::optional<ColdBackupBlob> blob = co_await std::move(downloading);
    if (!blob)
        co_return std::nullopt;
    auto opening = ChatArchive::openBackup(blob->bytes, *key);
    const std::optional<QString> text = co_await std::move(opening);
    if (!text)
        co_return std::nullopt; // another kit, or a damaged backup
    auto importing = ChatArchive::importJsonl(self->_db, *text);
    const ImportSummary summary = co_await std::move(importing);
    auto saving = ColdBackupStore::save(self->_secrets, kit);
    co_await std::move(saving);
    auto counting = self->_messageCount();
    const qint64 count = co_await std::move(counting);
    self->_writeMarker(count, blob->revision);
    co_return summary;
}

QCoro::Task<bool> ColdBackupService::_resync() {
    auto self = shared_from_this();
    auto readingKit = ColdBackupStore::read(_secrets);
    const std::optional<QString> kit = co_await std::move(readingKit);
    if (!kit)
        co_return false;
    auto counting = self->_messageCount();
    const qint64 count = co_await std::move(counting);
    if (count == 0)
        co_return false;
    std::optional<QJsonObject> status;
    try {
        auto asking = self->_api.coldBackupStatus();
        status = co_await std::move(asking);
    } catch (const Error&) {
        status.reset();
    }
    if (!status)
        co_return false;
    const std::optional<qint64> expected = currentRevisionOf(*status);
    if (!expected)
        co_return false;
    auto uploading = self->_sealAndUpload(*kit, *expected);
    const std::optional<qint64> revision = co_await std::move(uploading);
    if (!revision)
        co_return false;
    auto recounting = self->_messageCount();
    const qint64 floor = co_await std::move(recounting);
    self->_writeMarker(floor, *revision);
    co_return true;
}

QCoro::Task<bool> ColdBackupService::_disable() {
    auto self = shared_from_this();
    bool deleted = true;
    try {
        auto deleting = _api.deleteColdBackup();
        co_await std::move(deleting);
    } catch (const Error&) {
        deleted = false;
    }
    if (!deleted)
        co_return false; // kit and marker stay: the backup is still there
    // The marker first: should the keychain refuse, this device at least stops uploading.
    self->_clearMarker();
    auto clearing = ColdBackupStore::clear(self->_secrets);
    co_await std::move(clearing);
    co_return true;
}

// ---- steps

QCoro::Task<std::optional<QByteArray>> ColdBackupService::_seal(QString kit) {
    auto self = shared_from_this();
    auto deriving = RecoveryKit::keyFrom(kit);
    const std::optional<QByteArray> key = co_await std::move(deriving);
    if (!key)
        co_return std::nullopt;
    ArchiveExportOptions options;
    options.includeLocalAlias = true;
    options.since = self->_clock().addSecs(-historySeconds);
    auto exporting =
        ChatArchive::exportJsonl(self->_db, self->_session.nickname(), self->_session.userId(), options);
    const QString text = co_await std::move(exporting);
    auto sealing = ChatArchive::sealBackup(text, *key);
    std::optional<QByteArray> blob = co_await std::move(sealing);
    co_return blob;
}

QCoro::Task<std::optional<qint64>> ColdBackupService::_upload(QByteArray blob, qint64 expectedRevision) {
    auto self = shared_from_this();
    std::optional<qint64> revision;
    bool refused = false;
    try {
        auto uploading = _api.uploadColdBackup(std::move(blob), expectedRevision);
        revision = co_await std::move(uploading);
        refused = !revision;
    } catch (const Error&) {
        revision.reset(); // the marker stays: nothing says another device took over
    }
    // Another device wrote since: this one no longer keeps the backup.
    if (refused)
        self->_clearMarker();
    co_return revision;
}

QCoro::Task<std::optional<qint64>> ColdBackupService::_sealAndUpload(QString kit, qint64 expectedRevision) {
    auto self = shared_from_this();
    auto sealing = self->_seal(kit);
    std::optional<QByteArray> blob = co_await std::move(sealing);
    if (!blob)
        co_return std::nullopt;
    auto uploading = self->_upload(std::move(*blob), expectedRevision);
    const std::optional<qint64> revision = co_await std::move(uploading);
    co_return revision;
}

QCoro::Task<qint64> ColdBackupService::_messageCount() {
    auto db = _db;
    auto counting = db->messageCount();
    const qint64 count = co_await std::move(counting);
    co_return count;
}

// ---- the marker file

QByteArray ColdBackupService::_markerText(const QString& userId, qint64 floor, qint64 revision) {
    const OrderedJsonObject marker{{QStringLiteral("v"), 2},
                                   {QStringLiteral("user_id"), userId},
                                   {QStringLiteral("floor"), floor},
                                   {QStringLiteral("revision"), revision}};
    return marker.toJson();
}

std::optional<ColdBackupMarker> ColdBackupService::_parseMarker(QByteArrayView text, const QString& userId) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject marker = document.object();
    // Another account's marker (one deleted on this device) says nothing about this one.
    const QJsonValue owner = marker.value(QLatin1String("user_id"));
    if (!owner.isString() || owner.toString() != userId)
        return std::nullopt;
    const std::optional<qint64> floor = wholePartOr0(marker, QLatin1String("floor"));
    const std::optional<qint64> revision = wholePartOr0(marker, QLatin1String("revision"));
    if (!floor || !revision)
        return std::nullopt;
    return ColdBackupMarker{*floor, *revision};
}

QString ColdBackupService::_markerPath() const {
    return QDir(_directories->applicationSupport()).filePath(markerFileName);
}

std::optional<ColdBackupMarker> ColdBackupService::_readMarker() const {
    QFile file(_markerPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return _parseMarker(text, _session.userId());
}

void ColdBackupService::_writeMarker(qint64 floor, qint64 revision) const {
    // Written aside and renamed into place, so that a crash leaves the old marker or the new one.
    QSaveFile file(_markerPath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(_markerText(_session.userId(), floor, revision));
    file.commit();
}

void ColdBackupService::_clearMarker() const {
    QFile::remove(_markerPath());
}

} // namespace zeltavo
