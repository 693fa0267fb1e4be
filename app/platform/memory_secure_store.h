#pragma once

#include "platform/secure_store.h"

#include <QHash>

namespace zeltavo {

// An in-memory secure store for tests and for runs without a keychain. It remembers the
// accessibility each entry was written with (what the caller asked for, which the keychain
// store cannot apply), and can be told to fail like a locked keychain.
class MemorySecureStore final : public SecureStore {
public:
    struct Entry {
        QString value;
        KeychainAccess access;
    };

    QCoro::Task<std::optional<QString>> read(QString key, KeychainAccess access) override;
    QCoro::Task<> write(QString key, QString value, KeychainAccess access) override;
    QCoro::Task<> remove(QString key, KeychainAccess access) override;

    // Direct access for tests.
    const QHash<QString, Entry>& entries() const { return _entries; }
    bool contains(const QString& key) const { return _entries.contains(key); }
    std::optional<QString> value(const QString& key) const;
    void set(const QString& key, const QString& value, KeychainAccess access = KeychainAccess::Default);

    // While set, every operation fails with SecureStoreError (a locked or missing keychain).
    void setUnavailable(bool unavailable) { _unavailable = unavailable; }
    // Writes succeed but store this text instead (a keychain that does not read back what it took).
    void setCorruptWrites(std::optional<QString> replacement) { _corruptWrites = std::move(replacement); }
    // Number of operations of each kind, for tests that check what was touched.
    int reads() const { return _reads; }
    int writes() const { return _writes; }
    int removes() const { return _removes; }

private:
    void check() const;

    QHash<QString, Entry> _entries;
    bool _unavailable = false;
    std::optional<QString> _corruptWrites;
    int _reads = 0;
    int _writes = 0;
    int _removes = 0;
};

} // namespace zeltavo
