/*
 * Stores recovery kits in three separate keychain entries, all under the same access. Reads go
 * through readEntry, which turns a store failure into none, while writes and removals let it
 * through. The tasks hold the store by shared pointer, so it stays alive across their waits.
 */
#include "core/cold_backup_store.h"

namespace zeltavo {

namespace {

// An absent entry and an unreadable one look the same to the caller, so none is no proof that
// there is no kit. Exceptions outside the Error family still pass.
QCoro::Task<std::optional<QString>> readEntry(std::shared_ptr<SecureStore> store, QString entry) {
    std::optional<QString> kit;
    try {
        // The call itself is inside the guard, so an Error thrown before the task exists also
        // reads as none.
        auto reading = store->read(entry, ColdBackupStore::access);
        kit = co_await std::move(reading);
    } catch (const Error&) {
        kit.reset();
    }
    co_return kit;
}

} // namespace

QCoro::Task<std::optional<QString>> ColdBackupStore::read(std::shared_ptr<SecureStore> store) {
    return readEntry(std::move(store), kitEntry);
}

QCoro::Task<std::optional<QString>> ColdBackupStore::readUnconfirmed(std::shared_ptr<SecureStore> store) {
    return readEntry(std::move(store), unconfirmedKitEntry);
}

QCoro::Task<> ColdBackupStore::saveUnconfirmed(std::shared_ptr<SecureStore> store, QString kit) {
    auto writing = store->write(unconfirmedKitEntry, kit, access);
    co_await std::move(writing);
}

QCoro::Task<> ColdBackupStore::clearUnconfirmed(std::shared_ptr<SecureStore> store) {
    auto removing = store->remove(unconfirmedKitEntry, access);
    co_await std::move(removing);
}

QCoro::Task<std::optional<QString>> ColdBackupStore::readUnshown(std::shared_ptr<SecureStore> store) {
    return readEntry(std::move(store), unshownKitEntry);
}

QCoro::Task<> ColdBackupStore::saveUnshown(std::shared_ptr<SecureStore> store, QString kit) {
    auto writing = store->write(unshownKitEntry, kit, access);
    co_await std::move(writing);
}

QCoro::Task<> ColdBackupStore::clearUnshown(std::shared_ptr<SecureStore> store) {
    auto removing = store->remove(unshownKitEntry, access);
    co_await std::move(removing);
}

QCoro::Task<> ColdBackupStore::save(std::shared_ptr<SecureStore> store, QString kit) {
    auto writing = store->write(kitEntry, kit, access);
    co_await std::move(writing);
}

QCoro::Task<> ColdBackupStore::clear(std::shared_ptr<SecureStore> store) {
    // The removals run one after another and the first failure ends the task, leaving the later
    // entries in place.
    auto removing = store->remove(kitEntry, access);
    co_await std::move(removing);
    auto removingUnconfirmed = store->remove(unconfirmedKitEntry, access);
    co_await std::move(removingUnconfirmed);
    auto removingUnshown = store->remove(unshownKitEntry, access);
    co_await std::move(removingUnshown);
}

} // namespace zeltavo
