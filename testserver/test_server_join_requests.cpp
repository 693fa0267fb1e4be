// Join requests (filing, claiming, completing, acknowledging, abandoning) and relayed commits.
#include "test_server.h"

#include "json_input.h"
#include "request_error.h"
#include "server_state.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTimer>

#include <algorithm>

namespace zeltavo {

using namespace testserver;

namespace {

constexpr int maxKeyPackageLength = 256 << 10;
// 524,288, twice the limit for a key package.
constexpr int maxWelcomeLength = 512 << 10;
constexpr int maxClientMsgIdLength = 128;
// Counts the ids as sent, with repeats, because the check runs before duplicates are dropped.
constexpr int maxBootstrapRooms = 1000;

// The id becomes a key in the room's seqByClientMsgId, so an empty one is refused: unrelated
// commits would share it.
QString clientMsgIdFrom(const QJsonObject& object) {
    const QString id = requireString(object, QStringLiteral("client_msg_id"), maxClientMsgIdLength);
    if (id.isEmpty())
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "client_msg_id"}});
    return id;
}

// Like clientMsgIdFrom but for a given key, which is also named in the error.
QString nonEmptyString(const QJsonObject& object, const QString& key, int maxLength) {
    const QString value = requireString(object, key, maxLength);
    if (value.isEmpty())
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", key}});
    return value;
}

} // namespace

// Puts a request up for claiming, both when it is new and when a claim has run out. Raising
// claimGeneration cuts off the timer of an earlier claim, and clearing the claimer means that
// device can no longer complete or reject it without claiming again.
void TestServer::offerJoinRequest(JoinRequest& request) {
    request.status = QStringLiteral("pending");
    request.claimerDevice.clear();
    ++request.claimGeneration;
    broadcast(request.roomId, QStringLiteral("join:requested"), {{"join_request_id", request.id}});
}

// Closes the open requests of one user in one room, across all of the user's devices, and returns
// the invite uses they held. Closed requests keep their status.
void TestServer::failOpenRequests(const QString& roomId, const QString& userId) {
    for (auto& [id, request] : _state->joinRequests) {
        if (request.roomId != roomId || request.userId != userId || !request.isOpen())
            continue;
        request.status = QStringLiteral("failed");
        ++request.claimGeneration;
        releaseInviteUse(request);
    }
}

// Lets a device of an existing member ask for entry to many encrypted rooms at once, with one key
// package for all. Each room ends up with one open request of this device, either found or newly
// filed, and the answer lists them.
TestServer::Response TestServer::bootstrapJoinRequests(const Caller& caller, const Request& request) {
    const QJsonObject body = bodyObject(request.body());
    const QString keyPackage = nonEmptyString(body, QStringLiteral("key_package"), maxKeyPackageLength);
    const QJsonValue ids = body.value(QStringLiteral("room_ids"));
    // Null counts as missing, while a value of the wrong type or an overlong list is invalid.
    if (ids.isUndefined() || ids.isNull())
        throw RequestError(400, QStringLiteral("missing_field"), {{"field", "room_ids"}});
    if (!ids.isArray() || ids.toArray().size() > maxBootstrapRooms)
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "room_ids"}});
    // All ids are checked before the first request is filed, so a bad entry late in the list
    // leaves nothing half done.
    for (const QJsonValue& id : ids.toArray())
        if (!id.isString())
            throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "room_ids"}});

    QJsonArray filed;
    QSet<QString> seen;
    for (const QJsonValue& value : ids.toArray()) {
        const QString roomId = value.toString();
        // A room named twice is handled and reported once.
        if (seen.contains(roomId))
            continue;
        seen.insert(roomId);
        const auto room = _state->rooms.find(roomId);
        // Rooms that are not this user's encrypted rooms are passed over, not refused.
        if (room == _state->rooms.end() || !room->second.isMls() || !room->second.member(caller.userId()))
            continue;
        JoinRequest* joinRequest = nullptr;
        // The search goes by device, not by user: another device of the same user needs a request
        // of its own.
        for (auto& [id, other] : _state->joinRequests)
            if (other.roomId == roomId && other.deviceId == caller.deviceId() && other.isOpen())
                joinRequest = &other;
        if (joinRequest) {
            // Filed again: an unclaimed request takes the fresh key package.
            if (joinRequest->status == QLatin1String("pending"))
                joinRequest->keyPackage = keyPackage;
        } else {
            const QString id = newId();
            joinRequest = &_state->joinRequests[id];
            joinRequest->id = id;
            joinRequest->roomId = roomId;
            // The user is already a member, so no invite is named and no use is taken.
            joinRequest->kind = QStringLiteral("link");
            joinRequest->userId = caller.userId();
            joinRequest->deviceId = caller.deviceId();
            joinRequest->keyPackage = keyPackage;
            joinRequest->insertedAt = QDateTime::currentDateTimeUtc();
            // Only a new request is announced; refreshing the key package of an old one sends no
            // second "join:requested".
            offerJoinRequest(*joinRequest);
        }
        // A request found already claimed is reported as "claimed", with its old key package kept,
        // since the claimer may be working with that one.
        filed.append(QJsonObject{{"id", joinRequest->id},
                                 {"room_id", roomId},
                                 {"kind", joinRequest->kind},
                                 {"status", joinRequest->status}});
    }
    return Response(QJsonObject{{"join_requests", filed}});
}

