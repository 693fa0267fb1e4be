/*
 * Runs an HTTP and WebSocket chat server on the loopback address, with accounts, rooms, messages
 * and invites held in memory in one State object. A request passes from the listener to a route
 * lambda, then through guarded, which finds the Caller from the bearer token, to a handler whose
 * thrown RequestError becomes a JSON error answer. Story setup methods change the same state
 * directly, without a request, and inspection methods read it back. The constructor registers the
 * routes, listen() opens the port, and stop() with restart() mimics an outage while the state
 * stays in place.
 */
#include "test_server.h"

#include "guarded_tcp_server.h"
#include "json_input.h"
#include "request_error.h"
#include "server_state.h"
#include "server_state_file.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QWebSocket>

namespace zeltavo {

using namespace testserver;
using Method = QHttpServerRequest::Method;
using Status = QHttpServerResponder::StatusCode;

namespace {

// The status is cast straight to the Qt enum, so the plain integers carried by RequestError pass
// through unchanged.
QHttpServerResponse jsonResponse(const QJsonObject& body, int status = 200) {
    return QHttpServerResponse(body, static_cast<Status>(status));
}

// For the two places that write through a responder rather than return a response.
void writeError(QHttpServerResponder& responder, const char* code, Status status) {
    const QJsonObject body{{"error", QLatin1String(code)}};
    responder.write(QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json", status);
}

} // namespace

TestServer::TestServer(QObject* parent) : TestServer(TestServerLimits{}, parent) {}

// No port is opened here. State and routes exist before listen(), so users and rooms can be set up
// before the first request can arrive.
TestServer::TestServer(TestServerLimits limits, QObject* parent)
    : QObject(parent), _limits(limits), _state(std::make_unique<State>()),
      _http(std::make_unique<QHttpServer>()) {
    registerRoutes();
    connect(_http.get(), &QAbstractHttpServer::newWebSocketConnection, this, &TestServer::acceptWebSockets);
}

QByteArray TestServer::saveState() const {
    return testserver::saveState(*_state);
}

// The document is parsed into a separate State first, so a refused one leaves the running state
// untouched. The three behaviour settings below are carried over from the current state, because
// the assignment replaces the whole object, its list of connections included. A new setting that
// should survive a load needs a line here too.
bool TestServer::loadState(const QByteArray& document) {
    std::optional<State> loaded = testserver::loadState(document);
    if (!loaded)
        return false;
    loaded->lenientEpoch = _state->lenientEpoch;
    loaded->claimTimeout = _state->claimTimeout;
    loaded->quizLockThreshold = _state->quizLockThreshold;
    *_state = std::move(*loaded);
    return true;
}

TestServer::~TestServer() {
    // Sockets go before the HTTP server; none of them may call back into a half-destroyed server.
    for (auto& connection : _state->connections)
        connection->socket->disconnect(this);
    _state->connections.clear();
    // The listener goes with the HTTP server that owns it. Doing this by hand, while the state
    // still exists, means the listener's token callback cannot outlive the maps it reads, whatever
    // order the members are declared in.
    _http.reset();
}

// Returns the bound port, or 0 when binding fails. A server that is already listening keeps its
// port and ignores the argument. Passing 0 lets the system pick a free port, which is why the
// number is read back from serverPort().
quint16 TestServer::listen(quint16 port) {
    if (_tcp) {
        if (_tcp->isListening())
            return _port;
        // After stop(): the same listening socket object, still bound to the HTTP layer.
        if (!_tcp->listen(QHostAddress::LocalHost, port))
            return 0;
        _port = _tcp->serverPort();
        return _port;
    }
    GuardedTcpServer::Bounds bounds;
    bounds.maxJsonBody = _limits.maxJsonBody;
    bounds.maxUpload = _limits.maxUpload;
    bounds.maxHeaderBytes = _limits.maxHeaderBytes;
    bounds.maxConnections = _limits.maxConnections;
    bounds.idleTimeout = _limits.idleTimeout;
    // The token check goes in as a callback, so the listener uses the same lookup as the routes
    // without knowing about State.
    auto tcp = std::make_unique<GuardedTcpServer>(
        bounds, [this](const QByteArray& token) { return authenticate(token).has_value(); });
    tcp->setRequestHeard([this](const QByteArray& method, const QByteArray& target) {
        _requestsHeard.append({method, target});
    });
    // The unique_ptr still owns the listener here: a failed listen destroys it and leaves _tcp
    // null, so the next call starts afresh.
    if (!tcp->listen(QHostAddress::LocalHost, port))
        return 0;
    _port = tcp->serverPort();
    _tcp = tcp.release();
    _http->bind(_tcp); // takes ownership
    return _port;
}

// Uses the last bound port, which is still remembered after stop(), so clients can keep the same
// address across an outage.
QString TestServer::hostAndPort() const {
    return QStringLiteral("localhost:%1").arg(_port);
}

// Cuts clients off abruptly: abort() drops a connection without a closing handshake or flushing
// pending data. _tcp and _port are kept, since restart() needs both. Calling it before the first
// listen() does nothing.
void TestServer::stop() {
    if (!_tcp)
        return;
    // Closing the listener comes first so that a client cannot reconnect while the others are
    // being dropped. close() alone leaves accepted connections open, hence the two loops below.
    _tcp->close();
    // WebSockets first: their TCP sockets are children of the WebSocket, not of the listener.
    for (auto& connection : _state->connections)
        if (!connection->closed)
            connection->socket->abort();
    // What is left under the listener are HTTP connections (kept-alive or mid-request).
    for (QTcpSocket* socket : _tcp->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly))
        socket->abort();
}

// True only when the server listens on the same port as before. It fails if no port was ever bound
// or if the old one can no longer be bound, because listen() then returns 0.
bool TestServer::restart() {
    return _port != 0 && listen(_port) == _port;
}

bool TestServer::listening() const {
    return _tcp && _tcp->isListening();
}

void TestServer::setLenientEpoch(bool lenient) {
    _state->lenientEpoch = lenient;
}

void TestServer::setClaimTimeout(std::chrono::milliseconds timeout) {
    _state->claimTimeout = timeout;
}

void TestServer::setQuizLockThreshold(int misses) {
    // Values below 1 are raised to 1, so both 0 and -3 act as 1.
    _state->quizLockThreshold = std::max(1, misses);
}

// ---- routing -------------------------------------------------------------------------------

void TestServer::registerRoutes() {
    // Each lambda only adapts path arguments and the request to a handler method. Capturing by
    // reference inside them is fine because guarded and unguarded run the handler before they
    // return. Sign-up and device linking use unguarded, so they need no bearer token; a new route
    // that acts for a user belongs in guarded.
    QHttpServer& http = *_http;
    using Req = const QHttpServerRequest&;
    using Arg = const QString&;

    // Account and device keys.
    http.route("/v1/auth/anonymous", Method::Post,
               [this](Req r) -> Response { return unguarded([&] { return signUpAnonymous(r); }); });
    http.route("/v1/auth/link", Method::Post,
               [this](Req r) -> Response { return unguarded([&] { return linkDevice(r); }); });
    http.route("/v1/devices/link-codes/challenge", Method::Post, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return linkCodeChallenge(c); });
    });
    http.route("/v1/devices/link-codes", Method::Post, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return createLinkCode(c, r); });
    });
    http.route("/v1/devices/signing-key", Method::Put, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return putSigningKey(c, r); });
    });
    http.route("/v1/users/<arg>/device-keys", Method::Get, [this](Arg userId, Req r) -> Response {
        return guarded(r, [&](const Caller&) {
            // One-shot: runs while the client waits for this answer.
            if (auto hook = std::exchange(_deviceKeysHook, {}))
                hook(userId);
            // The keys are read after the hook has run, so whatever the hook changed shows in this
            // answer. The hook was taken out of its member before being called, so it can install
            // a new one for the next request.
            return deviceKeys(userId);
        });
    });
    // This route takes the responder itself because its answer can be delayed. Without a hold it
    // stores the backup and answers at once. With a hold, the upload is set aside unprocessed and
    // the client waits.
    http.route("/v1/devices/link-backup", Method::Put, [this](Req r, QHttpServerResponder&& responder) {
        if (_linkBackupHolds > 0) {
            // Doubles as the sign that the token was accepted: guarded calls the inner handler
            // only for a known caller, so it stays empty on a 401.
            std::optional<QString> userId;
            const Response checked = guarded(r, [&](const Caller& c) {
                userId = c.userId();
                return Response(QJsonObject{});
            });
            // Only an accepted caller uses up a hold. With 2 holds, a request with a bad token is
            // answered at once and leaves 2; the next valid one is held and leaves 1.
            if (userId) {
                --_linkBackupHolds;
                // The body is kept along with the responder because the request is gone once the
                // route returns. putLinkBackup has not run yet, so the state still has the earlier
                // backup, if any.
                _heldLinkBackups.push_back(
                    {*userId, r.body(), std::make_shared<QHttpServerResponder>(std::move(responder))});
                return;
            }
            checked.write(std::move(responder));
            return;
        }
        guarded(r, [&](const Caller& c) { return putLinkBackup(c, r); }).write(std::move(responder));
    });
    http.route("/v1/devices/link-backup", Method::Get, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return getLinkBackup(c); });
    });
    http.route("/v1/devices/link-backup", Method::Delete, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return deleteLinkBackup(c); });
    });

    registerProfileRoutes();
    registerRotationRoutes();
    registerColdBackupRoutes();
    registerApprovalRoutes();

    // Rooms, members, messages, pins.
    http.route("/v1/rooms", Method::Get, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return listRooms(c); });
    });
    http.route("/v1/rooms", Method::Post, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return createRoomRequest(c, r); });
    });
    // No clash with the "/v1/rooms/<arg>" route below, although "join" would fit its argument:
    // that one takes PATCH, this one POST. The bootstrap route under join-requests is told apart
    // from its neighbour by method in the same way.
    http.route("/v1/rooms/join", Method::Post, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return joinRoom(c, r); });
    });
    http.route("/v1/rooms/<arg>", Method::Patch, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return renameRoom(c, id, r); });
    });
    http.route("/v1/rooms/<arg>/leave", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return leaveRoom(c, id); });
    });
    http.route("/v1/rooms/<arg>/members/<arg>", Method::Delete,
               [this](Arg id, Arg userId, Req r) -> Response {
                   return guarded(r, [&](const Caller& c) { return removeMember(c, id, userId); });
               });
    http.route("/v1/rooms/<arg>/me", Method::Patch, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return updateMe(c, id, r); });
    });
    http.route("/v1/rooms/<arg>/avatar", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return uploadRoomAvatar(c, id, r); });
    });
    http.route("/v1/rooms/<arg>/avatar", Method::Delete, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return deleteRoomAvatar(c, id); });
    });
    http.route("/v1/rooms/<arg>/me/avatar", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return uploadMemberAvatar(c, id, r); });
    });
    http.route("/v1/rooms/<arg>/me/avatar", Method::Delete, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return deleteMemberAvatar(c, id); });
    });
    http.route("/v1/rooms/<arg>/messages", Method::Get, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return listMessages(c, id, r); });
    });
    http.route("/v1/rooms/<arg>/pin", Method::Put, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return pin(c, id, r); });
    });
    http.route("/v1/rooms/<arg>/pin", Method::Delete, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return unpin(c, id); });
    });

    // Invites.
    http.route("/v1/rooms/<arg>/invites", Method::Post,
               [this](Arg id, Req r, QHttpServerResponder&& responder) {
                   // The handler runs before the hold is looked at, so a held invite already
                   // exists on the server while its client is still waiting. That is the reverse
                   // of the link backup hold, which delays the work itself. Refusals are held too
                   // and use up a hold like any other answer.
                   auto answer = std::make_shared<Response>(
                       guarded(r, [&](const Caller& c) { return createInviteRequest(c, id, r); }));
                   // QHttpServerResponder can only be moved. Behind a shared pointer it can be
                   // captured by a lambda that is copyable and can therefore be stored for later.
                   // That lambda must run once at most, since writing consumes the responder.
                   auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
                   auto send = [answer, held] { answer->write(std::move(*held)); };
                   if (_inviteCreateHolds > 0) {
                       --_inviteCreateHolds;
                       _heldInviteCreates.push_back(std::move(send));
                       return;
                   }
                   send();
               });
    http.route("/v1/rooms/<arg>/invites", Method::Get, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return listInvites(c, id); });
    });
    http.route("/v1/rooms/<arg>/invites/<arg>", Method::Delete,
               [this](Arg id, Arg inviteId, Req r) -> Response {
                   return guarded(r, [&](const Caller& c) { return revokeInvite(c, id, inviteId); });
               });
    http.route("/v1/invites/<arg>", Method::Get, [this](Arg code, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return probeInvite(c, code); });
    });

    // Join requests and MLS commits.
    http.route("/v1/join-requests/bootstrap", Method::Post, [this](Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return bootstrapJoinRequests(c, r); });
    });
    http.route("/v1/rooms/<arg>/join-requests", Method::Get, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return listJoinRequests(c, id); });
    });
    http.route("/v1/join-requests/<arg>", Method::Get, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return getJoinRequest(c, id); });
    });
    http.route("/v1/join-requests/<arg>/claim", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return claimJoinRequest(c, id); });
    });
    http.route("/v1/join-requests/<arg>/reject", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return rejectJoinRequest(c, id, r); });
    });
    http.route("/v1/join-requests/<arg>/complete", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return completeJoinRequest(c, id, r); });
    });
    http.route("/v1/join-requests/<arg>/ack", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return ackJoinRequest(c, id); });
    });
    http.route("/v1/join-requests/<arg>/abandon", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return abandonJoinRequest(c, id); });
    });
    http.route("/v1/join-requests/<arg>/resolve", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return resolveJoinRequest(c, id); });
    });
    http.route("/v1/rooms/<arg>/mls/commits", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return relayCommit(c, id, r); });
    });
    http.route("/v1/rooms/<arg>/mls/commits/<arg>", Method::Get, [this](Arg id, Arg cmid, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return commitSeq(c, id, cmid); });
    });

    // Media.
    http.route("/v1/rooms/<arg>/uploads", Method::Post, [this](Arg id, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return upload(c, id, r); });
    });
    // Lies outside "/v1" but still goes through guarded, so fetching a file takes a bearer token
    // just like the API routes.
    http.route("/uploads/<arg>/<arg>", Method::Get, [this](Arg roomId, Arg file, Req r) -> Response {
        return guarded(r, [&](const Caller& c) { return download(c, roomId, file); });
    });

    // The realtime channel. Writing nothing for an upgrade request is what lets the HTTP layer
    // hand the socket to its WebSocket server, which it does whatever the route writes: refused
    // upgrades are answered before the HTTP layer sees them, and the connection slot checks the
    // token again for any that got past.
    http.route("/socket/websocket", [this](const QHttpServerRequest& r, QHttpServerResponder&& responder) {
        // Connection is a comma-separated list in which case does not matter: "keep-alive,
        // Upgrade" splits into two options, and the second matches once trimmed and lowercased.
        // Comparing the whole header would refuse such clients.
        bool connectionUpgrade = false;
        for (const QByteArray& option : r.value("connection").split(','))
            connectionUpgrade = connectionUpgrade || option.trimmed().toLower() == "upgrade";
        // Without both headers the HTTP layer does not upgrade, and an unanswered request would hang.
        if (r.value("upgrade").toLower() != "websocket" || !connectionUpgrade) {
            writeError(responder, "upgrade_required", Status::BadRequest);
            return;
        }
        // The token comes from its own header here, not from Authorization, so authenticate is
        // called directly instead of through guarded.
        if (!authenticate(r.value("x-zeltavo-token")))
            writeError(responder, "unauthorized", Status::Unauthorized);
    });

    // Requests that match no route by path and method get the same JSON error shape as the rest,
    // so a client needs one way of reading errors.
    http.setMissingHandler([](const QHttpServerRequest&, QHttpServerResponder&& responder) {
        writeError(responder, "not_found", Status::NotFound);
    });
}

