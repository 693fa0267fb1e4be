#include "core/mls/mls_client.h"

#include "core/mls/mls_bridge.h"
#include "core/mls/mls_bridge_api.h"
#include "core/mls/mls_client_impl.h"

namespace zeltavo {

namespace {

QCoro::Task<std::shared_ptr<MlsClient>> asClient(QCoro::Task<std::shared_ptr<MlsClientImpl>> opening) {
    std::shared_ptr<MlsClientImpl> client = co_await std::move(opening);
    co_return client;
}

} // namespace

// Not coroutines: the bridge check and the dispatch happen before the task is returned.
QCoro::Task<std::shared_ptr<MlsClient>> MlsClient::open(const QString& directory, const QString& deviceId) {
    return asClient(MlsBridge::api().open(directory, deviceId));
}

QCoro::Task<std::shared_ptr<MlsClient>>
MlsClient::openSealed(const QString& directory, const QString& deviceId, const QByteArray& keyPair) {
    return asClient(MlsBridge::api().openSealed(directory, deviceId, keyPair));
}

} // namespace zeltavo
