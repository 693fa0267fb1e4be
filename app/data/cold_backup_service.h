#pragma once

#include "core/api/api_client.h"
#include "core/session.h"
#include "data/archive/chat_archive.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

class AppDatabase;
class Directories;
class SecureStore;

enum class ColdBackupState {
    off,     // no kit in the keychain
    on,      // kit, this user's marker, and at least as much history as at the last upload
    dormant, // kit, but this device is not (or no longer) the one keeping the backup current
};

// What turning the backup on gave: exactly one of three shapes.
class ColdBackupEnableResult {
public:
    enum class Outcome { alreadyExists, failed, success };

    static ColdBackupEnableResult alreadyExists() {
        return ColdBackupEnableResult(Outcome::alreadyExists, {});
    }
    static ColdBackupEnableResult failed() { return ColdBackupEnableResult(Outcome::failed, {}); }
    static ColdBackupEnableResult success(QString kit) {
        return ColdBackupEnableResult(Outcome::success, std::move(kit));
    }

    Outcome outcome() const { return _outcome; }
    // The new kit, for the user to write down; present only on success.
    const std::optional<QString>& kit() const { return _kit; }

private:
    ColdBackupEnableResult(Outcome outcome, std::optional<QString> kit)
        : _outcome(outcome), _kit(std::move(kit)) {}

    Outcome _outcome;
    std::optional<QString> _kit;
};

// The marker as read: the history and the server revision of this device's last upload or
// restore.
struct ColdBackupMarker {
    qint64 floor = 0;
    qint64 revision = 0;
    bool operator==(const ColdBackupMarker&) const = default;
};

// Keeps the last year of chats on the server, sealed under the recovery kit, current from the one
// device that last wrote or restored it. Nothing is kept in memory: the kit lives in the keychain,
// the marker file records that this device keeps the backup and how much history it had, and the
// server refuses uploads that do not name its current revision.
//
// Every operation but `state` runs in one process-wide queue, in call order, each after the one
// before it has settled (a failure does not hold up the next). The app makes a service per
// session, so a queue per service would let a pause-time sync of an old service overlap an
// operation of the new one.
//
// Held by shared_ptr: operations keep the service alive across their waits.
class ColdBackupService : public std::enable_shared_from_this<ColdBackupService> {
public:
    // History older than this before the upload is left out of the backup.
    static constexpr qint64 historySeconds = 31'536'000;
    static inline const QString markerFileName = QStringLiteral("cold_backup.active");

    using Clock = std::function<QDateTime()>;

    static std::shared_ptr<ColdBackupService> create(
        ApiClient api, std::shared_ptr<AppDatabase> db, Session session, std::shared_ptr<SecureStore> secrets,
        std::shared_ptr<Directories> directories,
        Clock clock = [] { return QDateTime::currentDateTimeUtc(); });

    ColdBackupService(const ColdBackupService&) = delete;
    ColdBackupService& operator=(const ColdBackupService&) = delete;

    QCoro::Task<ColdBackupState> state();
    // `force` replaces a backup that exists (after the user confirmed it). A keychain failure
    // passes to the caller before anything is uploaded.
    QCoro::Task<ColdBackupEnableResult> enable(bool force);
    // Uploads only while the state is `on`; reports nothing. Called on every app pause.
    QCoro::Task<> sync();
    // None for a kit that does not decode, no backup, or a backup the kit does not open.
    QCoro::Task<std::optional<ImportSummary>> restore(QString kit);
    QCoro::Task<bool> resyncFromThisPhone();
    QCoro::Task<bool> disable();
    // The stored kit when it became the backup's without the user seeing it (a lost answer
    // settled later): the sheet shows it at its next opening, and until then the state is off.
    QCoro::Task<std::optional<QString>> unshownKit();
    // The sheet showed `kit`: from now on the backup counts as on with it.
    QCoro::Task<> kitShown(QString kit);

    // ---- internal steps; public for their tests.

    // The marker text: {"v":2,"user_id":...,"floor":...,"revision":...}, compact, in this order.
    static QByteArray _markerText(const QString& userId, qint64 floor, qint64 revision);
    // The marker in a text, or none: not a JSON object, "user_id" not `userId`, or "floor" or
    // "revision" present but not a number. Numbers count by their whole part, absent as 0.
    static std::optional<ColdBackupMarker> _parseMarker(QByteArrayView text, const QString& userId);
    QString _markerPath() const;
    // Any failure reads as none; writing and clearing ignore failures.
    std::optional<ColdBackupMarker> _readMarker() const;
    void _writeMarker(qint64 floor, qint64 revision) const;
    void _clearMarker() const;

private:
    ColdBackupService(ApiClient api, std::shared_ptr<AppDatabase> db, Session session,
                      std::shared_ptr<SecureStore> secrets, std::shared_ptr<Directories> directories,
                      Clock clock);

    QCoro::Task<ColdBackupEnableResult> _enable(bool force);
    QCoro::Task<> _sync();
    QCoro::Task<std::optional<ImportSummary>> _restore(QString kit);
    QCoro::Task<bool> _resync();
    QCoro::Task<bool> _disable();

    // The export of the last year sealed under the kit's key; none when the kit gives no key.
    QCoro::Task<std::optional<QByteArray>> _seal(QString kit);
    // The new revision; none when refused (409: the marker goes too) or when it fails otherwise.
    QCoro::Task<std::optional<qint64>> _upload(QByteArray blob, qint64 expectedRevision);
    QCoro::Task<std::optional<qint64>> _sealAndUpload(QString kit, qint64 expectedRevision);
    // Settles a kit kept unconfirmed after an upload without an answer, by trying it on the
    // server's copy: when it opens, it becomes the kit and the copy's revision is the result;
    // when the copy is another or none, it goes. Both stay while the server cannot be asked.
    QCoro::Task<std::optional<qint64>> _settleUnconfirmed();
    QCoro::Task<> _kitShown(QString kit);
    QCoro::Task<qint64> _messageCount();

    ApiClient _api;
    std::shared_ptr<AppDatabase> _db;
    Session _session;
    std::shared_ptr<SecureStore> _secrets;
    std::shared_ptr<Directories> _directories;
    Clock _clock;
};

} // namespace zeltavo