// The one place where exceptions become answers. A RequestError brings its own status and body;
// any other standard exception turns into a plain 500 that hides its text. Nothing is rolled back,
// so a handler should finish its checks before it changes state.
TestServer::Response TestServer::unguarded(const std::function<Response()>& handler) {
    try {
        return handler();
    } catch (const RequestError& error) {
        return jsonResponse(error.body(), error.status());
    } catch (const std::exception&) {
        return jsonResponse({{"error", "internal"}}, 500);
    }
}

// Wraps a handler in the token check. It runs inside unguarded, so its own 401 and whatever the
// handler throws take the same path to a response.
TestServer::Response TestServer::guarded(const Request& request,
                                         const std::function<Response(const Caller&)>& handler) {
    return unguarded([&]() -> Response {
        // The scheme is matched without regard to case and its 7 characters, space included, are
        // cut off: "Bearer abc" gives "abc". A header holding just "Bearer " loses its space to
        // trimmed() and is refused.
        const QByteArray header = request.value("authorization").trimmed();
        if (!header.toLower().startsWith("bearer "))
            throw RequestError(401, QStringLiteral("unauthorized"));
        const QByteArray token = header.mid(7).trimmed();
        const auto caller = authenticate(token);
        if (!caller)
            throw RequestError(401, QStringLiteral("unauthorized"));
        // Updated before the handler runs, so a request that is later refused for another reason
        // still counts as the device being seen.
        Device& device = *caller->device;
        device.lastSeenAt = QDateTime::currentDateTimeUtc();
        // The first use of a rotated token shows the device has it: the old one goes.
        if (!device.retiringToken.isEmpty() && token == device.token.toLatin1()) {
            // Until this point both tokens can lead to the device. With A retiring and B new,
            // requests using A still pass and change nothing here; the first one using B removes
            // A, and from then on A gets a 401.
            _state->deviceByToken.remove(device.retiringToken);
            device.retiringToken.clear();
        }
        return handler(*caller);
    });
}

