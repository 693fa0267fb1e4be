#pragma once

#include "platform/secure_store.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace zeltavo {

// The keychain copy of this device's MLS signing key pair (standard base64 of what the native
// client exports), so that a lost store can be reopened with the same signing identity. One
// entry per device; readable after the first unlock, on this device only.
class SignerSeal {
public:
    static inline const QString keyPrefix = QStringLiteral("mls_signer_seal_");
    static constexpr KeychainAccess access = KeychainAccess::AfterFirstUnlockThisDevice;

    SignerSeal() = delete;

    static QString _key(const QString& deviceId) { return keyPrefix + deviceId; }

    static QCoro::Task<std::optional<QString>> read(std::shared_ptr<SecureStore> store, QString deviceId);
    static QCoro::Task<> write(std::shared_ptr<SecureStore> store, QString deviceId, QString value);
    static QCoro::Task<> clear(std::shared_ptr<SecureStore> store, QString deviceId);
};

} // namespace zeltavo
