// The realtime channel: sockets, frames, topic joins, client events and the fan-out of events.
#include "test_server.h"

#include "guarded_tcp_server.h"
#include "json_input.h"
#include "request_error.h"
#include "server_state.h"

#include <QHttpServer>
#include <QJsonDocument>
#include <QWebSocket>

namespace zeltavo {

using namespace testserver;

namespace {

// Runs the realtime channel: acceptWebSockets checks each new socket and adds a Connection to
// _state->connections, and its text messages then pass through onFrame to onRoomPush. A frame is a
// JSON array of join reference, reference, topic, event and payload. Replies return the references
// of the push they answer, while broadcast sends events to the open connections joined to a room's
// topic. A client must send phx_join before its messages, deletions and read marks are accepted,
// and membership is checked again on each of them. A closing connection is only marked at first
// and erased later from the event loop.
constexpr int maxClientMsgIdLength = 128;
const QString roomPrefix = QStringLiteral("room:");

// The receiver reads the elements by position, so their order is fixed. A new message goes out as
// [join ref, null, "room:r1", "message:new", {...}].
void sendFrame(Connection& connection, const QJsonValue& joinRef, const QJsonValue& ref, const QString& topic,
               const QString& event, const QJsonObject& payload) {
    const QJsonArray frame{joinRef, ref, topic, event, payload};
    connection.socket->sendTextMessage(
        QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

// Success and refusal both travel as phx_reply and differ only in status; the ref is what lets a
// client match the answer to its push.
void reply(Connection& connection, const QJsonValue& joinRef, const QJsonValue& ref, const QString& topic,
           bool ok, const QJsonObject& response) {
    // A frame without a ref asks for no reply; a reply without one would read as an event.
    if (!ref.isString())
        return;
    sendFrame(connection, joinRef, ref, topic, QStringLiteral("phx_reply"),
              {{"status", ok ? "ok" : "error"}, {"response", response}});
}

// Silent for a push without a ref, since it goes through reply.
void refuse(Connection& connection, const QJsonValue& joinRef, const QJsonValue& ref, const QString& topic,
            const QString& reason) {
    reply(connection, joinRef, ref, topic, false, {{"reason", reason}});
}

} // namespace

void TestServer::acceptWebSockets() {
    while (_http->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = _http->nextPendingWebSocketConnection();
        if (!socket)
            break;
        // Runs ahead of the checks below, so a socket that is then refused has been handed over as
        // well.
        _tcp->handOver(socket.get(), socket->peerAddress(), socket->peerPort());
        // The HTTP layer upgrades whatever a route handled, even where the route refused:
        // the path and the token are checked again here.
        const auto caller = authenticate(socket->request().rawHeader("x-zeltavo-token"));
        if (!caller || socket->requestUrl().path() != QLatin1String("/socket/websocket")) {
            socket->abort();
            // release keeps the unique_ptr from deleting the socket on the spot; deleteLater
            // leaves that to the event loop.
            socket.release()->deleteLater();
            continue;
        }
        // Both limits are needed: a message may be split over several frames, so a limit per frame
        // alone would not bound their sum.
        socket->setMaxAllowedIncomingMessageSize(quint64(_limits.maxFrame));
        socket->setMaxAllowedIncomingFrameSize(quint64(_limits.maxFrame));
        auto connection = std::make_unique<Connection>();
        connection->userId = caller->userId();
        connection->deviceId = caller->deviceId();
        // Taken before the move below, which leaves the local pointer empty. The handlers use it
        // only to recognise their socket.
        QWebSocket* raw = socket.get();
        connection->socket = std::move(socket);
        // The connection is looked up for each message and not captured, since it may be closed or
        // erased by then. Returning right after onFrame ends the loop, so it does not matter if
        // the handler changed the list.
        connect(raw, &QWebSocket::textMessageReceived, this, [this, raw](const QString& text) {
            for (auto& c : _state->connections)
                if (c->socket.get() == raw && !c->closed) {
                    onFrame(*c, text);
                    return;
                }
        });
        connect(raw, &QWebSocket::disconnected, this, [this, raw] { closeConnection(raw); });
        _state->connections.push_back(std::move(connection));
    }
}

// May run more than once for one socket, from the signal and from closeDeviceSockets. A repeat
// sets the same mark, and its queued call finds nothing left to erase.
void TestServer::closeConnection(QWebSocket* socket) {
    // Removed later, not here: this runs inside the socket's own signal, and possibly while a
    // handler still holds the connection.
    for (auto& connection : _state->connections)
        if (connection->socket.get() == socket)
            connection->closed = true;
    // When the queued call runs, the socket may already be gone. The captured pointer is only
    // compared and never followed, so that is allowed.
    QMetaObject::invokeMethod(
        this,
        [this, socket] {
            std::erase_if(_state->connections, [&](const std::unique_ptr<Connection>& c) {
                if (c->socket.get() != socket)
                    return false;
                // Destroying a socket that is still open could emit disconnected, which would lead
                // back into closeConnection in the middle of this erase.
                c->socket->disconnect(this);
                return true;
            });
        },
        Qt::QueuedConnection);
}

void TestServer::onFrame(Connection& connection, const QString& text) {
    // Frames that do not have the five-element shape are dropped; the socket stays up.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isArray())
        return;
    const QJsonArray frame = document.array();
    if (frame.size() != 5)
        return;
    const QJsonValue joinRef = frame.at(0);
    const QJsonValue ref = frame.at(1);
    // A reference is a string or null; a number makes the frame invalid. ["1", "2", "room:r1",
    // "phx_join", {}] passes.
    if ((!joinRef.isString() && !joinRef.isNull()) || (!ref.isString() && !ref.isNull()) ||
        !frame.at(2).isString() || !frame.at(3).isString() || !frame.at(4).isObject())
        return;
    const QString topic = frame.at(2).toString();
    const QString event = frame.at(3).toString();

    // This topic belongs to the connection and not to a room, so a heartbeat needs no join.
    if (topic == QLatin1String("phoenix")) {
        if (event == QLatin1String("heartbeat"))
            reply(connection, joinRef, ref, topic, true, {});
        else
            refuse(connection, joinRef, ref, topic, QStringLiteral("unknown_event"));
        return;
    }
    if (!topic.startsWith(roomPrefix)) {
        refuse(connection, joinRef, ref, topic, QStringLiteral("unmatched topic"));
        return;
    }
    onRoomPush(connection, joinRef, ref, topic, event, frame.at(4).toObject());
}

void TestServer::onRoomPush(Connection& connection, const QJsonValue& joinRef, const QJsonValue& ref,
                            const QString& topic, const QString& event, const QJsonObject& payload) {
    // The prefix is cut off, so "room:r1" looks up r1.
    const auto found = _state->rooms.find(topic.mid(roomPrefix.size()));
    // An unknown room leaves the pointer null and member false. It is therefore answered like a
    // room the user is not in, and the pointer is followed only past the membership test.
    Room* room = found == _state->rooms.end() ? nullptr : &found->second;
    const bool member = room && room->member(connection.userId);
    // Counted and observed before the join and membership checks, so refused pushes are included.
    if (event != QLatin1String("phx_join") && event != QLatin1String("phx_leave")) {
        ++_roomPushCounts[event];
        if (_roomPushObserver)
            _roomPushObserver(event, payload);
    }

    if (event == QLatin1String("phx_join")) {
        if (!member) {
            refuse(connection, joinRef, ref, topic, QStringLiteral("unauthorized"));
            return;
        }
        // The join reference is kept because broadcast puts it on each event for this socket.
        // Joining again replaces it.
        connection.joins.insert(topic, joinRef);
        reply(connection, joinRef, ref, topic, true, {});
        return;
    }
    // Answered with ok even if the topic was never joined or the user is no longer a member.
    if (event == QLatin1String("phx_leave")) {
        connection.joins.remove(topic);
        reply(connection, joinRef, ref, topic, true, {});
        return;
    }
    // Membership alone is not enough: a member who has not joined on this socket is refused too.
    if (!connection.joins.contains(topic)) {
        refuse(connection, joinRef, ref, topic, QStringLiteral("unmatched topic"));
        return;
    }
    // Membership is checked on every push: a removed member's socket may still hold the topic.
    if (!member) {
        // Dropping the stale join stops further events to this socket. Its next push is then
        // answered with "unmatched topic".
        connection.joins.remove(topic);
        refuse(connection, joinRef, ref, topic, QStringLiteral("unauthorized"));
        return;
    }
    // An exception from a handler becomes an error reply, so a bad push costs the client that one
    // request and not its socket.
    try {
        if (event == QLatin1String("message:send")) {
            const auto [message, fresh] = sendMessage(connection, *room, payload);
            // A copy, so the override changes only what the sender is told; the broadcast carries
            // the message as stored.
            QJsonObject answer = message;
            if (_sendAnswerOverride)
                _sendAnswerOverride(answer);
            // The reply goes first, so the sender has its answer before its own message:new. A
            // repeated push gets the reply alone.
            reply(connection, joinRef, ref, topic, true, answer);
            if (fresh)
                broadcast(room->id, QStringLiteral("message:new"), message);
        } else if (event == QLatin1String("message:delete")) {
            // Here the order is the other way round: deleteMessage broadcasts by itself, so
            // message:deleted goes out before the reply.
            const QJsonObject response = deleteMessage(connection, *room, payload);
            reply(connection, joinRef, ref, topic, true, response);
        } else if (event == QLatin1String("read:mark")) {
            markRead(connection, *room, payload);
            reply(connection, joinRef, ref, topic, true, {});
        } else {
            refuse(connection, joinRef, ref, topic, QStringLiteral("unknown_event"));
        }
    } catch (const RequestError& error) {
        refuse(connection, joinRef, ref, topic, error.code());
    } catch (const std::exception&) {
        refuse(connection, joinRef, ref, topic, QStringLiteral("internal"));
    }
}

// The flag tells whether the message was newly stored. Broadcasting is left to onRoomPush, which
// does it only then.
std::pair<QJsonObject, bool> TestServer::sendMessage(Connection& connection, Room& room,
                                                     const QJsonObject& payload) {
    const QString clientMsgId = requireString(payload, QStringLiteral("client_msg_id"), maxClientMsgIdLength);
    if (clientMsgId.isEmpty())
        throw RequestError(400, QStringLiteral("invalid_field"), {{"field", "client_msg_id"}});
    // The client pushes one message again when a send and an outbox pass overlap, or after a
    // time-out: the first stored copy is the answer, and nothing is broadcast again.
    if (const qint64 seq = room.seqByClientMsgId.value(clientMsgId)) {
        // An unknown id yields 0 and skips this block, which works because 0 is no message's
        // number. Past that test the entry is taken to exist and is followed without a null check.
        const Message& existing = *room.message(seq);
        // Ids are shared by the whole room, so a match with another sender's message or with a
        // commit is a conflict and not a repeat.
        if (existing.senderId != connection.userId || existing.commit)
            throw RequestError(409, QStringLiteral("client_msg_id_taken"));
        return {messageJson(room, existing), false};
    }
    const QJsonValue content = payload.value(QStringLiteral("content"));
    // Only new messages get here. A repeat is answered with the stored copy, even if it now
    // carries different content.
    checkContent(room, content);
    const auto replyTo =
        optionalInteger(payload, QStringLiteral("reply_to_seq"), 1, std::numeric_limits<qint64>::max());
    // A deleted message can still be replied to, since it keeps its place under its number.
    if (replyTo && !room.message(*replyTo))
        throw RequestError(404, QStringLiteral("reply_not_found"));
    const Message& message = appendMessage(room, connection.userId, clientMsgId, content, replyTo, false);
    return {messageJson(room, message), true};
}

// The message is emptied and marked but not removed, so its number stays taken and the others keep
// theirs.
QJsonObject TestServer::deleteMessage(Connection& connection, Room& room, const QJsonObject& payload) {
    const qint64 seq = requireInteger(payload, QStringLiteral("seq"), 1, std::numeric_limits<qint64>::max());
    Message* message = room.message(seq);
    if (!message)
        throw RequestError(404, QStringLiteral("message_not_found"));
    // Commits stay: later joiners and catch-ups need the whole handshake history.
    if (message->senderId != connection.userId || message->commit)
        throw RequestError(403, QStringLiteral("forbidden"));
    // Deleting twice succeeds quietly, with no second broadcast.
    if (message->deleted)
        return {};
    // A plain message names its media; the file goes with it. MLS content is opaque here.
    if (!room.isMls()) {
        // Has to be read before the content is cleared below. A wrong shape at any level just
        // gives an undefined value, and the path test keeps a message in room r1 from erasing a
        // file under /uploads/r2/.
        const QJsonValue url = message->content.toObject().value("payload").toObject().value("url");
        if (url.isString() && url.toString().startsWith(QStringLiteral("/uploads/%1/").arg(room.id)))
            _state->media.erase(url.toString());
    }
    message->content = QJsonValue::Null;
    message->deleted = true;
    broadcast(room.id, QStringLiteral("message:deleted"), {{"seq", seq}});
    // No pin compares unequal to any number, so this runs only for the pinned message. Clients
    // hear of the deletion first, then of the cleared pin.
    if (room.pinnedSeq == seq) {
        room.pinnedSeq.reset();
        broadcast(room.id, QStringLiteral("pin:update"),
                  {{"pinned_seq", QJsonValue::Null}, {"message", QJsonValue::Null}, {"cleared_seq", seq}});
    }
    return {};
}

void TestServer::markRead(Connection& connection, Room& room, const QJsonObject& payload) {
    // Capped at the newest message: with 40 messages, a mark of 100 is stored as 40, so message 41
    // will still count as unread.
    const qint64 seq =
        std::min(requireInteger(payload, QStringLiteral("seq"), 0, std::numeric_limits<qint64>::max()),
                 room.lastSeq());
    // Followed without a null check because onRoomPush has just confirmed the membership.
    Member& member = *room.member(connection.userId);
    // The mark only moves forward. An older or repeated one changes nothing and is not broadcast,
    // though the push is still answered with ok.
    if (seq <= member.lastReadSeq)
        return;
    member.lastReadSeq = seq;
    broadcast(room.id, QStringLiteral("read:update"),
              {{"user_id", connection.userId}, {"last_read_seq", seq}});
}

void TestServer::broadcast(const QString& roomId, const QString& event, const QJsonObject& payload) {
    const QString topic = roomPrefix + roomId;
    // Every joined socket hears it, the sender's own included.
    for (auto& connection : _state->connections) {
        // A closed connection stays in the list until the queued erase runs, so it has to be
        // passed over here.
        if (connection->closed)
            continue;
        const auto join = connection->joins.constFind(topic);
        // Each socket gets the reference of its own join. The null ref marks the frame as an
        // event, not a reply.
        if (join != connection->joins.constEnd())
            sendFrame(*connection, *join, QJsonValue::Null, topic, event, payload);
    }
}

// Covers all of the user's sockets, which stay open with their other topics. It is needed because
// broadcast looks at joins and not at membership, so a removed member would go on receiving the
// room's events.
void TestServer::unsubscribe(const QString& roomId, const QString& userId) {
    const QString topic = roomPrefix + roomId;
    for (auto& connection : _state->connections)
        if (connection->userId == userId)
            connection->joins.remove(topic);
}

} // namespace zeltavo
