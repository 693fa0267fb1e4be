// The user's profile, account deletion, the recovery e-mail and the account's devices.
#include "test_server.h"

#include "json_input.h"
#include "request_error.h"
#include "server_state.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>

namespace zeltavo {

using namespace testserver;
using Method = QHttpServerRequest::Method;

namespace {

// Serves the signed-in user's own data: profile, avatar, recovery address, devices and the
// deletion of the account. Each route runs inside guarded, which supplies the Caller, and the
// handlers edit the user and device records in _state in place. A recovery address is stored
// unverified with a code by putRecoveryEmail, becomes verified when verifyRecoveryEmail accepts
// that code, and can be dropped at either stage. Deleting an account and revoking a device first
// settle what hangs on the device, then both use removeDevice. Failure counters let a set number
// of requests fail before any account data changes.
constexpr int maxBioLength = 500;
constexpr int maxEmailLength = 254;
// Four wrong guesses leave the code usable; the fifth clears it, and a new one has to be
// requested.
constexpr int maxCodeMisses = 5;
// 900 seconds, counted from the moment the code is made.
constexpr int codeLifetimeSecs = 15 * 60;

// The number runs from 0 to 999999 and is padded on the left, so 42 becomes "000042". Codes have
// to stay text, as a number would lose those zeros.
QString sixDigits() {
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
}

// Deliberately loose: one "@", something on both sides, a dot in the domain, no blanks.
bool looksLikeEmail(const QString& address) {
    // Requiring exactly one "@" also turns away an empty address and means that indexOf below
    // always finds it.
    if (address.size() > maxEmailLength || address.count(QLatin1Char('@')) != 1)
        return false;
    // The category test adds control characters that isSpace does not count as blanks, such as
    // NUL.
    for (const QChar c : address)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    const QString domain = address.mid(at + 1);
    return at > 0 && domain.contains(QLatin1Char('.')) && !domain.startsWith(QLatin1Char('.')) &&
           !domain.endsWith(QLatin1Char('.'));
}

// The three keys are present even without an address: both flags are then false and the email is
// null.
QJsonObject recoveryJson(const User& user) {
    const auto& email = user.recoveryEmail;
    return {
        {"registered", email.has_value()},
        {"verified", email && email->verified},
        {"email", email ? QJsonValue(email->address) : QJsonValue(QJsonValue::Null)},
    };
}

} // namespace

// The handlers capture this and run on later requests, so the server object has to live as long as
// its routes are served.
void TestServer::registerProfileRoutes() {
    QHttpServer& http = *_http;
    using Req = const QHttpServerRequest&;
    using Arg = const QString&;
    http.route("/v1/me", Method::Patch, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) {
            // Recorded once a Caller is known but before updateProfile validates the body, so
            // rejected updates are on record too. A body that is not a JSON object is recorded as
            // an empty one.
            takeProfileRequest(ProfileRequestKind::update, QJsonDocument::fromJson(r.body()).object());
            return updateProfile(c, r);
        });
    });
    http.route("/v1/me", Method::Delete, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return deleteAccount(c); });
    });
    http.route("/v1/me/avatar", Method::Post, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) {
            // Only the kind is recorded; the multipart body is left out.
            takeProfileRequest(ProfileRequestKind::avatarUpload, {});
            return uploadAvatar(c, r);
        });
    });
    http.route("/v1/me/avatar", Method::Delete, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) {
            takeProfileRequest(ProfileRequestKind::avatarDelete, {});
            return deleteAvatar(c);
        });
    });
    http.route("/v1/me/recovery-email", Method::Get, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return getRecoveryEmail(c); });
    });
    http.route("/v1/me/recovery-email", Method::Put, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return putRecoveryEmail(c, r); });
    });
    http.route("/v1/me/recovery-email/verify", Method::Post, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return verifyRecoveryEmail(c, r); });
    });
    http.route("/v1/me/recovery-email", Method::Delete, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return deleteRecoveryEmail(c); });
    });
    http.route("/v1/me/devices", Method::Get, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return listMyDevices(c); });
    });
    http.route("/v1/me/devices/<arg>", Method::Delete, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return revokeDevice(c, id); });
    });
    // Applies to the device that sends the request, so the path carries no device id.
    http.route("/v1/devices/me", Method::Patch, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return setPreviewMode(c, r); });
    });
}

