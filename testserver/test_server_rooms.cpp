// Rooms, their members, message pages and pins.
#include "test_server.h"

#include "json_input.h"
#include "request_error.h"
#include "server_state.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QUrlQuery>

#include <utility>

namespace zeltavo {

using namespace testserver;

namespace {

// Measured on the text as sent, since roomNameFrom trims only after requireString has checked it.
constexpr int maxNameLength = 100;
constexpr int maxNicknameLength = 64;
// Caps a page without rejecting the request: a limit of 1000 is accepted and still yields at most
// 500 messages.
constexpr qint64 maxPage = 500;

// Creating and renaming share this, so both accept the same names. Trimming comes before the
// emptiness check, so a name made only of spaces is refused with 400 instead of being stored as
// blank.
QString roomNameFrom(const QJsonObject& body) {
    const QString name = requireString(body, QStringLiteral("name"), maxNameLength).trimmed();
    if (name.isEmpty())
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "name"}});
    return name;
}

// An absent key gives the fallback, which is not checked against the range. A key that is present
// must parse: "limit=" or a number too large for a qint64 fails in toLongLong and gets the same
// 400 as a value outside the range.
qint64 queryInteger(const QUrlQuery& query, const QString& key, qint64 fallback, qint64 min, qint64 max) {
    if (!query.hasQueryItem(key))
        return fallback;
    bool ok = false;
    const qint64 value = query.queryItemValue(key).toLongLong(&ok);
    if (!ok || value < min || value > max)
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", key}});
    return value;
}

} // namespace

// Sorts each room by what the caller has to do with it: members get the full room, users in
// endedFor get only its id, and rooms of neither kind are left out. Membership is tested first, so
// someone who was removed and is a member again sees the room as live.
TestServer::Response TestServer::listRooms(const Caller& caller) {
    QJsonArray rooms;
    QJsonArray ended;
    for (const auto& [id, room] : _state->rooms) {
        if (room.member(caller.userId()))
            rooms.append(roomJson(room, caller.userId()));
        else if (room.endedFor.contains(caller.userId()))
            ended.append(id);
    }
    // Anything but "r2" keeps the client on multipart uploads to this server.
    QJsonObject listing{
        {"rooms", rooms}, {"ended", ended}, {"media_backend", _presignedUploads.listed ? "r2" : "local"}};
    // Runs on the finished listing, so the override can change any of its fields before it is
    // sent.
    if (_roomListingOverride)
        _roomListingOverride(listing);
    return Response(listing);
}

// The name and the mode are both checked before newRoom runs, so a refused request leaves no room
// behind. A request without a mode gets "plain".
TestServer::Response TestServer::createRoomRequest(const Caller& caller, const Request& request) {
    const QJsonObject body = bodyObject(request.body());
    const QString name = roomNameFrom(body);
    const QString mode =
        optionalString(body, QStringLiteral("encryption_mode"), 16).value_or(QStringLiteral("plain"));
    if (mode != QLatin1String("plain") && mode != QLatin1String("mls10"))
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "encryption_mode"}});
    const Room& room = newRoom(caller.userId(), name, mode);
    return Response(QJsonObject{{"room", roomJson(room, caller.userId())}});
}

TestServer::Response TestServer::renameRoom(const Caller& caller, const QString& roomId,
                                            const Request& request) {
    Room& room = requireMemberRoom(caller, roomId);
    requireOwner(room, caller);
    // The assignment happens only once roomNameFrom has returned. A bad body throws first, leaving
    // the old name in place and sending no event.
    room.name = roomNameFrom(bodyObject(request.body()));
    broadcast(room.id, QStringLiteral("room:updated"), {{"name", room.name}, {"avatar_url", room.avatarUrl}});
    return Response(QJsonObject{{"room", roomJson(room, caller.userId())}});
}

// Unlike removeMember, this does not put the user into endedFor, so a later listRooms does not
// report the room as ended because of it.
TestServer::Response TestServer::leaveRoom(const Caller& caller, const QString& roomId) {
    Room& room = requireMemberRoom(caller, roomId);
    // "member:left" tells the user's other devices to delete the room.
    dropMembership(room, caller.userId(), QStringLiteral("member:left"));
    return Response(QJsonObject{});
}