// Follows token to device to user and gives nothing if any link is broken. The result holds
// pointers into the state maps, so it is meant for the current request and must not be kept.
// Tokens longer than 256 bytes are refused without a lookup.
std::optional<Caller> TestServer::authenticate(const QByteArray& token) const {
    if (token.isEmpty() || token.size() > 256)
        return std::nullopt;
    const QString deviceId = _state->deviceByToken.value(QString::fromLatin1(token));
    const auto device = _state->devices.find(deviceId);
    // An unknown token gives an empty id from value(), which is why emptiness is checked as well
    // as the map.
    if (deviceId.isEmpty() || device == _state->devices.end())
        return std::nullopt;
    const auto user = _state->users.find(device->second.userId);
    if (user == _state->users.end())
        return std::nullopt;
    return Caller{&user->second, &device->second};
}

// ---- lookups -------------------------------------------------------------------------------

Room& TestServer::requireRoom(const QString& roomId) {
    // Like the other require methods, this throws instead of returning null, so it belongs in code
    // that runs under guarded or unguarded.
    const auto it = _state->rooms.find(roomId);
    if (it == _state->rooms.end())
        throw RequestError(404, QStringLiteral("room_not_found"));
    return it->second;
}

// The order decides the answer: an unknown room gives 404 before membership is looked at, and an
// existing room the caller is not in gives 403.
Room& TestServer::requireMemberRoom(const Caller& caller, const QString& roomId) {
    Room& room = requireRoom(roomId);
    if (!room.member(caller.userId()))
        throw RequestError(403, QStringLiteral("not_a_member"));
    return room;
}

