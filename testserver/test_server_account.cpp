// Sign-up, device linking, signing keys and the link backup.
#include "test_server.h"

#include "json_input.h"
#include "request_error.h"
#include "server_state.h"
#include "signatures.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QRandomGenerator>

#include <utility>

namespace zeltavo {

using namespace testserver;
using Status = QHttpServerResponder::StatusCode;

namespace {

// Nonces from linkCodeChallenge and codes from createLinkCode share this lifetime, so each stays
// valid for five minutes, counted from its own creation.
constexpr int linkLifetimeSecs = 300;
// The label that opens the signed answer to a link-code challenge; the client's must be the same.
constexpr QByteArrayView linkCodeLabel{"zeltavo-link-code-v1"};
// The view over the literal leaves out the terminating zero byte, so exactly 20 bytes go into the
// signed data. An edit that changes the label's length stops the build here.
static_assert(linkCodeLabel.size() == 20);

// label | user id | device id | nonce, the ids as UTF-8 and the nonce decoded.
QByteArray linkCodeBytes(const Caller& caller, const QString& nonce) {
    // The parts are joined without separators or length fields, so the signer must append the same
    // parts in the same order. The nonce goes in as its raw bytes, not as the base64 text the
    // client received.
    QByteArray out = linkCodeLabel.toByteArray();
    out += caller.userId().toUtf8();
    out += caller.deviceId().toUtf8();
    out += QByteArray::fromBase64(nonce.toLatin1());
    return out;
}
// Counts the open nonces of all devices together. linkCodeChallenge drops the expired ones before
// it compares, so only live challenges use up the limit.
constexpr size_t maxOpenNonces = 10000;

// Sign-up and device linking both answer with this object, so a client can start a session the
// same way after either. It carries the new device's access token.
QJsonObject sessionJson(const User& user, const Device& device) {
    return {
        {"user_id", user.id},           {"device_id", device.id}, {"nickname", user.nickname},
        {"access_token", device.token}, {"bio", user.bio},        {"avatar_url", user.avatarUrl},
    };
}

// Trimming comes before the empty check, so "  Ann  " becomes "Ann", while a nickname made only of
// blanks is refused with 400.
QString nicknameFrom(const QJsonObject& body) {
    const QString nickname = requireString(body, QStringLiteral("nickname"), 64).trimmed();
    if (nickname.isEmpty())
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "nickname"}});
    return nickname;
}

} // namespace

TestServer::Response TestServer::signUpAnonymous(const Request& request) {
    const QJsonObject body = bodyObject(request.body());
    const QString nickname = nicknameFrom(body);
    const QString platform =
        optionalString(body, QStringLiteral("platform"), 32).value_or(QStringLiteral("unknown"));
    // Compared after trimming and before newUser runs, so a refused nickname leaves no user or
    // device behind.
    if (_refusedNicknames.contains(nickname))
        throw RequestError(409, QStringLiteral("nickname_unavailable"));
    User& user = newUser(nickname);
    Device& device = newDevice(user.id, platform);
    return Response(sessionJson(user, device));
}

// There is no Caller here: the link code alone decides which account the new device joins. All the
// checks come before the code is spent, so a refused request leaves it as it was.
TestServer::Response TestServer::linkDevice(const Request& request) {
    const QJsonObject body = bodyObject(request.body());
    // People type the code as shown, with its hyphen and in any case.
    QString code = requireString(body, QStringLiteral("code"), 64).toLower();
    code.remove(QLatin1Char('-'));
    // simplified() turns tabs and line breaks into plain spaces, which are then removed, so "
    // ABCD-12 34" is looked up as "abcd1234". The keys of linkCodes must therefore be lower case
    // without hyphens or blanks.
    code = code.simplified().remove(QLatin1Char(' '));
    const QString platform =
        optionalString(body, QStringLiteral("platform"), 32).value_or(QStringLiteral("unknown"));

    const auto link = _state->linkCodes.find(code);
    if (link == _state->linkCodes.end())
        throw RequestError(404, QStringLiteral("link_code_not_found"));
    // A used code stays in the map until createLinkCode sweeps it after its expiry. Until then a
    // second attempt gets 422; afterwards the same code gets 404.
    if (link->second.used || link->second.expiresAt < QDateTime::currentDateTimeUtc())
        throw RequestError(422, QStringLiteral("link_code_expired"));
    // The code holds only a user id, so the account is looked up again; if it is gone, the code is
    // reported as unknown.
    const auto user = _state->users.find(link->second.userId);
    if (user == _state->users.end())
        throw RequestError(404, QStringLiteral("link_code_not_found"));
    link->second.used = true;
    Device& device = newDevice(user->second.id, platform);
    return Response(sessionJson(user->second, device));
}