TestServer::Response TestServer::listJoinRequests(const Caller& caller, const QString& roomId) {
    requireMemberRoom(caller, roomId);
    std::vector<const JoinRequest*> requests;
    for (const auto& [id, request] : _state->joinRequests)
        if (request.roomId == roomId)
            requests.push_back(&request);
    // Sorted before the split, so each of the three lists runs from oldest to newest.
    std::sort(requests.begin(), requests.end(),
              [](const JoinRequest* a, const JoinRequest* b) { return a->creationOrder < b->creationOrder; });
    QJsonArray pending;
    QJsonArray inProgress;
    QJsonArray orphaned;
    // Requests that are failed, expired, active or resolved need nothing more from a member and
    // appear in none of the lists.
    for (const JoinRequest* request : requests) {
        if (request->status == QLatin1String("pending"))
            pending.append(joinRequestJson(*request));
        else if (request->status == QLatin1String("claimed") || request->status == QLatin1String("committed"))
            inProgress.append(joinRequestJson(*request));
        else if (request->status == QLatin1String("orphaned"))
            orphaned.append(joinRequestJson(*request));
    }
    return Response(
        QJsonObject{{"join_requests", pending}, {"in_progress", inProgress}, {"orphaned", orphaned}});
}

TestServer::Response TestServer::getJoinRequest(const Caller& caller, const QString& requestId) {
    const JoinRequest& request = requireJoinRequest(requestId);
    const Room& room = requireRoom(request.roomId);
    // The requesting user is let through without membership, because someone joining by invite is
    // not yet in the room while the request waits.
    if (request.userId != caller.userId() && !room.member(caller.userId()))
        throw RequestError(403, QStringLiteral("forbidden"));
    QJsonObject json = joinRequestJson(request);
    // The Welcome is sealed to the joining device's key package; only that device asks for it.
    if (caller.deviceId() == request.deviceId && !request.welcome.isEmpty())
        json.insert("welcome", request.welcome);
    return Response(QJsonObject{{"join_request", json}});
}

