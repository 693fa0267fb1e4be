/*
 * Keeps entries in a hash; read, write and remove first count the call, then let check() throw, so
 * failed attempts are counted too.
 */
#include "platform/memory_secure_store.h"

namespace zeltavo {

void MemorySecureStore::check() const {
    if (_unavailable)
        throw SecureStoreError(QStringLiteral("keychain unavailable"));
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key, KeychainAccess) {
    ++_reads;
    check();
    co_return value(key);
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value, KeychainAccess access) {
    ++_writes;
    check();
    // Replaces an existing entry, accessibility included.
    _entries.insert(key, Entry{_corruptWrites.value_or(value), access});
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key, KeychainAccess) {
    ++_removes;
    check();
    _entries.remove(key);
    co_return;
}

std::optional<QString> MemorySecureStore::value(const QString& key) const {
    const auto it = _entries.constFind(key);
    if (it == _entries.cend())
        return std::nullopt;
    return it->value;
}

// Skips check(), the counters and the corrupt text, so a test can prepare entries while the store
// is unavailable.
void MemorySecureStore::set(const QString& key, const QString& value, KeychainAccess access) {
    _entries.insert(key, Entry{value, access});
}

} // namespace zeltavo
