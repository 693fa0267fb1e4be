// The "mls10" envelope: the wire form that encryption gives and the stored form that
// decryption gives, and the inbox files that stand in for a decryption.

#include "core/mls/mls_service.h"

#include "core/api/url_path.h"
#include "core/await_helpers.h"
#include "core/base64.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

namespace zeltavo {

namespace {

const QString kSenderDevice = QStringLiteral("_sender_device");
const QString kForgedSender = QStringLiteral("_forged_sender");

OrderedJsonObject storedForm(OrderedJsonObject payload) {
    return OrderedJsonObject{{QStringLiteral("v"), 2},
                             {QStringLiteral("alg"), QStringLiteral("mls10")},
                             {QStringLiteral("payload"), std::move(payload)}};
}

OrderedJsonObject typeOnly(const char* type) {
    return OrderedJsonObject{{QStringLiteral("type"), QString::fromLatin1(type)}};
}

// The plaintext of an application message as a payload, kept as the sender wrote it (key order,
// numbers); none when it is not a JSON object in UTF-8. The sender is the library's, never the
// payload's own claim: every member that claims one goes, however its key is spelled.
std::optional<OrderedJsonObject> applicationPayload(const Incoming& in) {
    if (!in.plaintext)
        return std::nullopt;
    std::optional<OrderedJsonObject> payload = OrderedJsonObject::parse(*in.plaintext);
    if (!payload)
        return std::nullopt;
    payload->remove(kSenderDevice);
    payload->remove(kForgedSender);
    if (in.sender)
        payload->insert(kSenderDevice, *in.sender);
    return payload;
}

OrderedJsonObject handshakePayload(const Incoming& in) {
    OrderedJsonObject payload = typeOnly("mls_handshake");
    if (!in.added.isEmpty()) {
        OrderedJsonArray added;
        for (const MemberInfo& m : in.added)
            added.append(
                OrderedJsonObject{{QStringLiteral("device_id"), m.identity},
                                  {QStringLiteral("key"), QString::fromLatin1(m.signatureKey.toBase64())}});
        payload.insert(QStringLiteral("added"), std::move(added));
    }
    if (!in.removed.isEmpty()) {
        OrderedJsonArray removed;
        for (const MemberInfo& m : in.removed)
            removed.append(OrderedJsonObject{{QStringLiteral("device_id"), m.identity}});
        payload.insert(QStringLiteral("removed"), std::move(removed));
    }
    return payload;
}

// P for a processed message; none when it must be stored as undecryptable.
std::optional<OrderedJsonObject> payloadOf(const Incoming& in, const QJsonValue& hint) {
    switch (in.kind) {
    case IncomingKind::application:
        return applicationPayload(in);
    case IncomingKind::handshake:
        return handshakePayload(in);
    case IncomingKind::own:
        // Only this device's own commit comes back with hint "none"; its own application
        // messages cannot be decrypted by itself.
        if (hint.isString() && hint.toString() == QLatin1String("none"))
            return typeOnly("mls_handshake");
        return std::nullopt;
    case IncomingKind::rejectedExternalJoin: {
        OrderedJsonObject payload = typeOnly("mls_handshake");
        payload.insert(QStringLiteral("reason"), QStringLiteral("rejected_external_join"));
        return payload;
    }
    }
    return std::nullopt;
}

} // namespace

OrderedJsonObject MlsService::_wireForm(const QByteArray& message, const std::optional<QString>& hint) {
    OrderedJsonObject envelope{{QStringLiteral("v"), 2}, {QStringLiteral("alg"), QStringLiteral("mls10")}};
    if (hint)
        envelope.insert(QStringLiteral("hint"), *hint);
    envelope.insert(QStringLiteral("payload"),
                    OrderedJsonObject{{QStringLiteral("ct"), QString::fromLatin1(message.toBase64())}});
    return envelope;
}

QCoro::Task<OrderedJsonObject> MlsService::encryptPayload(QString roomId, QJsonObject payload,
                                                          std::optional<QString> hint) {
    auto self = shared_from_this();
    auto ensuring = _ensureClient();
    const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
    if (!client)
        throw MlsUnavailableError();
    const QByteArray plaintext = json::compact(QJsonValue(payload));
    const QByteArray groupId = roomId.toUtf8();
    auto encrypting = client->encrypt(groupId, plaintext);
    const QByteArray message = co_await std::move(encrypting);
    co_return _wireForm(message, hint);
}

std::optional<QString> MlsService::inboxFilePath(const QString& roomId, qint64 seq) const {
    // The room id comes from the server: only its canonical form may name a file.
    if (!_baseDir || !isCanonicalUuid(roomId))
        return std::nullopt;
    return *_baseDir + QStringLiteral("/mls_inbox/") + roomId + QLatin1Char('_') + QString::number(seq) +
           QStringLiteral(".json");
}

std::optional<OrderedJsonObject> MlsService::_takeInbox(const QString& roomId, qint64 seq) const {
    const std::optional<QString> path = inboxFilePath(roomId, seq);
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<OrderedJsonObject> object = OrderedJsonObject::parse(file.readAll());
    file.close();
    if (!object || !file.remove())
        return std::nullopt;
    return object;
}

QCoro::Task<OrderedJsonObject> MlsService::decryptContent(QString roomId, qint64 seq, QJsonObject content) {
    auto self = shared_from_this();
    std::optional<QString> ct;
    const QJsonValue payload = content.value(QLatin1String("payload"));
    if (!payload.isUndefined()) {
        if (!payload.isObject())
            throw FormatError(QStringLiteral("content: \"payload\" must be an object"));
        const QJsonValue ctValue = payload.toObject().value(QLatin1String("ct"));
        if (!ctValue.isUndefined()) {
            if (!ctValue.isString())
                throw FormatError(QStringLiteral("content: \"ct\" must be a text"));
            ct = ctValue.toString();
        }
    }

    auto ensuring = orNone(_ensureClient());
    const std::optional<std::shared_ptr<MlsClient>> ensured = co_await std::move(ensuring);
    const std::shared_ptr<MlsClient> client = ensured.value_or(nullptr);

    if (std::optional<OrderedJsonObject> inbox = _takeInbox(roomId, seq))
        co_return storedForm(std::move(*inbox));
    if (!ct || !client)
        co_return storedForm(typeOnly("undecryptable"));

    std::optional<OrderedJsonObject> stored;
    if (const std::optional<QByteArray> message = decodeBase64(*ct)) {
        const QByteArray groupId = roomId.toUtf8();
        // A message the library refuses is stored as undecryptable.
        auto processing = orNone([&] { return client->processIncoming(groupId, *message); });
        const std::optional<Incoming> in = co_await std::move(processing);
        if (in)
            stored = payloadOf(*in, content.value(QLatin1String("hint")));
    }
    co_return storedForm(stored ? std::move(*stored) : typeOnly("undecryptable"));
}

QCoro::Task<> MlsService::persistReads(QString roomId) {
    auto self = shared_from_this();
    // No client now means none read anything: decryption opens it the same way.
    auto ensuring = orNone(_ensureClient());
    const std::optional<std::shared_ptr<MlsClient>> ensured = co_await std::move(ensuring);
    const std::shared_ptr<MlsClient> client = ensured.value_or(nullptr);
    if (!client)
        co_return;
    const QByteArray groupId = roomId.toUtf8();
    auto persisting = client->persistReads(groupId);
    co_await std::move(persisting);
}

} // namespace zeltavo
