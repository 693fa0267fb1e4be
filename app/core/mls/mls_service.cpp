// Opening this device's client: base directory, bridge, signer seal, identity-mismatch recovery.

#include "core/mls/mls_service.h"

#include "core/await_helpers.h"
#include "core/base64.h"
#include "core/mls/mls_bridge.h"
#include "core/mls/mls_errors.h"
#include "core/mls/signer_seal.h"

#include <QDateTime>
#include <QDir>

#include <coroutine>
#include <exception>
#include <vector>

namespace zeltavo {

// The open in flight; every caller that arrives meanwhile awaits it and is resumed when it
// finishes. A suspended caller's frame outlives its task handle, so resuming it is safe.
struct MlsService::PendingOpen {
    bool done = false;
    std::shared_ptr<MlsClient> client;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    void finish() {
        done = true;
        const std::vector<std::coroutine_handle<>> resuming = std::move(waiters);
        waiters.clear();
        for (const std::coroutine_handle<> waiter : resuming)
            waiter.resume();
    }

    struct Awaiter {
        PendingOpen& pending;
        bool await_ready() const noexcept { return pending.done; }
        void await_suspend(std::coroutine_handle<> waiter) { pending.waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
};

MlsClientOpener MlsClientOpener::native() {
    // Coroutine lambdas: the arguments live in their frames, not in a caller's temporaries.
    return {[](QString directory, QString deviceId) -> QCoro::Task<std::shared_ptr<MlsClient>> {
                auto opening = MlsClient::open(directory, deviceId);
                co_return co_await std::move(opening);
            },
            [](QString directory, QString deviceId,
               QByteArray keyPair) -> QCoro::Task<std::shared_ptr<MlsClient>> {
                auto opening = MlsClient::openSealed(directory, deviceId, keyPair);
                co_return co_await std::move(opening);
            }};
}

std::shared_ptr<MlsService> MlsService::create(Session session, BaseDirHook baseDirHook,
                                               std::shared_ptr<SecureStore> secureStore,
                                               std::shared_ptr<Directories> directories,
                                               MlsClientOpener opener) {
    return std::shared_ptr<MlsService>(new MlsService(std::move(session), std::move(baseDirHook),
                                                      std::move(secureStore), std::move(directories),
                                                      std::move(opener)));
}

MlsService::MlsService(Session session, BaseDirHook baseDirHook, std::shared_ptr<SecureStore> secureStore,
                       std::shared_ptr<Directories> directories, MlsClientOpener opener)
    : _session(std::move(session)), _baseDirHook(std::move(baseDirHook)),
      _secureStore(std::move(secureStore)), _directories(std::move(directories)), _opener(std::move(opener)) {
}

QCoro::Task<bool> MlsService::available() {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    co_return client != nullptr;
}

QCoro::Task<std::shared_ptr<MlsClient>> MlsService::_ensureClient() {
    auto self = shared_from_this();
    // co_return moves from an lvalue it is given (QCoro's return_value): hand out copies only.
    if (_client) {
        std::shared_ptr<MlsClient> client = _client;
        co_return client;
    }
    if (_unavailable)
        co_return std::shared_ptr<MlsClient>();
    if (const std::shared_ptr<PendingOpen> pending = _opening) {
        PendingOpen::Awaiter waiting{*pending};
        co_await waiting;
        if (pending->error)
            std::rethrow_exception(pending->error);
        std::shared_ptr<MlsClient> client = pending->client;
        co_return client;
    }
    const auto pending = std::make_shared<PendingOpen>();
    _opening = pending;
    try {
        auto opening = _openClient();
        pending->client = co_await std::move(opening);
    } catch (...) {
        // Whatever it is, every waiter must be resumed; each of them rethrows it.
        pending->error = std::current_exception();
    }
    if (_opening == pending)
        _opening.reset();
    pending->finish();
    if (pending->error)
        std::rethrow_exception(pending->error);
    std::shared_ptr<MlsClient> client = pending->client;
    co_return client;
}

QCoro::Task<std::optional<QString>> MlsService::_hookDir() {
    auto self = shared_from_this();
    if (!_baseDirHook)
        co_return std::nullopt;
    auto hooking = orNone(_baseDirHook); // a failing hook counts as none
    std::optional<QString> dir = co_await std::move(hooking);
    if (dir && dir->isEmpty())
        dir.reset();
    co_return dir;
}

QCoro::Task<std::optional<QString>> MlsService::_resolveBaseDir() {
    auto self = shared_from_this();
    auto hooking = _hookDir();
    std::optional<QString> dir = co_await std::move(hooking);
    if (dir)
        co_return dir;
    const QString support = _directories->applicationSupport();
    if (support.isEmpty())
        co_return std::nullopt;
    co_return support;
}

namespace {

// Another service may have initialised the bridge while this one waited: that is success too.
QCoro::Task<> initBridge() {
    std::exception_ptr failure;
    try {
        auto initialising = MlsBridge::init();
        co_await std::move(initialising);
    } catch (const Error&) {
        failure = std::current_exception();
    }
    if (failure && !MlsBridge::isInitialised())
        std::rethrow_exception(failure);
}

} // namespace

namespace {

QCoro::Task<std::shared_ptr<MlsClient>> openSealedOrNone(MlsClientOpener opener, QString store,
                                                         QString deviceId, std::optional<QString> seal) {
    std::shared_ptr<MlsClient> client;
    if (!seal)
        co_return client;
    const std::optional<QByteArray> keyPair = decodeBase64(*seal);
    if (!keyPair)
        co_return client;
    // A seal that does not open this store counts as none: the plain open comes next.
    auto opening = orNone([&] { return opener.openSealed(store, deviceId, *keyPair); });
    std::optional<std::shared_ptr<MlsClient>> opened = co_await std::move(opening);
    if (opened)
        client = std::move(*opened);
    co_return client;
}

// Opens the store, setting a store of another identity aside first. Throws on any other failure.
QCoro::Task<std::shared_ptr<MlsClient>> openPlain(MlsClientOpener opener, QString base, QString deviceId) {
    const QString store = base + QStringLiteral("/mls");
    bool mismatch = false;
    std::exception_ptr failure;
    std::shared_ptr<MlsClient> client;
    try {
        auto opening = opener.open(store, deviceId);
        client = co_await std::move(opening);
    } catch (const MlsNativeError& e) {
        mismatch = e.message().contains(QLatin1String("identity mismatch"));
        failure = std::current_exception();
    }
    if (!failure)
        co_return client;
    if (!mismatch)
        std::rethrow_exception(failure);
    const QString stale =
        base + QStringLiteral("/mls_stale_") + QString::number(QDateTime::currentMSecsSinceEpoch());
    if (!QDir().rename(store, stale))
        throw IoError(QStringLiteral("the mismatched MLS store could not be set aside"));
    auto reopening = opener.open(store, deviceId);
    client = co_await std::move(reopening);
    co_return client;
}

// Keeps the keychain copy of the signing key pair in step with the store; failures are left
// for the next service to retry.
QCoro::Task<> updateSeal(std::shared_ptr<SecureStore> store, std::shared_ptr<MlsClient> client,
                         QString deviceId, std::optional<QString> seal) {
    auto exporting = orNone([&] { return client->exportSigningKeypair(); });
    const std::optional<QByteArray> exported = co_await std::move(exporting);
    if (!exported)
        co_return;
    const QString text = QString::fromLatin1(exported->toBase64());
    if (seal && *seal == text)
        co_return;
    auto writing = succeeded(SignerSeal::write(store, deviceId, text));
    co_await std::move(writing);
}

} // namespace

QCoro::Task<std::shared_ptr<MlsClient>> MlsService::_openClient() {
    auto self = shared_from_this();
    const quint64 generation = _generation;
    const QString deviceId = _session.deviceId();
    std::shared_ptr<MlsClient> client;
    bool failed = false;
    try {
        // The base directory comes first so that inbox files stay reachable while the library
        // itself is missing.
        auto resolving = _resolveBaseDir();
        const std::optional<QString> base = co_await std::move(resolving);
        if (!base)
            co_return client;
        if (_generation == generation)
            _baseDir = base;
        if (!MlsBridge::isInitialised()) {
            auto initialising = initBridge();
            co_await std::move(initialising);
        }
        auto reading = orNone(SignerSeal::read(_secureStore, deviceId)); // a locked keychain: no seal
        const std::optional<QString> seal = co_await std::move(reading);
        auto sealedOpen = openSealedOrNone(_opener, *base + QStringLiteral("/mls"), deviceId, seal);
        client = co_await std::move(sealedOpen);
        if (!client) {
            auto plainOpen = openPlain(_opener, *base, deviceId);
            client = co_await std::move(plainOpen);
        }
        auto sealing = updateSeal(_secureStore, client, deviceId, seal);
        co_await std::move(sealing);
    } catch (const Error&) {
        failed = true;
    }
    if (failed || !client) {
        client.reset();
        if (_generation == generation)
            _unavailable = true;
        co_return client;
    }
    if (_generation == generation)
        _client = client;
    co_return client;
}

void MlsService::_reset() {
    _client.reset();
    _opening.reset();
    _unavailable = false;
    _encrypted.clear();
    ++_generation;
}

QCoro::Task<> MlsService::wipeLocalState() {
    auto self = shared_from_this();
    QStringList bases;
    const auto add = [&bases](const std::optional<QString>& dir) {
        if (!dir || dir->isEmpty())
            return;
        const QString clean = QDir::cleanPath(*dir);
        if (!bases.contains(clean))
            bases.append(clean);
    };
    add(_baseDir);
    auto hooking = _hookDir();
    const std::optional<QString> hooked = co_await std::move(hooking);
    add(hooked);
    try {
        add(_directories->applicationSupport());
    } catch (const Error&) {
        // no platform directory: nothing more to delete
    }
    for (const QString& base : bases) {
        for (const char* name : {"mls", "mls_inbox"}) {
            QDir dir(base + QLatin1Char('/') + QLatin1String(name));
            if (dir.exists())
                dir.removeRecursively(); // a failure leaves this one; the next is tried
        }
    }
    _reset();
}

} // namespace zeltavo