// Gives one device the right to admit the joiner and hands it the key package. From here the
// claimer calls completeJoinRequest or rejectJoinRequest; if it does neither in time, the request
// goes back to pending.
TestServer::Response TestServer::claimJoinRequest(const Caller& caller, const QString& requestId) {
    JoinRequest& request = requireJoinRequest(requestId);
    const Room& room = requireRoom(request.roomId);
    if (!room.member(caller.userId()))
        throw RequestError(403, QStringLiteral("not_a_member"));
    // A device cannot admit itself, but another device of the same user can, which is how a linked
    // device gets in.
    if (caller.deviceId() == request.deviceId)
        throw RequestError(403, QStringLiteral("forbidden"));
    const auto invite = _state->invites.find(request.inviteId);
    // Only the device that made a quiz invite holds the secret that opens the sealed answer.
    if (invite != _state->invites.end() && invite->second.hasQuiz &&
        invite->second.createdByDevice != caller.deviceId())
        throw RequestError(403, QStringLiteral("quiz_creator_only"));
    // The first claimer wins: the status changes below, so a second device gets "not_pending".
    if (request.status != QLatin1String("pending"))
        throw RequestError(409, QStringLiteral("not_pending"));

    request.status = QStringLiteral("claimed");
    request.claimerDevice = caller.deviceId();
    // The timer keeps this number. If the claim made it 2 and a rejection has since made it 3, the
    // timer finds a mismatch and does nothing.
    const int generation = ++request.claimGeneration;
    // An admitter may leave a claim unanswered; the request is then offered again.
    QTimer::singleShot(_state->claimTimeout, this, [this, requestId, generation] {
        const auto it = _state->joinRequests.find(requestId);
        if (it != _state->joinRequests.end() && it->second.status == QLatin1String("claimed") &&
            it->second.claimGeneration == generation)
            offerJoinRequest(it->second);
    });

    // The sequence numbers are those at the moment of the claim; the room may move on before the
    // claimer completes.
    QJsonObject json{
        {"id", request.id},
        {"room_id", request.roomId},
        {"kind", request.kind},
        {"user_id", request.userId},
        {"device_id", request.deviceId},
        {"key_package", request.keyPackage},
        {"room_last_seq", room.lastSeq()},
        {"last_handshake_seq", room.lastHandshakeSeq},
    };
    // Absent values are left out of the answer, not sent as empty strings.
    if (!request.inviteId.isEmpty())
        json.insert("invite_id", request.inviteId);
    if (request.quizAnswerSealed.isString())
        json.insert("quiz_answer_sealed", request.quizAnswerSealed);
    return Response(QJsonObject{{"join_request", json}});
}

// Ends a claim without admitting the joiner. The request is closed for good, so the joiner has to
// file a new one to try again.
TestServer::Response TestServer::rejectJoinRequest(const Caller& caller, const QString& requestId,
                                                   const Request& request) {
    JoinRequest& joinRequest = requireJoinRequest(requestId);
    const Room& room = requireRoom(joinRequest.roomId);
    if (!room.member(caller.userId()))
        throw RequestError(403, QStringLiteral("not_a_member"));
    // The client sends no body at all when it gives no reason.
    const QJsonObject body = bodyObject(request.body(), true);
    const auto reason = optionalString(body, QStringLiteral("reason"), 64);
    // A wrong status and a wrong device get the same error here, while completeJoinRequest tells
    // the two apart.
    if (joinRequest.status != QLatin1String("claimed") || joinRequest.claimerDevice != caller.deviceId())
        throw RequestError(409, QStringLiteral("not_claimed"));

    joinRequest.status = QStringLiteral("failed");
    // Makes the timer of this claim stale.
    ++joinRequest.claimGeneration;
    releaseInviteUse(joinRequest);
    const auto invite = _state->invites.find(joinRequest.inviteId);
    // A miss is counted only for the reason "quiz_wrong" on an invite with a quiz. With a
    // threshold of 3, the third miss sets the lock and joinRoom then answers "quiz_locked".
    // Requests already open are not closed by it.
    if (reason == QLatin1String("quiz_wrong") && invite != _state->invites.end() && invite->second.hasQuiz) {
        Invite& quizInvite = invite->second;
        ++quizInvite.misses;
        if (quizInvite.misses >= _state->quizLockThreshold)
            quizInvite.quizLocked = true;
        return Response(QJsonObject{
            {"quiz", QJsonObject{{"misses", quizInvite.misses}, {"locked", quizInvite.quizLocked}}}});
    }
    return Response(QJsonObject{});
}

