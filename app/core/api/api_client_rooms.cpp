/*
 * Runs the operations on rooms, their members, messages, pins and invites. Most of them follow one
 * path: build the URL with api::roomPath, which refuses an id that is not a UUID, attach a JSON
 * body or a file, await send, and unwrap one named object or list from the answer. The invite
 * lookups differ: they await api::outcomeOf, which turns an HttpError into a value, so that
 * statuses can be sorted out after the catch. joinRoom maps them to its own error types, while
 * inviteJoinedRoomId treats them all as "nothing found".
 */
#include "core/api/api_client.h"

#include "core/api/api_json.h"
#include "core/api/api_ops_support.h"
#include "core/api/api_records_rooms.h"

#include <QJsonArray>

namespace zeltavo {

namespace {

// Fails with ResponseFormatError when the answer lacks the object, so an operation built on it
// cannot return an empty room as success.
QJsonObject roomOf(const HttpResponse& response) {
    return api::objectAt(api::bodyObject(response), "room");
}
QJsonObject memberOf(const HttpResponse& response) {
    return api::objectAt(api::bodyObject(response), "member");
}

// Used for both looking up and joining, so a pasted " AbC1 " names the same invite, "abc1", in
// either call.
QString normalisedInviteCode(const QString& code) {
    return code.trimmed().toLower();
}

} // namespace

QCoro::Task<RoomListing> ApiClient::listRooms() const {
    HttpRequest request = HttpRequest::get(QStringLiteral("/rooms"));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    const QJsonObject body = api::bodyObject(response);
    RoomListing listing;
    listing.rooms = api::objectListAt(body, "rooms");
    const QJsonValue ended = body.value(QLatin1String("ended"));
    // An absent or null "ended" leaves the set empty. Any other shape fails the whole listing, and
    // so does a single element that is not a text: a partial set would make an ended room look
    // alive.
    if (!ended.isUndefined() && !ended.isNull()) {
        if (!ended.isArray())
            throw ResponseFormatError(QStringLiteral("answer: \"ended\" must be a list or null"));
        for (const QJsonValue& id : ended.toArray()) {
            if (!id.isString())
                throw ResponseFormatError(QStringLiteral("answer: an element of \"ended\" is not a text"));
            listing.endedRoomIds.insert(id.toString());
        }
    }
    // Only the exact text "r2" turns this on. An absent key, another type or "R2" compares unequal
    // and gives false without an error.
    listing.r2Enabled = body.value(QLatin1String("media_backend")) == QJsonValue(QStringLiteral("r2"));
    co_return listing;
}

QCoro::Task<QJsonObject> ApiClient::createRoom(QString name, std::optional<QString> encryptionMode) const {
    OrderedJsonObject body{{QStringLiteral("name"), name}};
    // Without a mode the key is left out, not sent as null, which leaves the choice to the server.
    if (encryptionMode)
        body.insert(QStringLiteral("encryption_mode"), *encryptionMode);
    HttpRequest request = api::withJson(HttpRequest::post(QStringLiteral("/rooms")), body);
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return roomOf(response);
}

QCoro::Task<QJsonObject> ApiClient::renameRoom(QString roomId, QString name) const {
    HttpRequest request =
        api::withJson(HttpRequest::patch(api::roomPath(roomId)), {{QStringLiteral("name"), name}});
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return roomOf(response);
}

QCoro::Task<> ApiClient::leaveRoom(QString roomId) const {
    HttpRequest request = HttpRequest::post(api::roomPath(roomId) + QStringLiteral("/leave"));
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

QCoro::Task<QJsonObject> ApiClient::uploadRoomAvatar(QString roomId, QString filePath,
                                                     QString mimeType) const {
    HttpRequest request = api::withFile(HttpRequest::post(api::roomPath(roomId) + QStringLiteral("/avatar")),
                                        std::move(filePath), std::move(mimeType));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return roomOf(response);
}

QCoro::Task<QJsonObject> ApiClient::deleteRoomAvatar(QString roomId) const {
    HttpRequest request = HttpRequest::del(api::roomPath(roomId) + QStringLiteral("/avatar"));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return roomOf(response);
}

// Patches the same resource as setRoomNickname. Each of the two sends only its own key, so a
// change of one setting does not carry a stale value of the other.
QCoro::Task<> ApiClient::setRoomMuted(QString roomId, bool muted) const {
    HttpRequest request = api::withJson(HttpRequest::patch(api::roomPath(roomId) + QStringLiteral("/me")),
                                        {{QStringLiteral("muted"), muted}});
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

QCoro::Task<QJsonObject> ApiClient::setRoomNickname(QString roomId, std::optional<QString> nickname) const {
    // The key is always there: null is how the nickname is cleared.
    const OrderedJsonValue value = nickname ? OrderedJsonValue(*nickname) : OrderedJsonValue::null();
    HttpRequest request = api::withJson(HttpRequest::patch(api::roomPath(roomId) + QStringLiteral("/me")),
                                        {{QStringLiteral("nickname"), value}});
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return memberOf(response);
}

QCoro::Task<QJsonObject> ApiClient::uploadMemberAvatar(QString roomId, QString filePath,
                                                       QString mimeType) const {
    HttpRequest request =
        api::withFile(HttpRequest::post(api::roomPath(roomId) + QStringLiteral("/me/avatar")),
                      std::move(filePath), std::move(mimeType));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return memberOf(response);
}

QCoro::Task<QJsonObject> ApiClient::deleteMemberAvatar(QString roomId) const {
    HttpRequest request = HttpRequest::del(api::roomPath(roomId) + QStringLiteral("/me/avatar"));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return memberOf(response);
}

// The user id must be a UUID too, as the room id must; otherwise the call fails before anything is
// sent.
QCoro::Task<> ApiClient::removeMember(QString roomId, QString userId) const {
    HttpRequest request = HttpRequest::del(api::roomPath(roomId) + QStringLiteral("/members/") +
                                           pathSegment(requireUuid(userId, "user id")));
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

QCoro::Task<QList<QJsonObject>> ApiClient::listMessages(QString roomId, qint64 afterSeq) const {
    HttpRequest request = HttpRequest::get(api::roomPath(roomId) + QStringLiteral("/messages"));
    // One call asks for at most 200 messages. To read further, call again with the highest
    // sequence number received: after_seq=0 first, then for example after_seq=200.
    request.query = {{QStringLiteral("after_seq"), QString::number(afterSeq)},
                     {QStringLiteral("limit"), QStringLiteral("200")}};
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::objectListAt(api::bodyObject(response), "messages");
}

// Returns the whole answer object, not an unwrapped "room" as the avatar and rename calls do.
QCoro::Task<QJsonObject> ApiClient::pinMessage(QString roomId, qint64 seq) const {
    HttpRequest request = api::withJson(HttpRequest::put(api::roomPath(roomId) + QStringLiteral("/pin")),
                                        {{QStringLiteral("seq"), seq}});
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::bodyObject(response);
}

QCoro::Task<> ApiClient::unpinMessage(QString roomId) const {
    HttpRequest request = HttpRequest::del(api::roomPath(roomId) + QStringLiteral("/pin"));
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

// Optional settings appear in the body only when they are in use. Five uses, no ttlDays and a quiz
// give max_uses 5 and has_quiz true; without the quiz the key is missing, not false.
QCoro::Task<QJsonObject> ApiClient::createInvite(QString roomId, bool hasQuiz, qint64 maxUses,
                                                 std::optional<qint64> ttlDays) const {
    OrderedJsonObject body{{QStringLiteral("max_uses"), maxUses}};
    if (ttlDays)
        body.insert(QStringLiteral("ttl_days"), *ttlDays);
    if (hasQuiz)
        body.insert(QStringLiteral("has_quiz"), true);
    HttpRequest request =
        api::withJson(HttpRequest::post(api::roomPath(roomId) + QStringLiteral("/invites")), body);
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::objectAt(api::bodyObject(response), "invite");
}

QCoro::Task<QList<QJsonObject>> ApiClient::listInvites(QString roomId) const {
    HttpRequest request = HttpRequest::get(api::roomPath(roomId) + QStringLiteral("/invites"));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::objectListAt(api::bodyObject(response), "invites");
}

// Unlike room and user ids, the invite id is not checked to be a UUID; it is only made fit for a
// path by pathSegment.
QCoro::Task<> ApiClient::revokeInvite(QString roomId, QString inviteId) const {
    HttpRequest request =
        HttpRequest::del(api::roomPath(roomId) + QStringLiteral("/invites/") + pathSegment(inviteId));
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

// A best-effort lookup: none means only that no joined room was learned. It covers an empty code,
// every HttpError including time-outs, an empty or null body, and a missing "invite" or
// "joined_room_id". Do not read it as proof that the user is not in the room. A success of the
// wrong shape still throws.
QCoro::Task<std::optional<QString>> ApiClient::inviteJoinedRoomId(QString inviteCode) const {
    const QString code = normalisedInviteCode(inviteCode);
    // An empty code names no invite; "/invites/" would ask the server something else.
    if (code.isEmpty())
        co_return std::nullopt;
    HttpRequest request = HttpRequest::get(QStringLiteral("/invites/") + pathSegment(code));
    auto pending = api::outcomeOf(send(std::move(request)));
    const api::Outcome outcome = co_await std::move(pending);
    if (outcome.error)
        co_return std::nullopt;
    const std::optional<QJsonValue> body = api::optionalBody(*outcome.response);
    if (!body)
        co_return std::nullopt;
    if (!body->isObject())
        throw ResponseFormatError(QStringLiteral("answer is not a JSON object"));
    const std::optional<QJsonObject> invite = api::optionalObjectAt(body->toObject(), "invite");
    if (!invite)
        co_return std::nullopt;
    co_return api::optionalTextAt(*invite, "joined_room_id");
}

// None means that the server does not know the invite (404). Known refusals are thrown as
// InviteRejected or QuizRequired, other HTTP errors as they came. The two optional arguments are
// sent only when given.
QCoro::Task<std::optional<JoinRoomAnswer>>
ApiClient::joinRoom(QString inviteCode, std::optional<QString> keyPackageB64,
                    std::optional<QString> quizAnswerSealedB64) const {
    OrderedJsonObject body{{QStringLiteral("invite_code"), normalisedInviteCode(inviteCode)}};
    if (keyPackageB64)
        body.insert(QStringLiteral("key_package"), *keyPackageB64);
    if (quizAnswerSealedB64)
        body.insert(QStringLiteral("quiz_answer_sealed"), *quizAnswerSealedB64);
    HttpRequest request = api::withJson(HttpRequest::post(QStringLiteral("/rooms/join")), body);
    auto pending = api::outcomeOf(send(std::move(request)));
    const api::Outcome outcome = co_await std::move(pending);

    if (outcome.error) {
        // The server's refusals, in this order; everything else (time-outs included) goes on.
        const std::optional<int> status = outcome.status();
        // A time-out has no status; the empty optional matches none of these numbers, so such an
        // error reaches the final throw.
        if (status == 404)
            co_return std::nullopt;
        if (status == 410)
            throw InviteRejected::expired();
        // A 409 has two meanings, told apart by the error text. Only "join_request_conflict" is a
        // pending request; any other 409 counts as a full room, so a new conflict text on the
        // server would be reported as full until it is added here.
        if (status == 409) {
            if (_errorOf(*outcome.error) == QStringLiteral("join_request_conflict"))
                throw InviteRejected::alreadyPending();
            throw InviteRejected::full();
        }
        // Both conditions are needed: a 422 for another reason must not ask the user for a quiz
        // answer.
        if (status == 422 && _errorOf(*outcome.error) == QStringLiteral("quiz_required"))
            throw QuizRequired::instance();
        throw *outcome.error;
    }

    const QJsonObject answer = api::bodyObject(*outcome.response);
    JoinRoomAnswer result;
    // Each part may be absent or null. This code does not insist on either, so the caller has to
    // check both before using them.
    result.joinRequest = api::optionalObjectAt(answer, "join_request");
    result.room = api::optionalObjectAt(answer, "room");
    co_return result;
}

} // namespace zeltavo
