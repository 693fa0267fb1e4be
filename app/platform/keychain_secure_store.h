#pragma once

#include "platform/secure_store.h"

namespace zeltavo {

// The system keychain through qtkeychain (Keychain on macOS, Secret Service on Linux).
// Never falls back to storing secrets in a plain file. The accessibility is not applied: see
// KeychainAccess.
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("zeltavo"));

    QCoro::Task<std::optional<QString>> read(QString key, KeychainAccess access) override;
    QCoro::Task<> write(QString key, QString value, KeychainAccess access) override;
    QCoro::Task<> remove(QString key, KeychainAccess access) override;

private:
    QString _service;
};

} // namespace zeltavo