// Someone who is not in the room at all gets the same "owner_only" as an ordinary member, so the
// not_a_member answer needs a separate requireMemberRoom call.
void TestServer::requireOwner(const Room& room, const Caller& caller) const {
    const Member* member = room.member(caller.userId());
    if (!member || member->role != QLatin1String("owner"))
        throw RequestError(403, QStringLiteral("owner_only"));
}

JoinRequest& TestServer::requireJoinRequest(const QString& requestId) {
    const auto it = _state->joinRequests.find(requestId);
    if (it == _state->joinRequests.end())
        throw RequestError(404, QStringLiteral("join_request_not_found"));
    return it->second;
}

// ---- JSON views ----------------------------------------------------------------------------

QJsonObject TestServer::memberJson(const Member& member) const {
    // A member whose account is gone still gets a complete object, with null avatar and bio and,
    // without a room nickname, an empty name.
    const auto user = _state->users.find(member.userId);
    const bool known = user != _state->users.end();
    // "nickname" is the member's name in this room: the room nickname while one is set.
    const QString roomName = member.roomNickname.toString();
    // A room nickname "Bo" wins over the account's "Bob"; a null one reads as an empty string and
    // falls back to "Bob". The raw value is sent separately below, so a client can tell which case
    // it has.
    const QString name = !roomName.isEmpty() ? roomName : known ? user->second.nickname : QString();
    return {
        {"user_id", member.userId},
        {"nickname", name},
        {"room_nickname", member.roomNickname},
        {"avatar_url", known ? user->second.avatarUrl : QJsonValue(QJsonValue::Null)},
        {"room_avatar_url", member.roomAvatarUrl},
        {"bio", known ? user->second.bio : QJsonValue(QJsonValue::Null)},
        {"role", member.role},
        {"last_read_seq", member.lastReadSeq},
    };
}

