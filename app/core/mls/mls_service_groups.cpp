// Groups, members, pending commits, key packages and signing.

#include "core/mls/mls_service.h"

namespace zeltavo {

namespace {

QByteArray groupIdOf(const QString& roomId) {
    return roomId.toUtf8();
}

// Base64 that callers passed in: refused outright when it does not decode.
QByteArray decodeArgument(const std::optional<QByteArray>& bytes, const char* what) {
    if (!bytes)
        throw FormatError(QStringLiteral("%1 is not base64").arg(QLatin1String(what)));
    return *bytes;
}

} // namespace

QCoro::Task<bool> MlsService::isEncrypted(QString roomId) {
    auto self = shared_from_this();
    if (const auto cached = _encrypted.constFind(roomId); cached != _encrypted.constEnd())
        co_return bool(*cached);
    const std::shared_ptr<MlsClient> client = co_await _ensureClient();
    if (!client)
        co_return false;
    const bool has = co_await client->hasGroup(groupIdOf(roomId));
    _encrypted.insert(roomId, has);
    co_return has;
}

QCoro::Task<> MlsService::setupCreatedRoom(QString roomId) {
    auto self = shared_from_this();
    const std::shared_ptr<MlsClient> client = co_await _ensureClient();
    if (!client)
        co_return;
    co_await client->createGroup(groupIdOf(roomId));
    _encrypted.insert(roomId, true);
}

QCoro::Task<bool> MlsService::joinFromWelcome(QString roomId, QString welcomeB64) {
    auto self = shared_from_this();
    const std::shared_ptr<MlsClient> client = co_await _ensureClient();
    if (!client)
        co_return false;
    const auto welcome = _decodeBase64(welcomeB64);
    if (!welcome)
        co_return false;
    QByteArray joined;
    bool ok = true;
    try {
        joined = co_await client->joinGroup(*welcome);
    } catch (...) {
        ok = false;
    }
    if (!ok)
        co_return false;
    if (joined == groupIdOf(roomId)) {
        _encrypted.insert(roomId, true);
        co_return true;
    }
    // A welcome for another group: undo the join.
    bool deleted = true;
    try {
        co_await client->deleteGroup(joined);
    } catch (...) {
        deleted = false;
    }
    if (!deleted) {
        // The store is in an unknown state: open it again on the next operation.
        if (_client == client)
            _client.reset();
        _encrypted.clear();
    }
    co_return false;
}

QCoro::Task<> MlsService::discardGroup(QString roomId) {
    auto self = shared_from_this();
    const std::shared_ptr<MlsClient> client = co_await _ensureClient();
    if (!client)
        co_return;
    try {
        co_await client->deleteGroup(groupIdOf(roomId));
    } catch (...) {
        // gone either way as far as this device is concerned
    }
    _encrypted.insert(roomId, false);
}

QCoro::Task<QList<MemberInfo>> MlsService::listMembers(QString roomId) {
    auto self = shared_from_this();
    const std::shared_ptr<MlsClient> client = co_await _ensureClient();
    if (!client)
        co_return {};
    co_return co_await client->listMembers(groupIdOf(roomId));
}

QCoro::Task<std::optional<MlsAddResult>> MlsService::addMember(QString roomId, QString keyPackageB64) {
    auto self = shared_from_this();
    const std::shared_ptr<MlsClient> client = co_await _ensureClient();
    if (!client)
        co_return std::nullopt;
    const QByteArray keyPackage = decodeArgument(_decodeBase64(keyPackageB64), "key package");
    const AddOutcome outcome = co_await client->addMember(groupIdOf(roomId), keyPackage);
    co_return MlsAddResult{_wireForm(outcome.commit, QStringLiteral("none")),
                           QString::fromLatin1(outcome.welcome.toBase64())};
}

QCoro::Task<std::optional<OrderedJsonObject>> MlsService::removeMember(QString roomId, QString identity) {
    auto self = shared_from_this();
    const std::shared_ptr<MlsClient> client = co_await _ensureClient();
    if (!client)
        co_return std::nullopt;
    const RemoveOutcome outcome = co_await client->removeMember(groupIdOf(roomId), identity);
    co_return _wireForm(outcome.commit, QStringLiteral("none"));
}

QCoro::Task<> MlsService::mergePending(QString roomId) {
    auto self = shared_from_this();
    const std::shared_ptr<MlsClient> client = co_await _ensureClient();
    if (!client)
        co_return;
    co_await client->mergePending(groupIdOf(roomId));
}

QCoro::Task<> MlsService::clearPending(QString roomId) {
    auto self = shared_from_this();
    const std::shared_ptr<MlsClient> client = co_await _ensureClient();
    if (!client)
        co_return;
    try {
        co_await client->clearPending(groupIdOf(roomId));
    } catch (...) {
        // nothing pending, or already gone
    }
}

QCoro::Task<std::optional<MemberInfo>> MlsService::keyPackageInfo(QString keyPackageB64) {
    auto self = shared_from_this();
    const std::shared_ptr<MlsClient> client = co_await _ensureClient();
    if (!client)
        co_return std::nullopt;
    const auto keyPackage = _decodeBase64(keyPackageB64);
    if (!keyPackage)
        co_return std::nullopt;
    std::optional<MemberInfo> info;
    try {
        info = co_await client->keyPackageInfo(*keyPackage);
    } catch (...) {
        info.reset();
    }
    co_return info;
}

QCoro::Task<std::optional<QString>> MlsService::createKeyPackageB64() {
    auto self = shared_from_this();
    const std::shared_ptr<MlsClient> client = co_await _ensureClient();
    if (!client)
        co_return std::nullopt;
    const QByteArray keyPackage = co_await client->createKeyPackage();
    co_return QString::fromLatin1(keyPackage.toBase64());
}

QCoro::Task<std::optional<QStringList>> MlsService::createKeyPackagesB64() {
    auto self = shared_from_this();
    const std::shared_ptr<MlsClient> client = co_await _ensureClient();
    if (!client)
        co_return std::nullopt;
    QStringList packages;
    for (int i = 0; i < 5; ++i) {
        const QByteArray keyPackage = co_await client->createKeyPackage();
        packages.append(QString::fromLatin1(keyPackage.toBase64()));
    }
    co_return packages;
}

QCoro::Task<std::optional<QString>> MlsService::signingPublicKeyB64() {
    auto self = shared_from_this();
    const std::shared_ptr<MlsClient> client = co_await _ensureClient();
    if (!client)
        co_return std::nullopt;
    const QByteArray key = co_await client->signingPublicKey();
    co_return QString::fromLatin1(key.toBase64());
}

QCoro::Task<std::optional<QString>> MlsService::signB64(QByteArray data) {
    auto self = shared_from_this();
    const std::shared_ptr<MlsClient> client = co_await _ensureClient();
    if (!client)
        co_return std::nullopt;
    const QByteArray signature = co_await client->sign(data);
    co_return QString::fromLatin1(signature.toBase64());
}

} // namespace zeltavo
