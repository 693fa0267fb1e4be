#include "data/cold_backup_service.h"

#include "core/cold_backup_store.h"
#include "core/json/ordered_json.h"
#include "core/recovery_kit.h"
#include "core/serial_queue.h"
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

SerialQueue& queue() {
    static SerialQueue queue;
    return queue;
}

// Runs `work` once every operation called before it has settled, whatever their outcome.
template <typename T> QCoro::Task<T> inTurn(std::function<QCoro::Task<T>()> work) {
    auto queued = queue().run<T>(std::move(work));
    if constexpr (std::is_void_v<T>) {
        co_await std::move(queued);
    } else {
        std::optional<T> result = co_await std::move(queued);
        co_return std::move(*result); // never disposed while the app runs: every turn runs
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
    // A backup is on only with a kit the user was shown.
    auto readingUnshown = ColdBackupStore::readUnshown(self->_secrets);
    const std::optional<QString> unshown = co_await std::move(readingUnshown);
    if (unshown == kit)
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

QCoro::Task<std::optional<QString>> ColdBackupService::unshownKit() {
    auto self = shared_from_this();
    auto readingKit = ColdBackupStore::read(_secrets);
    const std::optional<QString> kit = co_await std::move(readingKit);
    if (!kit)
        co_return std::nullopt;
    auto readingUnshown = ColdBackupStore::readUnshown(self->_secrets);
    const std::optional<QString> unshown = co_await std::move(readingUnshown);
    co_return unshown == kit ? kit : std::nullopt;
}

QCoro::Task<> ColdBackupService::kitShown(QString kit) {
    auto self = shared_from_this();
    auto queued = inTurn<void>([self, kit] { return self->_kitShown(kit); });
    co_await std::move(queued);
}

// ---- the operations in their turn

QCoro::Task<> ColdBackupService::_kitShown(QString kit) {
    auto self = shared_from_this();
    // Only that kit: one settled since waits for its own showing.
    auto reading = ColdBackupStore::readUnshown(_secrets);
    const std::optional<QString> unshown = co_await std::move(reading);
    if (unshown != kit)
        co_return;
    try {
        auto clearing = ColdBackupStore::clearUnshown(self->_secrets);
        co_await std::move(clearing);
    } catch (const Error&) {
        // The keychain refused: the kit is shown again at the next opening.
    }
}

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
        // The server may have stored the backup and lost only its answer: the new kit stays,
        // unconfirmed, until a try shows which kit the server's copy opens with.
        auto keeping = ColdBackupStore::saveUnconfirmed(self->_secrets, kit);
        co_await std::move(keeping);
        if (previous) {
            auto restoring = ColdBackupStore::save(self->_secrets, *previous);
            co_await std::move(restoring);
        } else {
            auto clearing = self->_secrets->remove(ColdBackupStore::kitEntry, ColdBackupStore::access);
            co_await std::move(clearing);
        }
        auto settling = self->_settleUnconfirmed();
        revision = co_await std::move(settling);
        if (!revision) {
            if (failure)
                std::rethrow_exception(failure);
            co_return ColdBackupEnableResult::failed();
        }
    } else {
        auto forgetting = ColdBackupStore::clearUnconfirmed(self->_secrets);
        co_await std::move(forgetting);
    }

    // The sheet shows this kit now: nothing waits to be shown any longer. (Should the keychain
    // refuse, the kit is only shown once more at the next opening.)
    try {
        auto shown = ColdBackupStore::clearUnshown(self->_secrets);
        co_await std::move(shown);
    } catch (const Error&) {
    }
    auto counting = self->_messageCount();
    const qint64 count = co_await std::move(counting);
    self->_writeMarker(count, *revision);
    co_return ColdBackupEnableResult::success(kit);
}

