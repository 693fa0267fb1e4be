#include "core/cold_backup_store.h"

namespace zeltavo {

QCoro::Task<std::optional<QString>> ColdBackupStore::read(std::shared_ptr<SecureStore> store) {
    std::optional<QString> kit;
    try {
        auto reading = store->read(kitEntry, access);
        kit = co_await std::move(reading);
    } catch (const Error&) {
        kit.reset();
    }
    co_return kit;
}

QCoro::Task<> ColdBackupStore::save(std::shared_ptr<SecureStore> store, QString kit) {
    auto writing = store->write(kitEntry, kit, access);
    co_await std::move(writing);
}

QCoro::Task<> ColdBackupStore::clear(std::shared_ptr<SecureStore> store) {
    auto removing = store->remove(kitEntry, access);
    co_await std::move(removing);
}

} // namespace zeltavo