TestServer::Response TestServer::removeMember(const Caller& caller, const QString& roomId,
                                              const QString& userId) {
    Room& room = requireMemberRoom(caller, roomId);
    requireOwner(room, caller);
    if (userId == caller.userId())
        throw RequestError(422, QStringLiteral("cannot_remove_self"));
    if (!room.member(userId))
        throw RequestError(404, QStringLiteral("member_not_found"));
    // The optional has three states: empty means normal operation, false stops the server before
    // the removal, true stops it afterwards. An empty optional equals neither value, so normal
    // requests pass both tests.
    if (_stopAtMemberRemoval == false) {
        // Cleared before stopping, so the outage happens once and a repeated request goes through.
        _stopAtMemberRemoval.reset();
        stop(); // the request is lost with the outage
        throw RequestError(503, QStringLiteral("unavailable"));
    }
    // This mark is what makes listRooms return the id under "ended", which tells a client that
    // missed the event that its membership is over.
    room.endedFor.insert(userId);
    dropMembership(room, userId, QStringLiteral("member:removed"));
    // The exchange reads and clears the flag in one step. The removal is already in the state
    // here, so repeating the request finds no such member and gets 404.
    if (std::exchange(_stopAtMemberRemoval, std::nullopt) == true)
        stop(); // removed, but the answer is lost with the outage
    return Response(QJsonObject{});
}

// Changes the caller's own settings in the room, at least one of which must be sent. Both fields
// are parsed before the member is touched, so an invalid nickname does not leave a new muted value
// behind.
TestServer::Response TestServer::updateMe(const Caller& caller, const QString& roomId,
                                          const Request& request) {
    Room& room = requireMemberRoom(caller, roomId);
    const QJsonObject body = bodyObject(request.body());
    if (!body.contains(QStringLiteral("muted")) && !body.contains(QStringLiteral("nickname")))
        throw RequestError(400, QStringLiteral("missing_field"), {{"field", "nickname"}});
    const auto muted = optionalBool(body, QStringLiteral("muted"));
    // Unset means the request did not mention the nickname, Null means it is to be cleared, and a
    // string is the new one. Sending "  " trims to nothing and therefore clears it.
    std::optional<QJsonValue> nickname;
    if (body.contains(QStringLiteral("nickname"))) {
        const auto text = optionalString(body, QStringLiteral("nickname"), maxNicknameLength);
        const QString trimmed = text.value_or(QString()).trimmed();
        nickname = trimmed.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(trimmed);
    }
    // Dereferenced without a test because requireMemberRoom has already refused callers who are
    // not members.
    Member& member = *room.member(caller.userId());
    if (muted)
        member.muted = *muted;
    // Only a real change is broadcast. Sending the current nickname again, or changing just muted,
    // sends no event.
    if (nickname && member.roomNickname != *nickname) {
        member.roomNickname = *nickname;
        // The others' rosters take the new name as they take a joining member.
        broadcast(room.id, QStringLiteral("member:joined"), memberJson(member));
    }
    return Response(QJsonObject{{"member", memberJson(member)}});
}

TestServer::Response TestServer::uploadRoomAvatar(const Caller& caller, const QString& roomId,
                                                  const Request& request) {
    Room& room = requireMemberRoom(caller, roomId);
    requireOwner(room, caller);
    // The old URL is handed over for the store to deal with and is replaced only when the call
    // returns; if it throws, the room keeps its previous avatar.
    room.avatarUrl = storeRoomImage(room, request, room.avatarUrl);
    broadcast(room.id, QStringLiteral("room:updated"), {{"name", room.name}, {"avatar_url", room.avatarUrl}});
    return Response(QJsonObject{{"room", roomJson(room, caller.userId())}});
}

TestServer::Response TestServer::deleteRoomAvatar(const Caller& caller, const QString& roomId) {
    Room& room = requireMemberRoom(caller, roomId);
    requireOwner(room, caller);
    // Must run before the URL is set to Null, since the URL identifies the image to drop.
    dropRoomImage(room, room.avatarUrl);
    room.avatarUrl = QJsonValue::Null;
    broadcast(room.id, QStringLiteral("room:updated"), {{"name", room.name}, {"avatar_url", room.avatarUrl}});
    return Response(QJsonObject{{"room", roomJson(room, caller.userId())}});
}

