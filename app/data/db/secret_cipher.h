#pragma once

#include "platform/secure_store.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace zeltavo {

// Seals secret columns with AES-256-GCM under one key per install, kept in the keychain
// (readable after the first unlock, this device only). A stored value is the prefix and
// padded base64 of the 12-byte random nonce, the ciphertext and the 16-byte tag; the
// associated data binds it to its column and row, so a value cannot be moved elsewhere.
class SecretCipher : public QObject, public std::enable_shared_from_this<SecretCipher> {
    Q_OBJECT
public:
    static constexpr const char* keyEntry = "zeltavo_db_secrets_key_v1";
    static constexpr KeychainAccess keyAccess = KeychainAccess::AfterFirstUnlockThisDevice;
    static constexpr QLatin1StringView prefix{"zvenc1:"};

    explicit SecretCipher(std::shared_ptr<SecureStore> store) : _store(std::move(store)) {}

    // The key: read from the keychain once, or made and stored on first use when there is
    // none. A keychain that fails, or holds an entry that is not a key, throws
    // SecureStoreError and is never overwritten.
    QCoro::Task<QByteArray> key();

    static bool isSealed(const QString& stored) { return stored.startsWith(prefix); }
    static QString seal(const QByteArray& key, const QString& plain, const QByteArray& context);
    // None when the value does not open under this key and context.
    static std::optional<QString> open(const QByteArray& key, const QString& stored,
                                       const QByteArray& context);

signals:
    void loadFinished();

private:
    QCoro::Task<QByteArray> load();

    std::shared_ptr<SecureStore> _store;
    QByteArray _key;
    bool _loading = false;
};

} // namespace zeltavo
