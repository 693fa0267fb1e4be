#pragma once

#include "platform/secure_store.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

// A device-link backup key waiting to be used, and until when it may be.
struct PendingBackupKey {
    QDateTime deadline;
    QString key;
};

// Holds the key of a device-link backup in the keychain from the moment this device starts
// linking until the backup is imported, for at most 30 minutes.
class BackupKeyStore {
public:
    static inline const QString keyEntry = QStringLiteral("pending_link_backup_key_v2");
    static inline const QString savedAtEntry = QStringLiteral("pending_link_backup_saved_at_v2");
    static inline const QString legacyKeyEntry = QStringLiteral("pending_link_backup_key");
    static inline const QString legacySavedAtEntry = QStringLiteral("pending_link_backup_saved_at");
    static constexpr KeychainAccess currentAccess = KeychainAccess::AfterFirstUnlockThisDevice;
    static constexpr KeychainAccess legacyAccess = KeychainAccess::Default;
    static constexpr qint64 validitySeconds = 1800;

    using Clock = std::function<QDateTime()>;

    explicit BackupKeyStore(
        std::shared_ptr<SecureStore> store, Clock clock = [] { return QDateTime::currentDateTime(); })
        : _store(std::move(store)), _clock(std::move(clock)) {}

    // Keychain failures of all three pass to the caller.
    QCoro::Task<> save(QString key);
    // The key with its deadline, or none. A key past its deadline, or without a readable saving
    // time, is cleared.
    QCoro::Task<std::optional<PendingBackupKey>> load();
    QCoro::Task<> clear();

    // Local time without a zone: "yyyy-MM-ddTHH:mm:ss.zzz".
    static QString _formatTime(const QDateTime& time);
    // ISO-8601 date and time, with or without a fraction; local time unless the text carries
    // "Z" or an offset. None when unreadable.
    static std::optional<QDateTime> _parseTime(const QString& text);

private:
    std::shared_ptr<SecureStore> _store;
    Clock _clock;
};

} // namespace zeltavo