// Open to every member for their own picture, so there is no owner check, and this handler
// broadcasts nothing itself.
TestServer::Response TestServer::uploadMemberAvatar(const Caller& caller, const QString& roomId,
                                                    const Request& request) {
    Room& room = requireMemberRoom(caller, roomId);
    Member& member = *room.member(caller.userId());
    member.roomAvatarUrl = storeRoomImage(room, request, member.roomAvatarUrl);
    return Response(QJsonObject{{"member", memberJson(member)}});
}

TestServer::Response TestServer::deleteMemberAvatar(const Caller& caller, const QString& roomId) {
    Room& room = requireMemberRoom(caller, roomId);
    Member& member = *room.member(caller.userId());
    dropRoomImage(room, member.roomAvatarUrl);
    member.roomAvatarUrl = QJsonValue::Null;
    return Response(QJsonObject{{"member", memberJson(member)}});
}

// Sequence numbers start at 1 and message n sits at index n - 1. With lastSeq 10, after_seq 7
// returns messages 8, 9 and 10, while the largest qint64 is clamped to 10, so the loop starts at
// 11 and the page is empty.
TestServer::Response TestServer::listMessages(const Caller& caller, const QString& roomId,
                                              const Request& request) {
    const Room& room = requireMemberRoom(caller, roomId);
    const QUrlQuery query = request.query();
    const qint64 after =
        queryInteger(query, QStringLiteral("after_seq"), 0, 0, std::numeric_limits<qint64>::max());
    const qint64 limit =
        queryInteger(query, QStringLiteral("limit"), 200, 1, std::numeric_limits<qint64>::max());
    QJsonArray messages;
    // Clamped first: "after_seq" may be as large as a qint64 holds.
    for (qint64 seq = std::min(after, room.lastSeq()) + 1;
         seq <= room.lastSeq() && messages.size() < std::min(limit, maxPage); ++seq)
        messages.append(messageJson(room, room.messages[size_t(seq - 1)]));
    // Receives after_seq as requested, not the clamped value.
    if (_messagePageOverride)
        _messagePageOverride(roomId, after, messages);
    return Response(QJsonObject{{"messages", messages}});
}

TestServer::Response TestServer::pin(const Caller& caller, const QString& roomId, const Request& request) {
    Room& room = requireMemberRoom(caller, roomId);
    requireOwner(room, caller);
    const qint64 seq = requireInteger(bodyObject(request.body()), QStringLiteral("seq"), 1,
                                      std::numeric_limits<qint64>::max());
    const Message* message = room.message(seq);
    // A deleted message still has its entry, so it is tested separately and answered like an
    // unknown one.
    if (!message || message->deleted)
        throw RequestError(404, QStringLiteral("message_not_found"));
    room.pinnedSeq = seq;
    const QJsonObject pinned = messageJson(room, *message);
    broadcast(room.id, QStringLiteral("pin:update"),
              {{"pinned_seq", seq}, {"message", pinned}, {"cleared_seq", QJsonValue::Null}});
    QJsonObject answer{{"pinned_seq", seq}, {"message", pinned}};
    // Affects only the caller's answer; the broadcast has already gone out with the real values.
    if (_pinAnswerOverride)
        _pinAnswerOverride(answer);
    return Response(answer);
}

TestServer::Response TestServer::unpin(const Caller& caller, const QString& roomId) {
    Room& room = requireMemberRoom(caller, roomId);
    requireOwner(room, caller);
    // With nothing pinned, the request succeeds without an event, so it can be repeated.
    if (room.pinnedSeq) {
        // Copied before the reset because the event has to name the message that lost its pin.
        const qint64 cleared = *room.pinnedSeq;
        room.pinnedSeq.reset();
        broadcast(
            room.id, QStringLiteral("pin:update"),
            {{"pinned_seq", QJsonValue::Null}, {"message", QJsonValue::Null}, {"cleared_seq", cleared}});
    }
    return Response(QJsonObject{});
}

} // namespace zeltavo