// Admits the joiner: checks the claim and the body, then adds the member, stores the commit and
// keeps the Welcome for the joining device to fetch. The invite use stays held until
// ackJoinRequest, because the joiner may still abandon.
TestServer::Response TestServer::completeJoinRequest(const Caller& caller, const QString& requestId,
                                                     const Request& request) {
    JoinRequest& joinRequest = requireJoinRequest(requestId);
    Room& room = requireRoom(joinRequest.roomId);
    if (!room.member(caller.userId()))
        throw RequestError(403, QStringLiteral("not_a_member"));
    if (joinRequest.status != QLatin1String("claimed"))
        throw RequestError(409, QStringLiteral("not_claimed"));
    if (joinRequest.claimerDevice != caller.deviceId())
        throw RequestError(403, QStringLiteral("not_the_claimer"));
    // The optional has three states: unset matches neither comparison, false stops the server here
    // with nothing stored, and true stops it at the end. It is reset first, so the outage happens
    // once.
    if (_stopAtJoinCompletion == false) {
        _stopAtJoinCompletion.reset();
        stop(); // the request is lost with the outage
        throw RequestError(503, QStringLiteral("unavailable"));
    }
    const QJsonObject body = bodyObject(request.body());
    const QString welcome = nonEmptyString(body, QStringLiteral("welcome"), maxWelcomeLength);
    const QJsonObject commit = requireObject(body, QStringLiteral("commit"));
    const QString clientMsgId = clientMsgIdFrom(commit);
    const QJsonValue content = commit.value(QStringLiteral("content"));
    checkContent(room, content);
    // A known id is refused even if it is the same commit; relayCommit, by contrast, answers a
    // repeat with the stored message.
    if (room.seqByClientMsgId.contains(clientMsgId))
        throw RequestError(409, QStringLiteral("duplicate_client_msg_id"));
    if (const auto rival = _commitsBeforeCompletion.find(room.id); rival != _commitsBeforeCompletion.end()) {
        // The values are copied out because the entry is erased before they are used.
        const auto [senderId, rivalContent] = *rival;
        _commitsBeforeCompletion.erase(rival);
        // The rival commit is stored before the epoch check, so the claimer's commit is measured
        // against a room that has just moved on.
        const Message& other = appendCommit(room, senderId, newId(), rivalContent);
        broadcast(room.id, QStringLiteral("message:new"), messageJson(room, other));
    }
    // Has to come before the roster and the messages change. If the commit is refused here the
    // request stays claimed, and the claimer can send a new commit while its claim lasts.
    checkEpoch(room, body);

    // The roster row first: other devices look up the new member's keys when the commit lands.
    if (!room.member(joinRequest.userId)) {
        const Member& member = addMembership(room, joinRequest.userId, QStringLiteral("member"));
        // Remembers that this request brought the user in, so that abandonJoinRequest can undo it.
        // For a linked device the user was a member before and the flag is not set.
        joinRequest.addedMembership = true;
        broadcast(room.id, QStringLiteral("member:joined"), memberJson(member));
    }
    const Message& message = appendCommit(room, caller.userId(), clientMsgId, content.toObject());
    const QJsonObject stored = messageJson(room, message);
    // Status and Welcome are in place before the commit is announced, so a joiner that reacts to
    // the broadcast finds them.
    joinRequest.status = QStringLiteral("committed");
    joinRequest.welcome = welcome;
    ++joinRequest.claimGeneration;
    broadcast(room.id, QStringLiteral("message:new"), stored);
    // Everything is stored and announced by now. If the claimer repeats the call after the outage,
    // it finds the request "committed" and gets "not_claimed".
    if (_stopAtJoinCompletion == true) {
        _stopAtJoinCompletion.reset();
        stop(); // stored, but the answer is lost with the outage
    }
    return Response(QJsonObject{});
}

// Closes an open request from outside the request handlers and frees its invite use. An unknown or
// closed request is left as it is.
void TestServer::expireJoinRequest(const QString& requestId) {
    const auto found = _state->joinRequests.find(requestId);
    if (found == _state->joinRequests.end() || !found->second.isOpen())
        return;
    found->second.status = QStringLiteral("expired");
    // A claim timer still running must not offer the expired request again.
    ++found->second.claimGeneration;
    releaseInviteUse(found->second);
}

// With false the next completion is lost before storing, with true only its answer is lost.
void TestServer::stopAtNextJoinCompletion(bool afterStoring) {
    _stopAtJoinCompletion = afterStoring;
}

