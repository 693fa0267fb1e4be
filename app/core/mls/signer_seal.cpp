#include "core/mls/signer_seal.h"

namespace zeltavo {

QCoro::Task<std::optional<QString>> SignerSeal::read(std::shared_ptr<SecureStore> store, QString deviceId) {
    co_return co_await store->read(_key(deviceId), access);
}

QCoro::Task<> SignerSeal::write(std::shared_ptr<SecureStore> store, QString deviceId, QString value) {
    co_await store->write(_key(deviceId), std::move(value), access);
}

QCoro::Task<> SignerSeal::clear(std::shared_ptr<SecureStore> store, QString deviceId) {
    co_await store->remove(_key(deviceId), access);
}

} // namespace zeltavo