// Has to run before the handler, so that a simulated failure leaves the profile untouched. With 2
// failures set, the first two requests of that kind answer 500 and the third goes through, while
// all three are recorded.
void TestServer::takeProfileRequest(ProfileRequestKind kind, QJsonObject body) {
    _profileRequests.append({kind, std::move(body)});
    // Counted per kind: failing avatar uploads do not affect profile updates.
    int& failing = _failedProfileRequests[int(kind)];
    if (failing > 0) {
        --failing;
        throw RequestError(500, QStringLiteral("internal_error"));
    }
}

// Leaves out the recovery address, so answers to profile and avatar calls do not carry it.
QJsonObject TestServer::userJson(const User& user) const {
    return {{"id", user.id}, {"nickname", user.nickname}, {"bio", user.bio}, {"avatar_url", user.avatarUrl}};
}

// Both fields are checked before either is written, so a bad bio cannot leave a new nickname
// behind. A field missing from the body keeps its value.
TestServer::Response TestServer::updateProfile(const Caller& caller, const Request& request) {
    const QJsonObject body = bodyObject(request.body(), true);
    // The limit applies to the text as sent, surrounding blanks included. A nickname of blanks
    // alone is refused, since trimming would leave nothing.
    const auto nickname = optionalString(body, QStringLiteral("nickname"), 64);
    if (nickname && nickname->trimmed().isEmpty())
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "nickname"}});
    // A null bio clears it, as does an empty one.
    const QJsonValue bio = body.value(QStringLiteral("bio"));
    // A missing bio is undefined, not null. Both pass here, but only null goes on to change the
    // stored value. The length counts UTF-16 units, so many emoji count as two.
    if (!bio.isUndefined() && !bio.isNull() && (!bio.isString() || bio.toString().size() > maxBioLength))
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "bio"}});

    User& user = *caller.user;
    if (nickname)
        user.nickname = nickname->trimmed();
    if (!bio.isUndefined())
        user.bio = bio.isNull() || bio.toString().isEmpty() ? QJsonValue(QJsonValue::Null) : bio;
    return Response(QJsonObject{{"user", userJson(user)}});
}

TestServer::Response TestServer::deleteAccount(const Caller& caller) {
    // Refused before anything is touched, so a later attempt finds the account whole.
    if (_refusedAccountDeletions > 0) {
        --_refusedAccountDeletions;
        throw RequestError(500, QStringLiteral("internal_error"));
    }
    // A copy of its own, because the id is still needed when the device records are gone.
    const QString userId = caller.userId();
    for (auto& [id, room] : _state->rooms) {
        if (room.member(userId))
            dropMembership(room, userId, QStringLiteral("member:left"));
        // Done for every room, also those the user is no longer a member of.
        room.endedFor.remove(userId);
    }
    // Only open requests are failed. Settled ones keep their outcome, and releaseInviteUse is not
    // called for them.
    for (auto& [id, request] : _state->joinRequests) {
        if (request.userId == userId && request.isOpen()) {
            request.status = QStringLiteral("failed");
            ++request.claimGeneration;
            releaseInviteUse(request);
        }
    }
    // Bindings stay in the map and are only marked, while the entries handled below are erased.
    for (auto& [id, binding] : _state->bindings)
        if (binding.ownerUserId == userId)
            binding.status = QStringLiteral("revoked");
    std::erase_if(_state->media, [&](const auto& entry) { return entry.second.ownerUserId == userId; });
    std::erase_if(_state->linkCodes, [&](const auto& entry) { return entry.second.userId == userId; });
    std::erase_if(_state->rotations, [&](const auto& entry) { return entry.second.userId == userId; });
    _state->linkBackups.erase(userId);
    _state->coldBackups.erase(userId);
    // Ids are gathered first because removeDevice erases from the very map this loop walks, which
    // would invalidate its iterator.
    QStringList devices;
    for (const auto& [id, device] : _state->devices)
        if (device.userId == userId)
            devices.append(id);
    // `caller` points into the state and is not touched after this.
    for (const QString& id : devices)
        removeDevice(id);
    // The user goes after the devices, so that no device record is left pointing to a missing user
    // along the way.
    _state->users.erase(userId);
    return Response(QJsonObject{});
}

TestServer::Response TestServer::getRecoveryEmail(const Caller& caller) {
    return Response(QJsonObject{{"recovery_email", recoveryJson(*caller.user)}});
}

// Stands in for waiting out the 15 minutes. The code itself stays, so even the right one is then
// answered with code_expired. An unknown user or one without an address is ignored.
void TestServer::expireRecoveryCode(const QString& userId) {
    const auto it = _state->users.find(userId);
    if (it != _state->users.end() && it->second.recoveryEmail)
        it->second.recoveryEmail->codeExpiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
}

