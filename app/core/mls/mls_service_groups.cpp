// Groups, members, pending commits, key packages and signing.

#include "core/mls/mls_service.h"

#include "core/await_helpers.h"
#include "core/base64.h"

namespace zeltavo {

namespace {

// Must give the same bytes as encryptPayload, decryptContent and persistReads, which convert the
// room id themselves; a different mapping here would put members and messages in different groups.
QByteArray groupIdOf(const QString& roomId) {
    return roomId.toUtf8();
}

// Base64 that callers passed in: refused outright when it does not decode.
QByteArray decodeArgument(const std::optional<QByteArray>& bytes, const char* what) {
    // Thrown inside the calling coroutine, so the error surfaces where that caller's task is
    // awaited.
    if (!bytes)
        throw FormatError(QStringLiteral("%1 is not base64").arg(QLatin1String(what)));
    return *bytes;
}

} // namespace

// Answers from the cache where it can, so the client is asked at most once per room while the
// entry stands. Creating, joining and discarding a group overwrite the entry, and a reset drops
// them all.
QCoro::Task<bool> MlsService::isEncrypted(QString roomId) {
    auto self = shared_from_this();
    if (const auto cached = _encrypted.constFind(roomId); cached != _encrypted.constEnd())
        co_return bool(*cached);
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    // This false is not cached: it reflects the missing client and says nothing about the group.
    if (!client)
        co_return false;
    const QByteArray groupId = groupIdOf(roomId);
    auto asking = client->hasGroup(groupId);
    const bool has = co_await std::move(asking);
    _encrypted.insert(roomId, has);
    co_return has;
}

QCoro::Task<> MlsService::setupCreatedRoom(QString roomId) {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    if (!client)
        co_return;
    const QByteArray groupId = groupIdOf(roomId);
    auto creating = client->createGroup(groupId);
    co_await std::move(creating);
    // Written only once createGroup has succeeded; if it throws, the entry stays as it was. It
    // also replaces a false that an earlier isEncrypted may have cached for the room.
    _encrypted.insert(roomId, true);
}

// True only when the welcome was joined and its group is this room's. Undecodable base64, a
// welcome the library refuses and a welcome for another group all give false.
QCoro::Task<bool> MlsService::joinFromWelcome(QString roomId, QString welcomeB64) {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    if (!client)
        co_return false;
    const auto welcome = decodeBase64(welcomeB64);
    if (!welcome)
        co_return false;
    // The group id is known only from the result of the join, so the check against the room has to
    // come afterwards.
    auto joining = orNone([&] { return client->joinGroup(*welcome); });
    const std::optional<QByteArray> joined = co_await std::move(joining);
    if (!joined)
        co_return false;
    if (*joined == groupIdOf(roomId)) {
        _encrypted.insert(roomId, true);
        co_return true;
    }
    // A welcome for another group: undo the join.
    auto undoing = succeeded([&] { return client->deleteGroup(*joined); });
    const bool deleted = co_await std::move(undoing);
    if (!deleted) {
        // The store is in an unknown state: open it again on the next operation.
        if (_client == client)
            _client.reset();
        // Cached answers for other rooms came from the same store, so they go too and isEncrypted
        // asks again.
        _encrypted.clear();
    }
    co_return false;
}

QCoro::Task<> MlsService::discardGroup(QString roomId) {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    if (!client)
        co_return;
    const QByteArray groupId = groupIdOf(roomId);
    // Whether or not the library could delete it, the group is gone for this device.
    auto deleting = succeeded([&] { return client->deleteGroup(groupId); });
    co_await std::move(deleting);
    // The explicit false spares isEncrypted a further question to the library, which would still
    // report the group if the deletion had failed.
    _encrypted.insert(roomId, false);
}

QCoro::Task<QList<MemberInfo>> MlsService::listMembers(QString roomId) {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    if (!client)
        co_return {};
    const QByteArray groupId = groupIdOf(roomId);
    // A failure in the library reaches the caller as an exception and is not turned into an empty
    // list.
    auto listing = client->listMembers(groupId);
    co_return co_await std::move(listing);
}

QCoro::Task<std::optional<MlsAddResult>> MlsService::addMember(QString roomId, QString keyPackageB64) {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    if (!client)
        co_return std::nullopt;
    // Decoded after the client check, so while unavailable even malformed base64 gives none; with
    // a client it throws FormatError, where keyPackageInfo would answer none.
    const QByteArray keyPackage = decodeArgument(decodeBase64(keyPackageB64), "key package");
    const QByteArray groupId = groupIdOf(roomId);
    auto adding = client->addMember(groupId, keyPackage);
    const AddOutcome outcome = co_await std::move(adding);
    // The hint "none" matters when the server hands this commit back: payloadOf then stores this
    // device's own message as a handshake, and without the hint it would become undecryptable.
    co_return MlsAddResult{_wireForm(outcome.commit, QStringLiteral("none")),
                           QString::fromLatin1(outcome.welcome.toBase64())};
}

QCoro::Task<std::optional<OrderedJsonObject>> MlsService::removeMember(QString roomId, QString identity) {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    if (!client)
        co_return std::nullopt;
    const QByteArray groupId = groupIdOf(roomId);
    auto removing = client->removeMember(groupId, identity);
    const RemoveOutcome outcome = co_await std::move(removing);
    // Carries the same hint as addMember's commit, for the same reason. There is no welcome here,
    // so the envelope alone is the result.
    co_return _wireForm(outcome.commit, QStringLiteral("none"));
}

QCoro::Task<> MlsService::mergePending(QString roomId) {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    if (!client)
        co_return;
    const QByteArray groupId = groupIdOf(roomId);
    // Unlike in clearPending, a failure is passed on, so the caller learns that the commit was not
    // merged. Without a client the method returns normally and nothing has been merged.
    auto merging = client->mergePending(groupId);
    co_await std::move(merging);
}

QCoro::Task<> MlsService::clearPending(QString roomId) {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    if (!client)
        co_return;
    const QByteArray groupId = groupIdOf(roomId);
    // A failure means nothing pending, or already gone.
    auto clearing = succeeded([&] { return client->clearPending(groupId); });
    co_await std::move(clearing);
}

QCoro::Task<std::optional<MemberInfo>> MlsService::keyPackageInfo(QString keyPackageB64) {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    if (!client)
        co_return std::nullopt;
    const auto keyPackage = decodeBase64(keyPackageB64);
    if (!keyPackage)
        co_return std::nullopt;
    // A package that decodes but that the library rejects also ends as none. The lambda refers to
    // locals of this coroutine, which stay alive in its frame until the wait is over.
    auto reading = orNone([&] { return client->keyPackageInfo(*keyPackage); });
    std::optional<MemberInfo> info = co_await std::move(reading);
    co_return info;
}

QCoro::Task<std::optional<QString>> MlsService::createKeyPackageB64() {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    if (!client)
        co_return std::nullopt;
    // None means only that there is no client; a failure while creating the package is thrown.
    auto creating = client->createKeyPackage();
    const QByteArray keyPackage = co_await std::move(creating);
    co_return QString::fromLatin1(keyPackage.toBase64());
}

QCoro::Task<std::optional<QStringList>> MlsService::createKeyPackagesB64() {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    if (!client)
        co_return std::nullopt;
    QStringList packages;
    // All or nothing for the caller: if the third call throws, the two packages already made are
    // not returned, although the library has created them.
    for (int i = 0; i < 5; ++i) {
        auto creating = client->createKeyPackage();
        const QByteArray keyPackage = co_await std::move(creating);
        packages.append(QString::fromLatin1(keyPackage.toBase64()));
    }
    co_return packages;
}

QCoro::Task<std::optional<QString>> MlsService::signingPublicKeyB64() {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    if (!client)
        co_return std::nullopt;
    auto reading = client->signingPublicKey();
    const QByteArray key = co_await std::move(reading);
    co_return QString::fromLatin1(key.toBase64());
}

QCoro::Task<std::optional<QString>> MlsService::signB64(QByteArray data) {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    if (!client)
        co_return std::nullopt;
    // The raw bytes are signed as given; base64 is applied only to the resulting signature, so a
    // verifier must check it against the unencoded data.
    auto signing = client->sign(data);
    const QByteArray signature = co_await std::move(signing);
    co_return QString::fromLatin1(signature.toBase64());
}

} // namespace zeltavo