TestServer::Response TestServer::linkCodeChallenge(const Caller& caller) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Nonces that were handed out but not used are removed here. Without this sweep they would
    // keep counting towards maxOpenNonces and end in 503 for everyone.
    std::erase_if(_state->linkNonces, [&](const auto& entry) { return entry.second.expiresAt < now; });
    if (_state->linkNonces.size() >= maxOpenNonces)
        throw RequestError(503, QStringLiteral("too_many_challenges"));
    QByteArray bytes(32, Qt::Uninitialized);
    // Fills the uninitialized buffer completely: 32 bytes are 8 values of 4 bytes. A new size must
    // stay a multiple of 4, or the last bytes would keep undefined content.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    const QString nonce = QString::fromLatin1(bytes.toBase64());
    // The base64 text itself is the key, so the client must send it back unchanged. Storing the
    // device id ties the nonce to this device, and one device may hold several at once.
    _state->linkNonces[nonce] = LinkNonce{caller.deviceId(), now.addSecs(linkLifetimeSecs)};
    return Response(QJsonObject{{"nonce", nonce}});
}

TestServer::Response TestServer::createLinkCode(const Caller& caller, const Request& request) {
    const QJsonObject body = bodyObject(request.body(), true);
    const auto nonce = optionalString(body, QStringLiteral("nonce"), 128);
    const auto signature = optionalString(body, QStringLiteral("signature"), 512);
    // The two fields come together or not at all. The error names the missing one: a nonce without
    // a signature reports "signature".
    if (nonce.has_value() != signature.has_value())
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", nonce ? "signature" : "nonce"}});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (nonce) {
        // The nonce must be one this device was given, unexpired and unused, and signed with the
        // device's registered key. A refused signature spends the nonce too.
        const auto issued = _state->linkNonces.find(*nonce);
        // All three cases give the same answer. A nonce issued to another device is refused
        // without being erased, so its rightful device can still use it.
        if (issued == _state->linkNonces.end() || issued->second.deviceId != caller.deviceId() ||
            issued->second.expiresAt < now)
            throw RequestError(422, QStringLiteral("invalid_nonce"));
        // Must come before requireSignedBy, which leaves by an exception when it refuses. The text
        // in nonce belongs to the request, so it can still be read after the entry is gone.
        _state->linkNonces.erase(issued);
        requireSignedBy(caller, linkCodeBytes(caller, *nonce), *signature);
    }
    // Spent codes go only once they expire, so the loop below also avoids codes that were used a
    // short while ago.
    std::erase_if(_state->linkCodes, [&](const auto& entry) { return entry.second.expiresAt < now; });
    QString code;
    // Drawing again on a collision matters because the assignment below would otherwise overwrite
    // a live code and hand it to a different account.
    do {
        code = newCode();
    } while (_state->linkCodes.count(code));
    _state->linkCodes[code] = LinkCode{code, caller.userId(), now.addSecs(linkLifetimeSecs), false};
    return Response(QJsonObject{
        {"code", code},
        {"link_url", QStringLiteral("zeltavo://link/") + code},
        {"expires_at", isoTime(now.addSecs(linkLifetimeSecs))},
    });
}

