// Rotation of a device's signing key: started by the device, proved by a one-time code mailed to
// the verified recovery e-mail or by another device of the user, then claimed for a new token.
#include "test_server.h"

#include "json_input.h"
#include "request_error.h"
#include "server_state.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QRandomGenerator>

namespace zeltavo {

using namespace testserver;
using Method = QHttpServerRequest::Method;

namespace {

constexpr int rotationLifetimeSecs = 15 * 60;
constexpr int maxKeyPackages = 20;
// 256 << 10 is 262144, compared with QString::size(), which counts UTF-16 units and not bytes.
constexpr int maxKeyPackageLength = 256 << 10;
// The fifth wrong code closes the rotation.
constexpr int maxCodeMisses = 5;

// Pending rotations past their time expire when next looked at.
void refresh(Rotation& rotation) {
    // Only a pending rotation can expire; completed and failed ones keep their status however old
    // they are. The comparison is strict, so a rotation is still pending at the exact moment of
    // expiresAt, which matches the test in pendingRotation.
    if (rotation.status == QLatin1String("pending") && rotation.expiresAt < QDateTime::currentDateTimeUtc())
        rotation.status = QStringLiteral("expired");
}

} // namespace

// Every route goes through guarded, which supplies the Caller that the handlers rely on. The path
// ending in "active" cannot be taken for a rotation id, because the routes with an id have one
// more segment.
void TestServer::registerRotationRoutes() {
    QHttpServer& http = *_http;
    using Req = const QHttpServerRequest&;
    using Arg = const QString&;
    http.route("/v1/devices/rotate", Method::Post, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return startRotation(c, r); });
    });
    http.route("/v1/devices/rotate/active", Method::Get, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return activeRotation(c); });
    });
    http.route("/v1/devices/rotate/<arg>/otp", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return rotationOtp(c, id, r); });
    });
    http.route("/v1/devices/rotate/<arg>/claim", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return rotationClaim(c, id); });
    });
}

// Another user's rotation gets the same 404 as an unknown id, while another device of the same
// user gets 403. The status is refreshed before returning, so callers can test it without looking
// at the clock.
Rotation& TestServer::requireRotation(const Caller& caller, const QString& rotationId) {
    const auto it = _state->rotations.find(rotationId);
    if (it == _state->rotations.end() || it->second.userId != caller.userId())
        throw RequestError(404, QStringLiteral("rotation_not_found"));
    // Only the rotating device proves and claims its rotation.
    if (it->second.deviceId != caller.deviceId())
        throw RequestError(403, QStringLiteral("not_allowed"));
    refresh(it->second);
    return it->second;
}

// Leaves out the code and the access token. The handlers that may reveal the token add it to their
// answers themselves.
QJsonObject TestServer::rotationJson(const Rotation& rotation) const {
    return {
        {"id", rotation.id},
        {"device_id", rotation.deviceId},
        {"auth", rotation.auth},
        {"status", rotation.status},
        {"inserted_at", isoTime(rotation.insertedAt)},
        {"expires_at", isoTime(rotation.expiresAt)},
    };
}

// Shared end of both proofs, the mailed code and the approval by another device. It does not check
// the status, so callers must have made sure that the rotation is pending.
void TestServer::completeRotation(Rotation& rotation) {
    const auto device = _state->devices.find(rotation.deviceId);
    if (device == _state->devices.end())
        return;
    Device& d = device->second;
    // The old token keeps working until the new one is first used, so that a device whose answer
    // got lost can still claim the new token.
    if (!d.retiringToken.isEmpty())
        _state->deviceByToken.remove(d.retiringToken);
    // The current token has to be saved before it is overwritten, and its entry in deviceByToken
    // stays. If A was replaced by B, the next rotation to C forgets A and keeps B and C, so at
    // most two tokens per device are valid through here.
    d.retiringToken = d.token;
    d.token = newToken();
    _state->deviceByToken.insert(d.token, d.id);
    d.signingKey = rotation.newPublicKey;
    // Kept with the rotation so that rotationClaim can hand out the same token again.
    rotation.accessToken = d.token;
    rotation.status = QStringLiteral("completed");
    rotation.code.clear();
}