QCoro::Task<std::optional<qint64>> ColdBackupService::_settleUnconfirmed() {
    auto self = shared_from_this();
    auto reading = ColdBackupStore::readUnconfirmed(_secrets);
    const std::optional<QString> unconfirmed = co_await std::move(reading);
    if (!unconfirmed)
        co_return std::nullopt;
    std::optional<ColdBackupBlob> blob;
    try {
        auto downloading = self->_api.downloadColdBackup();
        blob = co_await std::move(downloading);
    } catch (const Error&) {
        co_return std::nullopt; // not known yet: both kits stay
    }
    bool opens = false;
    if (blob) {
        auto deriving = RecoveryKit::keyFrom(*unconfirmed);
        const std::optional<QByteArray> key = co_await std::move(deriving);
        if (key) {
            auto opening = ChatArchive::openBackupUtf8(blob->bytes, *key);
            const std::optional<QByteArray> text = co_await std::move(opening);
            opens = text.has_value();
        }
    }
    if (opens) {
        // The user was never shown this kit: it waits for the sheet's next opening.
        auto marking = ColdBackupStore::saveUnshown(self->_secrets, *unconfirmed);
        co_await std::move(marking);
        auto saving = ColdBackupStore::save(self->_secrets, *unconfirmed);
        co_await std::move(saving);
    }
    auto forgetting = ColdBackupStore::clearUnconfirmed(self->_secrets);
    co_await std::move(forgetting);
    co_return opens ? std::optional<qint64>(blob->revision) : std::nullopt;
}

QCoro::Task<> ColdBackupService::_sync() {
    auto self = shared_from_this();
    // An upload whose answer was lost: the server's copy may be sealed with the unconfirmed kit.
    auto settling = self->_settleUnconfirmed();
    const std::optional<qint64> landed = co_await std::move(settling);
    if (landed) {
        auto countingLanded = self->_messageCount();
        const qint64 landedCount = co_await std::move(countingLanded);
        self->_writeMarker(landedCount, *landed);
    }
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
    auto opening = ChatArchive::openBackupUtf8(blob->bytes, *key);
    std::optional<QByteArray> text = co_await std::move(opening);
    if (!text) {
        // The stored kit, with a kit kept unconfirmed beside it: the server's copy may be that one's.
        auto readingStored = ColdBackupStore::read(self->_secrets);
        const std::optional<QString> stored = co_await std::move(readingStored);
        auto readingUnconfirmed = ColdBackupStore::readUnconfirmed(self->_secrets);
        const std::optional<QString> unconfirmed = co_await std::move(readingUnconfirmed);
        if (stored != kit || !unconfirmed)
            co_return std::nullopt; // another kit, or a damaged backup
        auto derivingOther = RecoveryKit::keyFrom(*unconfirmed);
        const std::optional<QByteArray> otherKey = co_await std::move(derivingOther);
        if (!otherKey)
            co_return std::nullopt;
        auto openingOther = ChatArchive::openBackupUtf8(blob->bytes, *otherKey);
        text = co_await std::move(openingOther);
        if (!text)
            co_return std::nullopt;
        kit = *unconfirmed;
        // It becomes the kit without the user having seen it.
        auto marking = ColdBackupStore::saveUnshown(self->_secrets, kit);
        co_await std::move(marking);
    } else {
        // A kit the user holds opened it; one waiting to be shown stays only if it is this one.
        auto readingUnshown = ColdBackupStore::readUnshown(self->_secrets);
        const std::optional<QString> unshown = co_await std::move(readingUnshown);
        if (unshown && *unshown != kit) {
            auto forgetting = ColdBackupStore::clearUnshown(self->_secrets);
            co_await std::move(forgetting);
        }
    }
    auto importing = ChatArchive::importJsonlUtf8(self->_db, std::move(*text));
    const ImportSummary summary = co_await std::move(importing);
    auto saving = ColdBackupStore::save(self->_secrets, kit);
    co_await std::move(saving);
    auto forgetting = ColdBackupStore::clearUnconfirmed(self->_secrets);
    co_await std::move(forgetting);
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
    // This device's copy under the stored kit is the server's now.
    auto forgetting = ColdBackupStore::clearUnconfirmed(self->_secrets);
    co_await std::move(forgetting);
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
    auto sealing = ChatArchive::exportSealed(self->_db, self->_session.nickname(), self->_session.userId(),
                                             *key, options);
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
