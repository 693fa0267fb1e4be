#pragma once

#include "platform/error.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace zeltavo {

// Who may read a keychain entry, as the callers ask for it. The keychain store cannot apply it
// anywhere: qtkeychain 0.13 has no accessibility option, so on macOS an entry gets the
// keychain's default, and the Secret Service on Linux has no such notion at all. Callers still
// read and delete each entry with the value they wrote it with.
enum class KeychainAccess {
    Default,                    // the store's default: readable while unlocked
    AfterFirstUnlockThisDevice, // readable after the first unlock, never synchronised off this device
};

// The keychain could not be used right now (locked, no service, refused). Says nothing about
// whether an entry exists.
class SecureStoreError : public Error {
public:
    using Error::Error;
};

// A keychain-backed key-value store for secrets. Every operation is asynchronous; a missing
// entry reads as none and deleting a missing entry succeeds.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key, KeychainAccess access) = 0;
    virtual QCoro::Task<> write(QString key, QString value, KeychainAccess access) = 0;
    virtual QCoro::Task<> remove(QString key, KeychainAccess access) = 0;
};

} // namespace zeltavo
