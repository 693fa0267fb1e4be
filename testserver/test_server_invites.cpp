// Invites and joining a room with one.
#include "test_server.h"

#include "json_input.h"
#include "request_error.h"
#include "server_state.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>

#include <algorithm>

namespace zeltavo {

using namespace testserver;

namespace {

// 262,144, passed as the length limit for the key package string.
constexpr int maxKeyPackageLength = 256 << 10;
// 65,536, the limit for the sealed quiz answer.
constexpr int maxSealedAnswerLength = 64 << 10;

} // namespace

// Stores the invite under its id and enters its code in inviteByCode, and both must agree for
// joinRoom and probeInvite to find it. The returned reference is the stored invite itself, not a
// copy.
Invite& TestServer::newInvite(const QString& roomId, const Device& creator, int maxUses, bool hasQuiz,
                              int ttlDays) {
    const QString id = newId();
    Invite& invite = _state->invites[id];
    invite.id = id;
    // Codes are drawn until one is free. A repeated code would overwrite the index entry of an
    // older invite, which could then no longer be found by its code.
    do {
        invite.code = newCode();
    } while (_state->inviteByCode.contains(invite.code));
    invite.roomId = roomId;
    invite.maxUses = maxUses;
    invite.createdByUser = creator.userId;
    invite.createdByDevice = creator.id;
    invite.hasQuiz = hasQuiz;
    invite.insertedAt = QDateTime::currentDateTimeUtc();
    invite.expiresAt = invite.insertedAt.addDays(ttlDays);
    _state->inviteByCode.insert(invite.code, id);
    return invite;
}

// Gives back the use that an open join request holds on its invite. The useCounted flag makes this
// happen once per held use, so calling it again for the same request changes nothing.
void TestServer::releaseInviteUse(JoinRequest& request) {
    if (!request.useCounted)
        return;
    request.useCounted = false;
    const auto invite = _state->invites.find(request.inviteId);
    // The count stops at zero, and an invite that is no longer stored is passed over.
    if (invite != _state->invites.end())
        invite->second.useCount = std::max(0, invite->second.useCount - 1);
}

TestServer::Response TestServer::createInviteRequest(const Caller& caller, const QString& roomId,
                                                     const Request& request) {
    // Called for its membership check; the room it returns is not needed.
    requireMemberRoom(caller, roomId);
    const QJsonObject body = bodyObject(request.body());
    // "max_uses" has to be sent, from 1 to 10000, while a missing "ttl_days" means 7 days and a
    // missing "has_quiz" means no quiz.
    const int maxUses = int(requireInteger(body, QStringLiteral("max_uses"), 1, 10000));
    const int ttlDays = int(optionalInteger(body, QStringLiteral("ttl_days"), 1, 365).value_or(7));
    const bool hasQuiz = optionalBool(body, QStringLiteral("has_quiz")).value_or(false);
    // The creating device is recorded: only it holds the quiz secret and may admit quiz joiners.
    const Invite& invite = newInvite(roomId, *caller.device, maxUses, hasQuiz, ttlDays);
    return Response(QJsonObject{{"invite", inviteJson(invite)}});
}

// The list is swapped for an empty one before the first call, so a callback that holds another
// answer adds to the new list and does not disturb this loop.
void TestServer::releaseHeldInviteCreates() {
    for (const std::function<void()>& send : std::exchange(_heldInviteCreates, {}))
        send();
}

TestServer::Response TestServer::listInvites(const Caller& caller, const QString& roomId) {
    requireMemberRoom(caller, roomId);
    std::vector<const Invite*> listed;
    // Revoked invites are left out, but expired and used-up ones stay in the list.
    for (const auto& [id, invite] : _state->invites)
        if (invite.roomId == roomId && !invite.revoked)
            listed.push_back(&invite);
    // The map does not iterate in order of creation, so the order is restored from creationOrder.
    std::sort(listed.begin(), listed.end(),
              [](const Invite* a, const Invite* b) { return a->creationOrder < b->creationOrder; });
    QJsonArray invites;
    for (const Invite* invite : listed)
        invites.append(inviteJson(*invite));
    return Response(QJsonObject{{"invites", invites}});
}

TestServer::Response TestServer::revokeInvite(const Caller& caller, const QString& roomId,
                                              const QString& inviteId) {
    const Room& room = requireMemberRoom(caller, roomId);
    const auto invite = _state->invites.find(inviteId);
    // An invite of another room is answered like an unknown one, so the id cannot be used through
    // the wrong room.
    if (invite == _state->invites.end() || invite->second.roomId != roomId)
        throw RequestError(404, QStringLiteral("invite_not_found"));
    // The creator may revoke their own invite; anyone else in the room has to pass the owner
    // check.
    if (invite->second.createdByUser != caller.userId())
        requireOwner(room, caller);
    // The planned failure comes after the permission checks, so a forbidden request does not use
    // it up.
    if (_refusedInviteRevokes > 0) {
        --_refusedInviteRevokes;
        throw RequestError(500, QStringLiteral("internal_error"));
    }
    // The invite and its code stay stored, which is why joinRoom can answer 410 for it and not
    // 404. Revoking twice succeeds, and join requests already filed are not touched.
    invite->second.revoked = true;
    return Response(QJsonObject{});
}

TestServer::Response TestServer::probeInvite(const Caller& caller, const QString& code) {
    // The code is trimmed and lowered as in joinRoom, so " AbC " is looked up as "abc".
    const auto invite = _state->invites.find(_state->inviteByCode.value(code.trimmed().toLower()));
    if (invite == _state->invites.end())
        throw RequestError(404, QStringLiteral("invite_not_found"));
    const Room& room = requireRoom(invite->second.roomId);
    // Tells about the invite without spending a use. It does not test for revoked, expired or
    // full; joinRoom does that.
    return Response(QJsonObject{
        {"invite", QJsonObject{
                       {"code", invite->second.code},
                       {"has_quiz", invite->second.hasQuiz},
                       {"expires_at", isoTime(invite->second.expiresAt)},
                       {"joined_room_id",
                        room.member(caller.userId()) ? QJsonValue(room.id) : QJsonValue(QJsonValue::Null)},
                   }}});
}

// Two ways lead on from the shared checks. In a room without MLS the caller becomes a member at
// once and gets the room; in an MLS room a join request is filed, and membership follows when a
// device in the room completes it.
TestServer::Response TestServer::joinRoom(const Caller& caller, const Request& request) {
    const QJsonObject body = bodyObject(request.body());
    const QString code = requireString(body, QStringLiteral("invite_code"), 64).trimmed().toLower();
    // The key package is optional at this point because rooms without MLS do not need one; the MLS
    // branch below insists on it.
    const QString keyPackage =
        optionalString(body, QStringLiteral("key_package"), maxKeyPackageLength).value_or(QString());
    const auto sealed = optionalString(body, QStringLiteral("quiz_answer_sealed"), maxSealedAnswerLength);

    const auto found = _state->invites.find(_state->inviteByCode.value(code));
    if (found == _state->invites.end())
        throw RequestError(404, QStringLiteral("invite_not_found"));
    Invite& invite = found->second;
    Room& room = requireRoom(invite.roomId);
    if (invite.revoked || invite.expiresAt < QDateTime::currentDateTimeUtc())
        throw RequestError(410, QStringLiteral("invite_expired"));
    // A member who follows an invite again is simply in; no use is spent.
    if (room.member(caller.userId()))
        return Response(QJsonObject{{"room", roomJson(room, caller.userId())}});
    // One open request per user and room is allowed, whichever of the user's devices filed it.
    // This keeps a second device from holding a second use.
    for (const auto& [id, other] : _state->joinRequests)
        if (other.roomId == room.id && other.userId == caller.userId() && other.isOpen())
            throw RequestError(409, QStringLiteral("join_request_conflict"));
    // useCount includes uses held by open requests. With max_uses 1 and one request open, 1 >= 1
    // refuses the next joiner until that use is released.
    if (invite.useCount >= invite.maxUses)
        throw RequestError(409, QStringLiteral("invite_full"));
    // rejectJoinRequest sets this lock after enough wrong answers.
    if (invite.quizLocked)
        throw RequestError(409, QStringLiteral("quiz_locked"));
    // The server only checks that an answer is there. Whether it is right is judged by the
    // claiming device.
    if (invite.hasQuiz && (!sealed || sealed->isEmpty()))
        throw RequestError(422, QStringLiteral("quiz_required"));

    // No request is kept in this branch, so the use is spent for good at once.
    if (!room.isMls()) {
        ++invite.useCount;
        const Member& member = addMembership(room, caller.userId(), QStringLiteral("member"));
        broadcast(room.id, QStringLiteral("member:joined"), memberJson(member));
        return Response(QJsonObject{{"room", roomJson(room, caller.userId())}});
    }

    // Only a device that holds the group can let this one in, and it needs a key package to.
    if (keyPackage.isEmpty())
        throw RequestError(422, QStringLiteral("key_package_required"));
    const QString id = newId();
    JoinRequest& joinRequest = _state->joinRequests[id];
    joinRequest.id = id;
    joinRequest.roomId = room.id;
    joinRequest.kind = QStringLiteral("invite");
    joinRequest.userId = caller.userId();
    joinRequest.deviceId = caller.deviceId();
    joinRequest.keyPackage = keyPackage;
    joinRequest.inviteId = invite.id;
    // Left unset when no answer came, which claimJoinRequest detects with isString().
    if (sealed)
        joinRequest.quizAnswerSealed = *sealed;
    joinRequest.insertedAt = QDateTime::currentDateTimeUtc();
    // The use is held while the request is open, so that a one-use invite admits one joiner.
    joinRequest.useCounted = true;
    ++invite.useCount;
    // Comes after all fields are filled, since it announces the request to the room. It also sets
    // the "pending" status that the answer below reports.
    offerJoinRequest(joinRequest);
    return Response(QJsonObject{{"join_request", QJsonObject{
                                                     {"id", joinRequest.id},
                                                     {"room_id", room.id},
                                                     {"room_name", room.name},
                                                     {"kind", joinRequest.kind},
                                                     {"status", joinRequest.status},
                                                 }}});
}

} // namespace zeltavo