// As the real server answers: 422 for an address that is not one, 409 for one another account
// has verified, 503 while its mail is not set up.
TestServer::Response TestServer::putRecoveryEmail(const Caller& caller, const Request& request) {
    const QJsonObject body = bodyObject(request.body());
    // Not a text at all is a malformed request (400); a text that is no address, 422.
    const QString address = requireString(body, QStringLiteral("email"), 4 * maxEmailLength).trimmed();
    // An overlong address, say of 300 characters, is within the 4 * 254 = 1016 allowed above and
    // is turned away here as an invalid address, not as a malformed request.
    if (!looksLikeEmail(address))
        throw RequestError(422, QStringLiteral("invalid_email"), {{"field", "email"}});
    // Follows the format check, so a bad address gets 422 even while mail is not ready.
    if (!_recoveryEmailReady)
        throw RequestError(503, QStringLiteral("recovery_email_not_ready"));
    // Only a verified address blocks; one that another account has merely entered does not. The
    // caller's own record is skipped, so repeating an address is no conflict.
    for (const auto& [id, other] : _state->users)
        if (id != caller.userId() && other.recoveryEmail && other.recoveryEmail->verified &&
            other.recoveryEmail->address.compare(address, Qt::CaseInsensitive) == 0)
            throw RequestError(409, QStringLiteral("email_in_use"));
    User& user = *caller.user;
    auto& email = user.recoveryEmail;
    // The same verified address again changes nothing; any other asks for a (new) code.
    const bool same = email && email->address.compare(address, Qt::CaseInsensitive) == 0;
    // A different address replaces a verified one at once, leaving the account without a verified
    // address until the new code is entered. Misses start again at 0 and the lifetime starts anew.
    if (!(same && email->verified)) {
        email = RecoveryEmail{address, false, sixDigits(), 0,
                              QDateTime::currentDateTimeUtc().addSecs(codeLifetimeSecs)};
        // Kept apart from the working code, which is cleared on success or after too many misses;
        // lastRecoveryCode can still return this one.
        user.lastRecoveryCode = email->code;
    }
    return Response(QJsonObject{{"recovery_email", recoveryJson(user)}});
}

// The state is checked before the code, so an attempt on a verified or expired entry is refused
// without counting as a miss.
TestServer::Response TestServer::verifyRecoveryEmail(const Caller& caller, const Request& request) {
    const QJsonObject body = bodyObject(request.body());
    QString code = requireString(body, QStringLiteral("code"), 32);
    // Blanks are dropped so that "123 456" matches 123456.
    code.remove(QLatin1Char(' '));
    // A reference, so the misses, the cleared code and the verified flag land in the stored
    // record.
    auto& email = caller.user->recoveryEmail;
    if (!email)
        throw RequestError(404, QStringLiteral("recovery_email_not_found"));
    if (email->verified)
        throw RequestError(409, QStringLiteral("already_verified"));
    // A wrong code and an expired one both answer 404: no such code (any more).
    if (email->code.isEmpty() || email->codeExpiresAt < QDateTime::currentDateTimeUtc())
        throw RequestError(404, QStringLiteral("code_expired"));
    // A cleared code never gets this far, as it was answered with code_expired above; an empty
    // input therefore cannot match it.
    if (code != email->code) {
        // A code survives only a few wrong guesses.
        if (++email->misses >= maxCodeMisses)
            email->code.clear();
        throw RequestError(404, QStringLiteral("invalid_code"));
    }
    email->verified = true;
    email->code.clear();
    return Response(QJsonObject{{"recovery_email", recoveryJson(*caller.user)}});
}

// Answers the same whether or not an address was set. lastRecoveryCode is left alone.
TestServer::Response TestServer::deleteRecoveryEmail(const Caller& caller) {
    caller.user->recoveryEmail.reset();
    return Response(QJsonObject{});
}

