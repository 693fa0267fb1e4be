/*
 * Reads, writes and removes one secure-store entry per device id. All three calls build the key
 * with _key and pass the same access class, so they address the same entry.
 */
#include "core/mls/signer_seal.h"

namespace zeltavo {

QCoro::Task<std::optional<QString>> SignerSeal::read(std::shared_ptr<SecureStore> store, QString deviceId) {
    auto reading = store->read(_key(deviceId), access);
    co_return co_await std::move(reading);
}

QCoro::Task<> SignerSeal::write(std::shared_ptr<SecureStore> store, QString deviceId, QString value) {
    auto writing = store->write(_key(deviceId), std::move(value), access);
    co_await std::move(writing);
}

QCoro::Task<> SignerSeal::clear(std::shared_ptr<SecureStore> store, QString deviceId) {
    auto removing = store->remove(_key(deviceId), access);
    co_await std::move(removing);
}

} // namespace zeltavo