// A deleted message is still sent, with null content, so clients see no gap in the sequence
// numbers.
QJsonObject TestServer::messageJson(const Room& room, const Message& message) const {
    QJsonObject json{
        {"room_id", room.id},
        {"seq", message.seq},
        {"id", message.id},
        {"sender_id", message.senderId},
        {"client_msg_id", message.clientMsgId},
        {"reply_to_seq", message.replyToSeq ? QJsonValue(*message.replyToSeq) : QJsonValue(QJsonValue::Null)},
        {"content", message.deleted ? QJsonValue(QJsonValue::Null) : message.content},
        {"deleted", message.deleted},
        {"inserted_at", isoTime(message.insertedAt)},
    };
    // Every listing and push comes through here: build the lookup key only when a fault is set.
    if (!_droppedMessageKeys.isEmpty()) {
        // The key has the form room id, slash, seq, and must match what dropMessageKey builds. The
        // fields vanish from the output alone; the stored message stays whole.
        for (const QString& key :
             _droppedMessageKeys.value(room.id + QLatin1Char('/') + QString::number(message.seq)))
            json.remove(key);
    }
    return json;
}

// The same room looks different to each viewer through the "my_" fields. A viewer who is not a
// member gets 0 and false there.
QJsonObject TestServer::roomJson(const Room& room, const QString& viewerId) const {
    QJsonArray members;
    for (const Member& member : room.members)
        members.append(memberJson(member));
    const Member* me = room.member(viewerId);
    QJsonObject json{
        {"id", room.id},
        {"name", room.name},
        {"avatar_url", room.avatarUrl},
        {"encryption_mode", room.encryptionMode},
        {"last_seq", room.lastSeq()},
        {"my_last_read_seq", me ? me->lastReadSeq : 0},
        {"my_muted", me ? me->muted : false},
        {"inserted_at", isoTime(room.insertedAt)},
        {"pinned_seq", QJsonValue::Null},
        {"pinned_message", QJsonValue::Null},
        {"members", members},
    };
    if (room.pinnedSeq) {
        json.insert("pinned_seq", *room.pinnedSeq);
        // Sequence numbers start at 1 and messages lie in order, so seq 3 is at index 2. This
        // holds as long as messages are marked deleted and never taken out of the list.
        json.insert("pinned_message", messageJson(room, room.messages[size_t(*room.pinnedSeq - 1)]));
    }
    // Looks backwards for the newest message that is not deleted. If message 5 of 5 is deleted,
    // "last_message" shows number 4 while "last_seq" stays 5. With nothing left to show, the key
    // is absent, unlike the pin fields, which are then null.
    for (auto it = room.messages.rbegin(); it != room.messages.rend(); ++it) {
        if (it->deleted)
            continue;
        json.insert("last_message", QJsonObject{{"content", it->content},
                                                {"sender_id", it->senderId},
                                                {"inserted_at", isoTime(it->insertedAt)}});
        break;
    }
    return json;
}