TestServer::Response TestServer::listMyDevices(const Caller& caller) {
    if (_refusedDeviceLists > 0) {
        --_refusedDeviceLists;
        throw RequestError(503, QStringLiteral("unavailable"));
    }
    // Pointers into the map hold here because no device is added or removed before the list is
    // built.
    std::vector<const Device*> mine;
    for (const auto& [id, device] : _state->devices)
        if (device.userId == caller.userId())
            mine.push_back(&device);
    // Sorted by creationOrder, so the order of the answer does not depend on the ids that key the
    // map.
    std::sort(mine.begin(), mine.end(),
              [](const Device* a, const Device* b) { return a->creationOrder < b->creationOrder; });
    QJsonArray devices;
    for (const Device* device : mine)
        devices.append(QJsonObject{
            {"id", device->id},
            {"platform", device->platform},
            {"last_seen_at", isoTime(device->lastSeenAt)},
            {"inserted_at", isoTime(device->insertedAt)},
            {"is_current", device->id == caller.deviceId()},
            {"preview_mode", device->previewMode},
        });
    return Response(QJsonObject{{"devices", devices}});
}

TestServer::Response TestServer::revokeDevice(const Caller& caller, const QString& deviceId) {
    const auto device = _state->devices.find(deviceId);
    // Another account's device is as unknown as a missing one.
    if (device == _state->devices.end() || device->second.userId != caller.userId())
        throw RequestError(404, QStringLiteral("device_not_found"));
    // The device making the call cannot be revoked this way; deleteAccount removes it along with
    // the others.
    if (deviceId == caller.deviceId())
        throw RequestError(409, QStringLiteral("current_device"));
    // Matched by device, so open requests from the account's other devices carry on.
    for (auto& [id, request] : _state->joinRequests) {
        if (request.deviceId == deviceId && request.isOpen()) {
            request.status = QStringLiteral("failed");
            ++request.claimGeneration;
            releaseInviteUse(request);
        }
    }
    std::erase_if(_state->rotations, [&](const auto& entry) { return entry.second.deviceId == deviceId; });
    removeDevice(deviceId);
    return Response(QJsonObject{});
}

TestServer::Response TestServer::setPreviewMode(const Caller& caller, const Request& request) {
    const QJsonObject body = bodyObject(request.body());
    const QString mode = requireString(body, QStringLiteral("preview_mode"), 16);
    if (mode != QLatin1String("content") && mode != QLatin1String("sender") && mode != QLatin1String("off"))
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "preview_mode"}});
    // Stored as sent; the test above is case-sensitive, so "Content" is refused.
    caller.device->previewMode = mode;
    return Response(QJsonObject{});
}

// An unknown id is ignored. The record is erased last because its token fields are needed to clean
// the lookup by token.
void TestServer::removeDevice(const QString& deviceId) {
    const auto device = _state->devices.find(deviceId);
    if (device == _state->devices.end())
        return;
    _state->deviceByToken.remove(device->second.token);
    // A device can be listed under two tokens at once. Leaving the second would keep an entry that
    // leads to a device no longer there.
    if (!device->second.retiringToken.isEmpty())
        _state->deviceByToken.remove(device->second.retiringToken);
    std::erase_if(_state->linkNonces, [&](const auto& entry) { return entry.second.deviceId == deviceId; });
    // Needed besides dropping the tokens: a socket's token is checked when it is accepted and not
    // on later frames, so an open socket would stay usable.
    closeDeviceSockets(deviceId);
    _state->devices.erase(device);
}

void TestServer::closeDeviceSockets(const QString& deviceId) {
    std::vector<QWebSocket*> sockets;
    for (auto& connection : _state->connections)
        if (connection->deviceId == deviceId && !connection->closed)
            sockets.push_back(connection->socket.get());
    // Collected first: closing may call back into the list.
    for (QWebSocket* socket : sockets) {
        socket->close();
        // Marks the connection closed at once, without waiting for the disconnected signal, so
        // broadcasts already skip it. If that signal has come first, marking it again changes
        // nothing.
        closeConnection(socket);
    }
}

// ---- test inspection -----------------------------------------------------------------------

std::optional<QString> TestServer::lastRecoveryCode(const QString& userId) const {
    // Also returns a code that is used up, expired or cleared by wrong guesses. Only an unknown
    // user or one who never had a code gives nullopt.
    const auto user = _state->users.find(userId);
    if (user == _state->users.end() || user->second.lastRecoveryCode.isEmpty())
        return std::nullopt;
    return user->second.lastRecoveryCode;
}

bool TestServer::hasUser(const QString& userId) const {
    return _state->users.contains(userId);
}

std::optional<QString> TestServer::previewModeOf(const QString& deviceId) const {
    const auto it = _state->devices.find(deviceId);
    // A removed device gives nullopt, which keeps it apart from a device whose mode is "off".
    if (it == _state->devices.end())
        return std::nullopt;
    return it->second.previewMode;
}

} // namespace zeltavo