// The commit is only noted here. It lands when a completion in this room has passed its other
// checks, just before the epoch check.
void TestServer::landCommitAtNextJoinCompletion(const QString& roomId, const QString& senderId,
                                                const QJsonObject& content) {
    _commitsBeforeCompletion.insert(roomId, {senderId, content});
}

// The joining device confirms that it is in the group, which moves the request from "committed" to
// "active" and settles the invite use.
TestServer::Response TestServer::ackJoinRequest(const Caller& caller, const QString& requestId) {
    JoinRequest& joinRequest = requireJoinRequest(requestId);
    if (joinRequest.deviceId != caller.deviceId())
        throw RequestError(403, QStringLiteral("forbidden"));
    Room& room = requireRoom(joinRequest.roomId);
    // Lets a device repeat the call if the first answer was lost: an active request succeeds again
    // as long as the user is still a member.
    const bool entered = joinRequest.status == QLatin1String("active") && room.member(joinRequest.userId);
    // Pending, claimed and closed requests end here, and so does an active one whose user has
    // since left.
    if (!entered && joinRequest.status != QLatin1String("committed"))
        throw RequestError(409, QStringLiteral("join_closed"));
    // The user can have lost the membership between the commit and this call; it is then added
    // again and announced.
    if (!room.member(joinRequest.userId)) {
        const Member& member = addMembership(room, joinRequest.userId, QStringLiteral("member"));
        broadcast(room.id, QStringLiteral("member:joined"), memberJson(member));
    }
    joinRequest.status = QStringLiteral("active");
    // useCount itself is not lowered. With the flag down, a later releaseInviteUse cannot give
    // this use back.
    joinRequest.useCounted = false; // the use is spent for good
    return Response(QJsonObject{{"room", roomJson(room, caller.userId())}});
}

// What the joining device can undo depends on how far the request got: an open one simply fails, a
// committed one becomes orphaned and needs a member to clean up, and an active one is refused.
TestServer::Response TestServer::abandonJoinRequest(const Caller& caller, const QString& requestId) {
    JoinRequest& joinRequest = requireJoinRequest(requestId);
    if (joinRequest.deviceId != caller.deviceId())
        throw RequestError(403, QStringLiteral("forbidden"));
    if (joinRequest.status == QLatin1String("active"))
        throw RequestError(409, QStringLiteral("join_active"));
    if (joinRequest.status == QLatin1String("committed")) {
        // The commit may already have put the device into the group: a member must take it out.
        joinRequest.status = QStringLiteral("orphaned");
        // The joiner did not stay, so the invite can admit someone else.
        releaseInviteUse(joinRequest);
        broadcast(joinRequest.roomId, QStringLiteral("join:orphaned"), {{"join_request_id", joinRequest.id}});
        // Only a membership that came with this request is taken back. A user who was in the room
        // before keeps it, and clearing the flag means the removal runs once.
        if (joinRequest.addedMembership) {
            joinRequest.addedMembership = false;
            dropMembership(requireRoom(joinRequest.roomId), joinRequest.userId,
                           QStringLiteral("member:left"));
        }
    } else if (joinRequest.isOpen()) {
        joinRequest.status = QStringLiteral("failed");
        ++joinRequest.claimGeneration;
        releaseInviteUse(joinRequest);
    }
    return Response(QJsonObject{});
}

// A member reports that an orphaned request has been dealt with, which takes it off the orphaned
// list of listJoinRequests.
TestServer::Response TestServer::resolveJoinRequest(const Caller& caller, const QString& requestId) {
    JoinRequest& joinRequest = requireJoinRequest(requestId);
    const Room& room = requireRoom(joinRequest.roomId);
    if (!room.member(caller.userId()))
        throw RequestError(403, QStringLiteral("not_a_member"));
    // Two members may both report it: the second finds "resolved" and succeeds as well.
    if (joinRequest.status == QLatin1String("orphaned"))
        joinRequest.status = QStringLiteral("resolved");
    else if (joinRequest.status != QLatin1String("resolved"))
        throw RequestError(409, QStringLiteral("not_orphaned"));
    return Response(QJsonObject{});
}