QJsonObject TestServer::inviteJson(const Invite& invite) const {
    return {
        {"id", invite.id},
        {"code", invite.code},
        {"room_id", invite.roomId},
        {"max_uses", invite.maxUses},
        {"use_count", invite.useCount},
        {"expires_at", isoTime(invite.expiresAt)},
        {"created_by", invite.createdByUser},
        {"has_quiz", invite.hasQuiz},
        {"quiz_locked", invite.quizLocked},
        {"inserted_at", isoTime(invite.insertedAt)},
    };
}

// A room or user that no longer exists gives an empty name, so an old request can still be shown.
QJsonObject TestServer::joinRequestJson(const JoinRequest& request) const {
    const auto room = _state->rooms.find(request.roomId);
    const auto user = _state->users.find(request.userId);
    return {
        {"id", request.id},
        {"room_id", request.roomId},
        {"room_name", room != _state->rooms.end() ? room->second.name : QString()},
        {"kind", request.kind},
        {"status", request.status},
        {"user_id", request.userId},
        {"device_id", request.deviceId},
        {"nickname", user != _state->users.end() ? user->second.nickname : QString()},
        {"inserted_at", isoTime(request.insertedAt)},
    };
}

// ---- shared state changes ------------------------------------------------------------------

User& TestServer::newUser(const QString& nickname) {
    // The id is both the map key and a field of the user; the two have to agree. Nicknames are not
    // checked for duplicates, so the id alone identifies an account.
    const QString id = newId();
    User& user = _state->users[id];
    user.id = id;
    user.nickname = nickname;
    return user;
}

// Creates the device and its token index entry together, since authenticate finds devices through
// that index alone. The user id is not checked here: a device whose user does not exist would be
// stored but could not sign in.
Device& TestServer::newDevice(const QString& userId, const QString& platform) {
    const QString id = newId();
    Device& device = _state->devices[id];
    device.id = id;
    device.userId = userId;
    device.platform = platform;
    device.token = newToken();
    device.insertedAt = QDateTime::currentDateTimeUtc();
    device.lastSeenAt = device.insertedAt;
    _state->deviceByToken.insert(device.token, id);
    return device;
}

// The creator joins as owner in the same step, so a room never starts out empty. No event is
// broadcast, and the caller has to make sure that the owner exists.
Room& TestServer::newRoom(const QString& ownerId, const QString& name, const QString& mode) {
    const QString id = newId();
    Room& room = _state->rooms[id];
    room.id = id;
    room.name = name;
    room.encryptionMode = mode;
    room.insertedAt = QDateTime::currentDateTimeUtc();
    addMembership(room, ownerId, QStringLiteral("owner"));
    return room;
}

// Safe to repeat for someone already in the room: the existing entry comes back unchanged and the
// role argument is ignored, so this cannot promote anybody. The returned reference points into
// room.members and is good only until that list next changes.
Member& TestServer::addMembership(Room& room, const QString& userId, const QString& role) {
    room.endedFor.remove(userId);
    if (Member* existing = room.member(userId))
        return *existing;
    Member member;
    member.userId = userId;
    member.role = role;
    room.members.append(member);
    return room.members.last();
}

// The caller chooses the event name, so different ways out of a room can share this. The user's
// messages stay. Membership is not checked, so the event would go out even for someone who was
// never in the room.
void TestServer::dropMembership(Room& room, const QString& userId, const QString& event) {
    // The user's own sockets hear the event too, before they are unsubscribed.
    broadcast(room.id, event, {{"user_id", userId}});
    room.members.removeIf([&](const Member& m) { return m.userId == userId; });
    unsubscribe(room.id, userId);
    failOpenRequests(room.id, userId);
}

// Gives a message its number and stores it, but tells nobody; broadcasting is up to the caller.
// Taking lastSeq() + 1 and appending at the end keeps seq equal to index + 1, which every lookup
// by number relies on. The first message gets 1.
Message& TestServer::appendMessage(Room& room, const QString& senderId, const QString& clientMsgId,
                                   const QJsonValue& content, std::optional<qint64> replyToSeq, bool commit) {
    Message message;
    message.seq = room.lastSeq() + 1;
    message.id = newId();
    message.senderId = senderId;
    // An empty client id is replaced by a fresh one so that such messages do not share one entry
    // in the index below. A repeated id is not refused here: the index would simply point to the
    // newer message.
    message.clientMsgId = clientMsgId.isEmpty() ? newId() : clientMsgId;
    message.replyToSeq = replyToSeq;
    message.content = content;
    message.commit = commit;
    // The shift is in seconds and affects only the recorded time: -3600 dates the message an hour
    // back, while its number still follows the last one.
    message.insertedAt = QDateTime::currentDateTimeUtc().addSecs(_messageTimeShift);
    // Has to come before the move below, which may leave the client id empty.
    room.seqByClientMsgId.insert(message.clientMsgId, message.seq);
    room.messages.push_back(std::move(message));
    return room.messages.back();
}

