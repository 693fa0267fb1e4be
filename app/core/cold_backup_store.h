#pragma once

#include "platform/secure_store.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace zeltavo {

// Keeps the recovery kit of the cold backup in the keychain, as the text the user was shown or
// typed. Static members only: the account deletion clears it without a backup service.
class ColdBackupStore {
public:
    ColdBackupStore() = delete;

    static inline const QString kitEntry = QStringLiteral("cold_backup_kit");
    // A new kit whose upload ended without an answer: the server may hold a backup sealed with
    // it, so it is kept beside the kit until a try shows which of the two opens the server's copy.
    static inline const QString unconfirmedKitEntry = QStringLiteral("cold_backup_kit_unconfirmed");
    // A kit that became the backup's without the user seeing it (an upload whose answer was lost,
    // settled later): it waits here, as its text, until the sheet has shown it.
    static inline const QString unshownKitEntry = QStringLiteral("cold_backup_kit_unshown");
    static constexpr KeychainAccess access = KeychainAccess::AfterFirstUnlockThisDevice;

    // The kit, or none when there is none. A keychain failure also reads as none: a locked
    // keychain must not make the backup look broken.
    static QCoro::Task<std::optional<QString>> read(std::shared_ptr<SecureStore> store);
    // Replaces any stored kit. Keychain failures pass to the caller.
    static QCoro::Task<> save(std::shared_ptr<SecureStore> store, QString kit);
    // Deletes the kit, any unconfirmed kit and any kit waiting to be shown. Keychain failures pass
    // to the caller.
    static QCoro::Task<> clear(std::shared_ptr<SecureStore> store);

    // The unconfirmed kit: read as the kit is; saved and cleared with keychain failures passed on.
    static QCoro::Task<std::optional<QString>> readUnconfirmed(std::shared_ptr<SecureStore> store);
    static QCoro::Task<> saveUnconfirmed(std::shared_ptr<SecureStore> store, QString kit);
    static QCoro::Task<> clearUnconfirmed(std::shared_ptr<SecureStore> store);

    // The kit waiting to be shown: read as the kit is; saved and cleared with keychain failures
    // passed on.
    static QCoro::Task<std::optional<QString>> readUnshown(std::shared_ptr<SecureStore> store);
    static QCoro::Task<> saveUnshown(std::shared_ptr<SecureStore> store, QString kit);
    static QCoro::Task<> clearUnshown(std::shared_ptr<SecureStore> store);
};

} // namespace zeltavo