// Stores a commit that belongs to no join request and passes it to the room. The order is repeat
// check, planned fault, epoch check, store, broadcast, and the tests' faults rely on it.
TestServer::Response TestServer::relayCommit(const Caller& caller, const QString& roomId,
                                             const Request& request) {
    Room& room = requireMemberRoom(caller, roomId);
    if (!room.isMls())
        throw RequestError(422, QStringLiteral("not_mls_room"));
    const QJsonObject body = bodyObject(request.body());
    const QString clientMsgId = clientMsgIdFrom(body);
    // An unknown id yields 0, which counts as not found, so a stored commit must have a sequence
    // number above 0. The look-up comes before the epoch check because a repeated commit names an
    // epoch that its own first arrival has ended.
    if (const qint64 seq = room.seqByClientMsgId.value(clientMsgId)) {
        // The same commit sent again answers the stored one.
        const Message& existing = *room.message(seq);
        // The id must belong to a commit of the same sender; if a plain message or another member
        // used it, the call is refused.
        if (!existing.commit || existing.senderId != caller.userId())
            throw RequestError(409, QStringLiteral("duplicate_client_msg_id"));
        return Response(QJsonObject{{"message", messageJson(room, existing)}});
    }
    const QJsonValue content = body.value(QStringLiteral("content"));
    checkContent(room, content);
    std::optional<CommitFault> fault;
    // One fault is taken per relay, first in, first out. Repeats answered above and commits with
    // refused content do not use one up.
    if (const auto faults = _commitFaults.find(roomId); faults != _commitFaults.end() && !faults->isEmpty())
        fault = faults->takeFirst();
    // Nothing has been stored, so a retry with the same id goes through as a new commit.
    if (fault == CommitFault::failed)
        throw RequestError(500, QStringLiteral("internal_error"));
    if (fault == CommitFault::stale) {
        // A rival commit of another member (the caller cannot read it) moves the epoch on.
        QString rival = caller.userId();
        // The last member other than the caller is taken; in a room with no one else the caller's
        // own id stays.
        for (const Member& m : room.members)
            if (m.userId != caller.userId())
                rival = m.userId;
        const QJsonObject unreadable{{"v", 2},
                                     {"alg", "mls10"},
                                     {"hint", "none"},
                                     {"payload", QJsonObject{{"ct", QStringLiteral("AAAA")}}}};
        // Stored and announced like a real commit before the epoch check below, which then sees
        // the caller's commit as late.
        const Message& other = appendCommit(room, rival, newId(), unreadable);
        broadcast(room.id, QStringLiteral("message:new"), messageJson(room, other));
    }
    checkEpoch(room, body);
    const Message& message = appendCommit(room, caller.userId(), clientMsgId, content.toObject());
    const QJsonObject stored = messageJson(room, message);
    broadcast(room.id, QStringLiteral("message:new"), stored);
    // The commit is stored and the room has heard of it; only the sender gets an error. Sending it
    // again with the same id returns the stored message, and commitSeq finds it too.
    if (fault == CommitFault::lost)
        throw RequestError(500, QStringLiteral("internal_error"));
    return Response(QJsonObject{{"message", stored}});
}

// Adds to what is already queued for the room: two "failed" followed by one "lost" make two relays
// fail and the third store its commit without a proper answer.
void TestServer::faultCommitRelays(const QString& roomId, CommitFault fault, int count) {
    for (int i = 0; i < count; ++i)
        _commitFaults[roomId].append(fault);
}

// Lets a client find out whether a commit arrived, and at which place, from its own id. Any member
// of the room may ask, not just the sender.
TestServer::Response TestServer::commitSeq(const Caller& caller, const QString& roomId,
                                           const QString& clientMsgId) {
    Room& room = requireMemberRoom(caller, roomId);
    const Message* message = room.message(room.seqByClientMsgId.value(clientMsgId));
    // An id that belongs to an ordinary message is answered like an unknown one.
    if (!message || !message->commit)
        throw RequestError(404, QStringLiteral("commit_not_found"));
    return Response(QJsonObject{{"seq", message->seq}});
}

} // namespace zeltavo