// A commit takes its place in the same sequence as chat messages and also becomes the room's
// current epoch. After message 7 a commit gets 8, and the epoch stays 8 through messages 9 and 10
// until the next commit.
Message& TestServer::appendCommit(Room& room, const QString& senderId, const QString& clientMsgId,
                                  const QJsonObject& content) {
    Message& message = appendMessage(room, senderId, clientMsgId, content, std::nullopt, true);
    room.lastHandshakeSeq = message.seq;
    return message;
}

// In an MLS room the object needs "v" equal to 2, so {"v": 1} gets a 400. In other rooms any JSON
// object passes, even an empty one, while strings, arrays and null are refused.
void TestServer::checkContent(const Room& room, const QJsonValue& content) const {
    if (!content.isObject())
        throw RequestError(400, QStringLiteral("invalid_content"));
    // The server cannot read "mls10" content, but it can keep plain envelopes out of such a room.
    if (room.isMls() && toInteger(content.toObject().value("v")) != 2)
        throw RequestError(400, QStringLiteral("invalid_content"));
}

// Refuses a client that has not caught up with the latest commit: with the epoch at 8, an
// "epoch_seq" of 7 gets a 409. Lenient mode skips only this comparison; the field must still be
// present and in range.
void TestServer::checkEpoch(const Room& room, const QJsonObject& body) const {
    const qint64 epoch =
        requireInteger(body, QStringLiteral("epoch_seq"), 0, std::numeric_limits<qint64>::max() / 2);
    if (!_state->lenientEpoch && epoch != room.lastHandshakeSeq)
        throw RequestError(409, QStringLiteral("stale_epoch"));
}

// Added up afresh on each call, so there is no running total to keep in step with deletions.
// Message content is not included.
qint64 TestServer::storedBytes() const {
    qint64 total = 0;
    for (const auto& [path, media] : _state->media)
        total += media.bytes.size();
    for (const auto& [user, bytes] : _state->linkBackups)
        total += bytes.size();
    for (const auto& [user, backup] : _state->coldBackups)
        total += backup.bytes.size();
    return total;
}

// ---- story setup ---------------------------------------------------------------------------

TestServer::Account TestServer::createUser(const QString& nickname) {
    // Does without the sign-up route, yet the returned token works for requests at once because
    // newDevice has already indexed it.
    User& user = newUser(nickname);
    Device& device = newDevice(user.id, QStringLiteral("test"));
    return {user.id, device.id, device.token, user.nickname};
}

// An unknown user gives an empty Account, not an error, so a test should check the result before
// using its token.
TestServer::Account TestServer::addDevice(const QString& userId) {
    const auto user = _state->users.find(userId);
    if (user == _state->users.end())
        return {};
    Device& device = newDevice(userId, QStringLiteral("test"));
    return {userId, device.id, device.token, user->second.nickname};
}

// The encryption mode is stored as given, without a check. An unknown owner gives an empty id and
// creates nothing.
QString TestServer::createRoom(const QString& ownerId, const QString& name, const QString& encryptionMode) {
    if (!_state->users.count(ownerId))
        return {};
    return newRoom(ownerId, name, encryptionMode).id;
}

// Quietly does nothing for an unknown room or user or for an existing member, so "member:joined"
// goes out only for a real change.
void TestServer::addMember(const QString& roomId, const QString& userId, const QString& role) {
    const auto room = _state->rooms.find(roomId);
    if (room == _state->rooms.end() || !_state->users.count(userId) || room->second.member(userId))
        return;
    const Member& member = addMembership(room->second, userId, role);
    broadcast(roomId, QStringLiteral("member:joined"), memberJson(member));
}

// Skips the content and epoch checks and does not ask whether the sender is a member, so a test
// can place any object in a room. Returns 0 for an unknown room, which is never a real message
// number.
qint64 TestServer::sendEvent(const QString& roomId, const QString& senderId, const QJsonObject& content,
                             const QString& clientMsgId) {
    const auto room = _state->rooms.find(roomId);
    if (room == _state->rooms.end())
        return 0;
    const Message& message = appendMessage(room->second, senderId, clientMsgId, content, std::nullopt, false);
    const qint64 seq = message.seq;
    broadcast(roomId, QStringLiteral("message:new"), messageJson(room->second, message));
    return seq;
}