// All checks come before the device's earlier rotation is erased, so a refused start leaves that
// one usable.
TestServer::Response TestServer::startRotation(const Caller& caller, const Request& request) {
    const QJsonObject body = bodyObject(request.body());
    const QString key = requireString(body, QStringLiteral("new_public_key"), 1024);
    if (key.isEmpty())
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "new_public_key"}});
    const QJsonValue packages = body.value(QStringLiteral("key_packages"));
    QStringList keyPackages;
    // The packages are optional: a missing field and an explicit null both leave the list empty,
    // but any other value that is not an array is refused.
    if (!packages.isUndefined() && !packages.isNull()) {
        if (!packages.isArray() || packages.toArray().size() > maxKeyPackages)
            throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "key_packages"}});
        for (const QJsonValue& package : packages.toArray()) {
            if (!package.isString() || package.toString().isEmpty() ||
                package.toString().size() > maxKeyPackageLength)
                throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "key_packages"}});
            keyPackages.append(package.toString());
        }
    }
    if (caller.device->signingKey == key)
        throw RequestError(409, QStringLiteral("key_unchanged"));

    QString auth;
    // A verified recovery e-mail takes precedence, even if the user has other devices. Without
    // one, any other device of the user will do; with neither, auth stays empty and the start is
    // refused with 409.
    if (caller.user->recoveryEmail && caller.user->recoveryEmail->verified) {
        auth = QStringLiteral("email_otp");
    } else {
        for (const auto& [id, device] : _state->devices)
            if (device.userId == caller.userId() && id != caller.deviceId())
                auth = QStringLiteral("tier_a");
    }
    if (auth.isEmpty())
        throw RequestError(409, QStringLiteral("no_anchor"));

    // One rotation per device: a new start replaces whatever came before.
    std::erase_if(_state->rotations,
                  [&](const auto& entry) { return entry.second.deviceId == caller.deviceId(); });

    const QString id = newId();
    Rotation& rotation = _state->rotations[id];
    rotation.id = id;
    rotation.userId = caller.userId();
    rotation.deviceId = caller.deviceId();
    rotation.newPublicKey = key;
    rotation.keyPackages = keyPackages;
    rotation.auth = auth;
    rotation.status = QStringLiteral("pending");
    rotation.insertedAt = QDateTime::currentDateTimeUtc();
    rotation.expiresAt = rotation.insertedAt.addSecs(rotationLifetimeSecs);
    // bounded(1000000) gives 0 to 999999, padded to six digits, so 42 becomes "000042". For
    // "tier_a" the code stays empty.
    if (auth == QLatin1String("email_otp"))
        rotation.code =
            QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
    return Response(QJsonObject{{"rotation", rotationJson(rotation)}, {"auth", auth}});
}

// Expired, failed and completed rotations are all answered with null, so the device learns only of
// one it can still finish.
TestServer::Response TestServer::activeRotation(const Caller& caller) {
    for (auto& [id, rotation] : _state->rotations) {
        if (rotation.deviceId != caller.deviceId())
            continue;
        refresh(rotation);
        if (rotation.status == QLatin1String("pending"))
            return Response(QJsonObject{{"rotation", rotationJson(rotation)}});
    }
    return Response(QJsonObject{{"rotation", QJsonValue::Null}});
}

TestServer::Response TestServer::rotationOtp(const Caller& caller, const QString& rotationId,
                                             const Request& request) {
    Rotation& rotation = requireRotation(caller, rotationId);
    const QJsonObject body = bodyObject(request.body());
    QString code = requireString(body, QStringLiteral("code"), 32);
    // Lets a code be typed in groups: "123 456" is compared as "123456".
    code.remove(QLatin1Char(' '));
    // Has to precede the comparison: a "tier_a" rotation has an empty code, which an empty input
    // would match.
    if (rotation.auth != QLatin1String("email_otp"))
        throw RequestError(409, QStringLiteral("wrong_auth"));
    // Covers expiry too, since requireRotation has just refreshed the status.
    if (rotation.status != QLatin1String("pending"))
        throw RequestError(409, QStringLiteral("rotation_closed"));
    if (code != rotation.code) {
        // Misses one to four leave the rotation pending. The fifth marks it failed but is still
        // answered with invalid_code; from the sixth on, even the right code gets rotation_closed.
        if (++rotation.misses >= maxCodeMisses)
            rotation.status = QStringLiteral("failed");
        throw RequestError(422, QStringLiteral("invalid_code"));
    }
    completeRotation(rotation);
    return Response(
        QJsonObject{{"access_token", rotation.accessToken}, {"rotation", rotationJson(rotation)}});
}

// Can be polled: any status is a normal answer, and the token is added only once the rotation is
// completed. Claiming again returns the same token, so a lost answer does no harm.
TestServer::Response TestServer::rotationClaim(const Caller& caller, const QString& rotationId) {
    const Rotation& rotation = requireRotation(caller, rotationId);
    QJsonObject body{{"status", rotation.status}, {"rotation", rotationJson(rotation)}};
    if (rotation.status == QLatin1String("completed"))
        body.insert(QStringLiteral("access_token"), rotation.accessToken);
    return Response(body);
}

// Stands for the approval by another device and takes no Caller. It returns false for an unknown
// id, for a rotation proved by e-mail, and for one that is no longer pending.
bool TestServer::approveRotation(const QString& rotationId) {
    const auto it = _state->rotations.find(rotationId);
    if (it == _state->rotations.end())
        return false;
    refresh(it->second);
    if (it->second.auth != QLatin1String("tier_a") || it->second.status != QLatin1String("pending"))
        return false;
    completeRotation(it->second);
    return true;
}

// Gives the code that would be mailed. There is none for "tier_a", and completion clears it, so
// both return nullopt.
std::optional<QString> TestServer::rotationCode(const QString& rotationId) const {
    const auto it = _state->rotations.find(rotationId);
    if (it == _state->rotations.end() || it->second.code.isEmpty())
        return std::nullopt;
    return it->second.code;
}

// Being const, it cannot call refresh, so it checks the time itself and leaves the stored status
// alone. startRotation keeps one rotation per device, so the first match is the only one.
std::optional<QString> TestServer::pendingRotation(const QString& deviceId) const {
    for (const auto& [id, rotation] : _state->rotations)
        if (rotation.deviceId == deviceId && rotation.status == QLatin1String("pending") &&
            rotation.expiresAt >= QDateTime::currentDateTimeUtc())
            return id;
    return std::nullopt;
}

} // namespace zeltavo