// The first key a device registers stays. Sending the same text again succeeds, so a client may
// safely repeat the request, while a different key gets 409.
TestServer::Response TestServer::putSigningKey(const Caller& caller, const Request& request) {
    const QJsonObject body = bodyObject(request.body());
    const QString key = requireString(body, QStringLiteral("public_key"), 1024);
    if (key.isEmpty())
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "public_key"}});
    // Kept verbatim: clients compare it as text with what they see in handshakes.
    if (!caller.device->signingKey)
        caller.device->signingKey = key;
    else if (*caller.device->signingKey != key)
        throw RequestError(409, QStringLiteral("signing_key_conflict"));
    return Response(QJsonObject{});
}

// Devices that have not registered a key are left out, so a known user may get an empty list; only
// an unknown user gets 404.
TestServer::Response TestServer::deviceKeys(const QString& userId) {
    if (!_state->users.count(userId))
        throw RequestError(404, QStringLiteral("user_not_found"));
    QJsonArray keys;
    for (const auto& [id, device] : _state->devices)
        if (device.userId == userId && device.signingKey)
            keys.append(QJsonObject{{"device_id", id}, {"public_key", *device.signingKey}});
    return Response(QJsonObject{{"device_keys", keys}});
}

TestServer::Response TestServer::putLinkBackup(const Caller& caller, const Request& request) {
    return storeLinkBackup(caller.userId(), request.body());
}

// Shared by the direct upload and releaseHeldLinkBackups, so a held upload meets the same limits,
// measured when it is released.
TestServer::Response TestServer::storeLinkBackup(const QString& userId, const QByteArray& bytes) {
    if (bytes.isEmpty())
        throw RequestError(400, QStringLiteral("empty_body"));
    if (bytes.size() > _limits.maxUpload)
        throw RequestError(413, QStringLiteral("body_too_large"));
    const auto existing = _state->linkBackups.find(userId);
    const qint64 replaced = existing == _state->linkBackups.end() ? 0 : existing->second.size();
    // The backup being replaced is taken off first. With a limit of 100, 90 stored and an old
    // backup of 30, a new one of 35 gives 95 and fits. Reaching the limit exactly is allowed.
    if (storedBytes() - replaced + bytes.size() > _limits.maxMediaTotal)
        throw RequestError(507, QStringLiteral("storage_full"));
    _state->linkBackups[userId] = bytes;
    // Counts stored uploads only, as the refusals above have already thrown.
    ++_linkBackupUploads;
    return Response(QJsonObject{});
}

void TestServer::releaseHeldLinkBackups(std::optional<int> failWith) {
    // The member list is emptied before the loop starts, so each held responder is answered once
    // and a second call finds nothing left over from this one.
    for (HeldLinkBackup& held : std::exchange(_heldLinkBackups, {})) {
        unguarded([&] {
            // Thrown as a RequestError like the refusals in storeLinkBackup, so both reach
            // unguarded the same way. With failWith set nothing is stored and the upload count
            // stays unchanged.
            if (failWith)
                throw RequestError(*failWith, QStringLiteral("upload_failed"));
            return storeLinkBackup(held.userId, held.bytes);
        }).write(std::move(*held.responder));
    }
}

TestServer::Response TestServer::getLinkBackup(const Caller& caller) {
    // Counted before the lookup, so requests that end in 404 are included, unlike the upload
    // count.
    ++_linkBackupDownloads;
    const auto backup = _state->linkBackups.find(caller.userId());
    if (backup == _state->linkBackups.end())
        throw RequestError(404, QStringLiteral("not_found"));
    return Response(QByteArrayLiteral("application/octet-stream"), backup->second);
}

// Erasing a missing backup does nothing, so deleting twice succeeds both times.
TestServer::Response TestServer::deleteLinkBackup(const Caller& caller) {
    _state->linkBackups.erase(caller.userId());
    return Response(QJsonObject{});
}

bool TestServer::hasLinkBackup(const QString& userId) const {
    return _state->linkBackups.count(userId) > 0;
}

// An empty optional means there is no backup for this user; storeLinkBackup refuses empty bytes,
// so it does not store an empty array.
std::optional<QByteArray> TestServer::linkBackup(const QString& userId) const {
    const auto backup = _state->linkBackups.find(userId);
    if (backup == _state->linkBackups.end())
        return std::nullopt;
    return backup->second;
}

} // namespace zeltavo