void TestServer::markReadAs(const QString& roomId, const QString& userId, qint64 seq) {
    const auto room = _state->rooms.find(roomId);
    Member* member = room == _state->rooms.end() ? nullptr : room->second.member(userId);
    if (!member || seq <= member->lastReadSeq)
        return;
    // The position only moves forward and stops at the newest message. With 5 messages and 3 read,
    // asking for 10 stores 5, and asking for 2 has already returned above. The event carries the
    // stored value, not the requested one.
    member->lastReadSeq = std::min(seq, room->second.lastSeq());
    broadcast(roomId, QStringLiteral("read:update"),
              {{"user_id", userId}, {"last_read_seq", member->lastReadSeq}});
}

// Repeated calls for one message add up. The message does not have to exist yet, so the fault can
// be set before the message is sent.
void TestServer::dropMessageKey(const QString& roomId, qint64 seq, const QString& key) {
    _droppedMessageKeys[roomId + QLatin1Char('/') + QString::number(seq)].append(key);
}

// The creator is given as a device, not a user. The result is the invite's code, which is also
// what expireInvite and inviteUseCount take, and it is empty if the room or device is unknown.
QString TestServer::createInvite(const QString& roomId, const QString& creatorDeviceId, int maxUses,
                                 bool hasQuiz) {
    const auto device = _state->devices.find(creatorDeviceId);
    if (!_state->rooms.count(roomId) || device == _state->devices.end())
        return {};
    return newInvite(roomId, device->second, maxUses, hasQuiz, 7).code;
}

// Moves the expiry one second into the past but keeps the invite, so it can still be looked up as
// an expired one. An unknown code is ignored.
void TestServer::expireInvite(const QString& code) {
    const auto invite = _state->invites.find(_state->inviteByCode.value(code));
    if (invite != _state->invites.end())
        invite->second.expiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
}

// Only the stored file goes. Messages or avatars that name this URL keep it, which lets a test see
// how a client copes with a dead link.
void TestServer::deleteMedia(const QString& url) {
    _state->media.erase(url);
}

// ---- inspection ----------------------------------------------------------------------------

qint64 TestServer::lastSeq(const QString& roomId) const {
    // -1 means there is no such room; an existing room without messages gives 0.
    const auto room = _state->rooms.find(roomId);
    return room == _state->rooms.end() ? -1 : room->second.lastSeq();
}

qint64 TestServer::lastHandshakeSeq(const QString& roomId) const {
    const auto room = _state->rooms.find(roomId);
    return room == _state->rooms.end() ? -1 : room->second.lastHandshakeSeq;
}

bool TestServer::isMember(const QString& roomId, const QString& userId) const {
    const auto room = _state->rooms.find(roomId);
    return room != _state->rooms.end() && room->second.member(userId);
}

// -1 covers both an unknown room and a user who is not in it, while 0 is a member who has read
// nothing.
qint64 TestServer::readPosition(const QString& roomId, const QString& userId) const {
    const auto room = _state->rooms.find(roomId);
    if (room == _state->rooms.end())
        return -1;
    const testserver::Member* member = room->second.member(userId);
    return member ? member->lastReadSeq : -1;
}

std::optional<QString> TestServer::joinRequestStatus(const QString& requestId) const {
    const auto request = _state->joinRequests.find(requestId);
    if (request == _state->joinRequests.end())
        return std::nullopt;
    return request->second.status;
}

// Numbers outside 1 to lastSeq() are refused before they become an index. The result is built by
// messageJson, so it shows what clients get, with dropped fields gone and deleted content null.
std::optional<QJsonObject> TestServer::message(const QString& roomId, qint64 seq) const {
    const auto room = _state->rooms.find(roomId);
    if (room == _state->rooms.end() || seq < 1 || seq > room->second.lastSeq())
        return std::nullopt;
    return messageJson(room->second, room->second.messages[size_t(seq - 1)]);
}

// Everything in sequence order, including commits and deleted messages, so the list is as long as
// the room's last number. An unknown room gives an empty list.
QList<QJsonObject> TestServer::storedMessages(const QString& roomId) const {
    QList<QJsonObject> messages;
    const auto room = _state->rooms.find(roomId);
    if (room == _state->rooms.end())
        return messages;
    for (const Message& message : room->second.messages)
        messages.append(messageJson(room->second, message));
    return messages;
}

// -1 for an unknown code keeps it apart from an invite that exists but has not been used.
int TestServer::inviteUseCount(const QString& code) const {
    const auto invite = _state->invites.find(_state->inviteByCode.value(code));
    return invite == _state->invites.end() ? -1 : invite->second.useCount;
}

int TestServer::userCount() const {
    return int(_state->users.size());
}

int TestServer::realtimeConnectionCount() const {
    // Closed connections can still be in the list, so its size would count too many.
    return int(std::count_if(_state->connections.begin(), _state->connections.end(),
                             [](const auto& c) { return !c->closed; }));
}

} // namespace zeltavo
