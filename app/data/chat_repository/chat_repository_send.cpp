#include "data/chat_repository/chat_repository.h"

#include "core/mls/mls_service.h"
#include "core/phoenix/phoenix_topic.h"
#include "core/reactions.h"
#include "data/chat_repository/send_support.h"
#include "data/db/app_database.h"
#include "platform/error.h"

#include <QJsonDocument>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <deque>
#include <utility>

// The send path: the outbox, the plain envelope, deletion and pins.

namespace zeltavo {

using send_support::plainObject;
using send_support::requireLive;
using send_support::versionOf;

namespace {

// An outbox row's envelope, or none when the row no longer holds a plain envelope with a payload.
std::optional<OrderedJsonObject> outboxEnvelope(const QString& contentJson) {
    std::optional<OrderedJsonObject> envelope = OrderedJsonObject::parse(contentJson.toUtf8());
    if (!envelope || versionOf(*envelope) != 1)
        return std::nullopt;
    const OrderedJsonValue* payload = envelope->firstMember("payload");
    if (!payload || !payload->object())
        return std::nullopt;
    return envelope;
}

// Marks one client message id as being pushed for as long as the attempt lives.
class InFlightSend {
public:
    InFlightSend(std::shared_ptr<ChatRepository> repo, QString clientMsgId)
        : _repo(std::move(repo)), _id(std::move(clientMsgId)),
          _ended(std::make_shared<ChatRepository::Signal>()) {
        _repo->_inFlightSends.insert(_id, _ended);
    }
    InFlightSend(const InFlightSend&) = delete;
    InFlightSend& operator=(const InFlightSend&) = delete;
    ~InFlightSend() {
        if (_repo->_inFlightSends.value(_id) == _ended)
            _repo->_inFlightSends.remove(_id);
        _ended->complete(true);
    }

private:
    std::shared_ptr<ChatRepository> _repo;
    QString _id;
    std::shared_ptr<ChatRepository::Signal> _ended;
};

// Writes the outbox row, then makes the first attempt.
QCoro::Task<> sendNew(std::shared_ptr<ChatRepository> self, QString roomId, OrderedJsonObject payload,
                      std::optional<qint64> replyToSeq) {
    ChatRepository::Activity activity = self->_activity();
    requireLive(*self);
    OrderedJsonObject envelope = ChatRepository::_plainEnvelope(std::move(payload));
    const QString clientMsgId = QUuid::createUuid().toString(QUuid::WithoutBraces);

    PendingMessagesCompanion row;
    row.clientMsgId = clientMsgId;
    row.roomId = roomId;
    row.contentJson = QString::fromUtf8(envelope.toJson());
    row.replyToSeq.emplace(replyToSeq);
    row.createdAt = self->_nowMs() / 1000;
    auto adding = self->_db->addPending(std::move(row));
    co_await std::move(adding);
    if (self->_disposed)
        co_return; // the row waits for the next repository's outbox pass

    // From here the message is queued: a failed first attempt is the outbox pass's to retry, and
    // the caller must not take it as lost. Its first attempt comes after the room's older rows,
    // in the room's send lane, so it never overtakes one of them that still waits. A pass of the
    // lane that has not started yet reads the outbox after this row was written: the row goes in
    // that pass, and a pass of its own behind it would find nothing left to push.
    if (const std::shared_ptr<ChatRepository::Signal> queued = self->_queuedSendPasses.value(roomId)) {
        auto waiting = ChatRepository::Signal::wait(queued);
        co_await std::move(waiting);
        co_return;
    }
    const auto pass = std::make_shared<ChatRepository::Signal>();
    self->_queuedSendPasses.insert(roomId, pass);
    try {
        auto pushing = self->_enqueueSendLane(roomId, [self, roomId, pass] {
            if (self->_queuedSendPasses.value(roomId) == pass)
                self->_queuedSendPasses.remove(roomId); // started: later rows need a pass of their own
            return self->_pushRoomOutbox(roomId, false);
        });
        co_await std::move(pushing);
    } catch (...) {
    }
    if (self->_queuedSendPasses.value(roomId) == pass)
        self->_queuedSendPasses.remove(roomId); // skipped on disposal
    pass->complete(true);
}

// What a reply other than "ok" says about the message.
ChatRepository::SendOutcome outcomeOfRefusal(const PhoenixReply& reply) {
    const QString reason = reply.response.value(QLatin1String("reason")).toString();
    // The client's own answers: no reply came in time, or the connection is down.
    if (reply.response == PhoenixReply::timeout().response ||
        reply.response == PhoenixReply::disconnected().response)
        return ChatRepository::SendOutcome::lost;
    // The channel refused the push, not the message: the room cannot take any now.
    if (reason == QLatin1String("unmatched topic") || reason == QLatin1String("unauthorized"))
        return ChatRepository::SendOutcome::held;
    return ChatRepository::SendOutcome::refused;
}

// Replies a room's lane waits for at once: enough to keep the socket busy, few enough that a
// held or lost reply leaves little to push again.
constexpr std::size_t sendWindow = 16;

// A pushed row whose reply the lane has not taken yet.
struct InFlightPush {
    std::unique_ptr<InFlightSend> guard;
    QString clientMsgId;
    std::shared_ptr<PhoenixTopic> topic;
    std::optional<QString> joinRef; // the join the push went under
    QCoro::Task<PhoenixReply> reply;
};

// Takes the reply of the oldest push in flight and notes what it says about the row. False when
// the room's pushes stop: the reply was held or lost, or taking it failed (`failure` keeps the
// first failure).
QCoro::Task<bool> takeOldestReply(std::shared_ptr<ChatRepository> self, std::deque<InFlightPush>& window,
                                  std::exception_ptr& failure) {
    InFlightPush push = std::move(window.front());
    window.pop_front();
    PhoenixReply reply;
    try {
        reply = co_await std::move(push.reply);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
        co_return false;
    }
    switch (reply.isOk() ? ChatRepository::SendOutcome::sent : outcomeOfRefusal(reply)) {
    case ChatRepository::SendOutcome::sent:
    case ChatRepository::SendOutcome::gone:
        self->_refusedSends.remove(push.clientMsgId);
        co_return true;
    case ChatRepository::SendOutcome::refused:
        self->_refusedSends.insert(push.clientMsgId);
        co_return true;
    case ChatRepository::SendOutcome::held:
    case ChatRepository::SendOutcome::lost:
        break;
    }
    co_return false;
}

// The wire form of an outbox row of an "mls10" room, or none while the room cannot take it.
QCoro::Task<std::optional<OrderedJsonObject>> encryptRow(std::shared_ptr<ChatRepository> self, QString roomId,
                                                         OrderedJsonObject envelope) {
    const OrderedJsonValue* payloadValue = envelope.firstMember("payload");
    const OrderedJsonObject* payload = payloadValue ? payloadValue->object() : nullptr;
    if (!payload)
        co_return std::nullopt;
    std::optional<QString> hint;
    if (isReactionPayload(std::optional<OrderedJsonObject>(*payload)))
        hint = QStringLiteral("quiet");
    const QJsonObject plain = plainObject(*payload);
    auto encrypting = self->_enqueueRoomWork<std::optional<OrderedJsonObject>>(
        roomId, [self, roomId, plain, hint] { return self->_encryptOutgoing(roomId, plain, hint); });
    std::optional<std::optional<OrderedJsonObject>> encrypted = co_await std::move(encrypting);
    if (!encrypted)
        co_return std::nullopt;
    std::optional<OrderedJsonObject> wire = std::move(*encrypted);
    co_return wire;
}

} // namespace

QCoro::Task<> ChatRepository::sendText(QString roomId, QString text, std::optional<qint64> replyToSeq) {
    auto self = shared_from_this();
    OrderedJsonObject payload{{QStringLiteral("type"), QStringLiteral("text")},
                              {QStringLiteral("text"), text}};
    auto sending = sendNew(self, std::move(roomId), std::move(payload), replyToSeq);
    co_await std::move(sending);
}

QCoro::Task<> ChatRepository::sendSticker(QString roomId, QString stickerSetId, QString stickerId) {
    auto self = shared_from_this();
    OrderedJsonObject payload{{QStringLiteral("type"), QStringLiteral("sticker")},
                              {QStringLiteral("set"), stickerSetId},
                              {QStringLiteral("id"), stickerId}};
    auto sending = sendNew(self, std::move(roomId), std::move(payload), std::nullopt);
    co_await std::move(sending);
}

QCoro::Task<> ChatRepository::sendReaction(QString roomId, qint64 targetSeq, bool add, QString removalText) {
    auto self = shared_from_this();
    const QString heart = QString(QChar(0x2764)) + QChar(0xFE0F);
    OrderedJsonObject reaction{
        {QStringLiteral("target_seq"), targetSeq},
        {QStringLiteral("action"), add ? QStringLiteral("add") : QStringLiteral("remove")}};
    OrderedJsonObject payload{{QStringLiteral("type"), QStringLiteral("text")},
                              {QStringLiteral("text"), add ? heart : removalText},
                              {QStringLiteral("reaction"), std::move(reaction)}};
    auto sending = sendNew(self, std::move(roomId), std::move(payload), std::nullopt);
    co_await std::move(sending);
}

QCoro::Task<> ChatRepository::flushPending() {
    auto self = shared_from_this();
    Activity activity = _activity();
    if (_flushing) {
        // The running pass may have passed the rows this call means to release: one more pass
        // follows it, and this call returns after that one.
        _flushAgain = true;
        const std::shared_ptr<Signal> pass = _flushing;
        const std::shared_ptr<std::exception_ptr> failure = _flushFailure;
        auto waiting = Signal::wait(pass);
        co_await std::move(waiting);
        if (failure && *failure)
            std::rethrow_exception(*failure);
        co_return;
    }
    if (_disposed)
        co_return;
    const auto pass = std::make_shared<Signal>();
    const auto failure = std::make_shared<std::exception_ptr>();
    _flushing = pass;
    _flushFailure = failure;
    do {
        self->_flushAgain = false;
        *failure = nullptr;
        try {
            auto running = self->_flushPendingOnce();
            co_await std::move(running);
        } catch (...) { // shared with every caller that joined this pass
            *failure = std::current_exception();
        }
    } while (self->_flushAgain && !self->_disposed);
    self->_flushAgain = false;
    if (self->_flushing == pass) {
        self->_flushing.reset();
        self->_flushFailure.reset();
    }
    pass->complete(true);
    if (*failure)
        std::rethrow_exception(*failure);
}

QCoro::Task<> ChatRepository::discardPending(QString clientMsgId) {
    auto self = shared_from_this();
    Activity activity = _activity();
    if (_disposed)
        co_return;
    auto removing = _db->removePending(clientMsgId);
    co_await std::move(removing);
}

QCoro::Task<> ChatRepository::deleteMessage(QString roomId, qint64 seq) {
    auto self = shared_from_this();
    Activity activity = _activity();
    if (_disposed || !_realtime)
        co_return;
    const std::shared_ptr<PhoenixTopic> topic = _realtime->topic(_topicOf(roomId));
    auto pushing = topic->push(QStringLiteral("message:delete"), QJsonObject{{QStringLiteral("seq"), seq}});
    const PhoenixReply reply = co_await std::move(pushing);
    if (!reply.isOk() || self->_disposed)
        co_return;

    auto tombstoning = self->_applyTombstone(roomId, seq);
    co_await std::move(tombstoning);
}

QCoro::Task<> ChatRepository::pinMessage(QString roomId, qint64 seq) {
    auto self = shared_from_this();
    Activity activity = _activity();
    requireLive(*this);
    auto pinning = _api.pinMessage(roomId, seq);
    const QJsonObject result = co_await std::move(pinning);
    if (self->_disposed)
        co_return;
    self->_pinTouchedAtMs.insert(roomId, self->_nowMs());

    std::optional<qint64> pinnedSeq = seq;
    const QJsonValue answered = result.value(QStringLiteral("pinned_seq"));
    if (answered.isDouble() && OrderedJsonValue(answered).integer())
        pinnedSeq = answered.toInteger();
    const QJsonValue message = result.value(QStringLiteral("message"));
    std::optional<QString> messageJson;
    if (!message.isNull() && !message.isUndefined())
        messageJson = QString::fromUtf8(json::compact(message));
    auto storing = self->_enqueueRoomTask(roomId, [self, roomId, pinnedSeq, messageJson] {
        return self->_db->setRoomPin(roomId, pinnedSeq, messageJson);
    });
    co_await std::move(storing);
}

QCoro::Task<> ChatRepository::unpinMessage(QString roomId) {
    auto self = shared_from_this();
    Activity activity = _activity();
    requireLive(*this);
    auto unpinning = _api.unpinMessage(roomId);
    co_await std::move(unpinning);
    if (self->_disposed)
        co_return;
    self->_pinTouchedAtMs.insert(roomId, self->_nowMs());
    auto clearing = self->_enqueueRoomTask(
        roomId, [self, roomId] { return self->_db->setRoomPin(roomId, std::nullopt, std::nullopt); });
    co_await std::move(clearing);
}

QCoro::Task<bool> ChatRepository::_enqueueSendLane(QString roomId, std::function<QCoro::Task<>()> work) {
    if (_disposed)
        co_return false;
    Activity activity = _activity();
    std::shared_ptr<SerialQueue>& lane = _sendLanes[roomId];
    if (!lane)
        lane = std::make_shared<SerialQueue>();
    auto queued = lane->run<void>(std::move(work));
    const bool ran = co_await std::move(queued);
    co_return ran;
}

QCoro::Task<> ChatRepository::_pushRoomOutbox(QString roomId, bool retryRefused) {
    auto self = shared_from_this();
    if (_disposed || !_realtime)
        co_return;
    // Both reads queued at once; the rows come last, so nothing waits between them and the pushes.
    auto roomReading = _db->watchRoom(roomId)->first();
    auto outboxReading = _db->watchPending(roomId)->first();
    const std::optional<Room> room = co_await std::move(roomReading);
    const QList<PendingMessage> rows = co_await std::move(outboxReading);
    // Without a row the room's mode is unknown: nothing goes out that might have to be encrypted.
    if (!room || room->membershipEnded || self->_disposed || !self->_realtime)
        co_return;
    const bool mls = room->encryptionMode == QLatin1String("mls10");

    // Rows go out oldest first, each without waiting for the reply of the one before; the replies
    // are taken in the same order. The socket keeps them in order, so a row the server stored
    // never overtakes an older one. A held or lost reply stops the pushes: the rows not pushed
    // yet stay for the next pass, and those already pushed behind it are answered from the
    // server's copy when they are pushed again.
    std::deque<InFlightPush> window;
    std::exception_ptr failure;
    bool stopped = false;
    bool fresh = true; // nothing waited since the rows were read: none of them was discarded since
    bool heldByGroup = false;
    const auto live = [&self] { return !self->_disposed && self->_realtime; };
    for (const PendingMessage& row : rows) {
        if (stopped || !live())
            break;
        // A refused row stays for the user's retry or discard; until then it does not hold the
        // rows behind it. Every outbox pass tries it again.
        if (!retryRefused && self->_refusedSends.contains(row.clientMsgId))
            continue;
        // A row that no longer decodes stays for the user to discard; it must not hold back the rest.
        std::optional<OrderedJsonObject> envelope = outboxEnvelope(row.contentJson);
        if (!envelope)
            continue;
        if (window.size() >= sendWindow) {
            fresh = false;
            auto taking = takeOldestReply(self, window, failure);
            stopped = !co_await std::move(taking);
            if (stopped || !live())
                break;
        }
        // One push of a row at a time: the later attempt waits for the one in flight, and goes
        // only if that left the row in the outbox (read again below).
        while (const std::shared_ptr<Signal> attempt = self->_inFlightSends.value(row.clientMsgId)) {
            fresh = false;
            auto waiting = Signal::wait(attempt);
            co_await std::move(waiting);
        }
        if (!live())
            break;
        auto guard = std::make_unique<InFlightSend>(self, row.clientMsgId);

        OrderedJsonObject wire = *envelope;
        if (mls && versionOf(*envelope) == 1) {
            fresh = false;
            std::optional<OrderedJsonObject> encrypted;
            try {
                auto encrypting = encryptRow(self, roomId, *envelope);
                encrypted = co_await std::move(encrypting);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
                stopped = true;
                break;
            }
            // Unverified devices, no group: this row waits, and every row behind it.
            if (!encrypted) {
                stopped = true;
                heldByGroup = true;
                break;
            }
            wire = std::move(*encrypted);
        }

        bool pushed = false;
        while (!pushed && !stopped && live()) {
            // Read again just before the push: the user may have discarded the row meanwhile.
            if (!fresh) {
                std::optional<PendingMessage> current;
                try {
                    auto rereading = self->_db->getPending(row.clientMsgId);
                    current = co_await std::move(rereading);
                } catch (...) {
                    if (!failure)
                        failure = std::current_exception();
                    stopped = true;
                    break;
                }
                if (!current) {
                    self->_refusedSends.remove(row.clientMsgId);
                    break;
                }
                if (!live())
                    break;
            }
            // Pushes in flight together go under one join of one socket, where the server takes
            // them in order. After a reconnect or a new join, the replies of the earlier ones
            // come first.
            const std::shared_ptr<PhoenixTopic> topic = self->_realtime->topic(_topicOf(roomId));
            if (!window.empty() &&
                (window.back().topic != topic || window.back().joinRef != topic->joinRef())) {
                fresh = false;
                while (!window.empty() && !stopped) {
                    auto taking = takeOldestReply(self, window, failure);
                    stopped = !co_await std::move(taking);
                }
                continue;
            }
            const std::optional<QString> joinRef = topic->joinRef();
            // Any reply but "ok" leaves the message in the outbox.
            auto sending =
                self->_sendOnTopic(roomId, row.clientMsgId, std::move(wire), *envelope, row.replyToSeq);
            window.push_back(
                InFlightPush{std::move(guard), row.clientMsgId, topic, joinRef, std::move(sending)});
            pushed = true;
        }
    }
    // Every reply is taken, also behind a stop: a row the server took leaves the outbox, and no
    // push of the room is left in flight when the lane's turn ends.
    while (!window.empty()) {
        auto taking = takeOldestReply(self, window, failure);
        co_await std::move(taking);
    }
    // Held by devices not resolved yet: the resolver may have given up meanwhile.
    if (heldByGroup && !self->_disposed)
        self->_startBackground([self, roomId] { return self->_resumeLeafResolver(roomId); });
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<bool> ChatRepository::_roomOutboxWaits(QString roomId) {
    auto self = shared_from_this();
    auto reading = _db->watchPending(roomId)->first();
    const QList<PendingMessage> rows = co_await std::move(reading);
    co_return std::any_of(rows.begin(), rows.end(), [&self](const PendingMessage& row) {
        return !self->_refusedSends.contains(row.clientMsgId) && outboxEnvelope(row.contentJson).has_value();
    });
}

QCoro::Task<PhoenixReply> ChatRepository::_sendOnTopic(QString roomId, QString clientMsgId,
                                                       OrderedJsonObject wire, OrderedJsonObject envelope,
                                                       std::optional<qint64> replyToSeq) {
    auto self = shared_from_this();
    QJsonObject push{{QStringLiteral("client_msg_id"), clientMsgId},
                     {QStringLiteral("content"), plainObject(wire)}};
    if (replyToSeq)
        push.insert(QStringLiteral("reply_to_seq"), *replyToSeq);
    const std::shared_ptr<PhoenixTopic> topic = _realtime->topic(_topicOf(roomId));
    auto pushing = topic->push(QStringLiteral("message:send"), push);
    const PhoenixReply reply = co_await std::move(pushing);
    // Accepted by a repository disposed meanwhile: a later catch-up stores it.
    if (!reply.isOk() || self->_disposed)
        co_return reply;

    std::optional<OrderedJsonObject> localPlain;
    if (versionOf(wire) == 2)
        localPlain = std::move(envelope);
    auto ingesting = self->_ingestMessage(reply.response, std::move(localPlain));
    co_await std::move(ingesting);
    co_return reply;
}

QCoro::Task<std::optional<OrderedJsonObject>>
ChatRepository::_encryptOutgoing(QString roomId, QJsonObject payload, std::optional<QString> hint) {
    auto self = shared_from_this();
    auto checking = _db->hasUnverifiedLeaves(roomId);
    const bool unverified = co_await std::move(checking);
    if (unverified || self->_disposed)
        co_return std::nullopt;
    try {
        auto encrypting = self->_mls->encryptPayload(roomId, payload, hint);
        std::optional<OrderedJsonObject> wire = co_await std::move(encrypting);
        co_return wire;
    } catch (const std::exception&) {
        // encryption unavailable or failing: the message waits in the outbox
    }
    co_return std::nullopt;
}

QCoro::Task<> ChatRepository::_flushPendingOnce() {
    auto self = shared_from_this();
    if (_disposed)
        co_return;
    auto reading = _db->allPending();
    const QList<PendingMessage> rows = co_await std::move(reading);
    // Room by room, in the order of each room's oldest row; within a room oldest first. A room
    // that cannot take its rows now does not hold up the others.
    QStringList rooms;
    QSet<QString> seen;
    for (const PendingMessage& row : rows)
        if (!seen.contains(row.roomId)) {
            seen.insert(row.roomId);
            rooms.append(row.roomId);
        }
    for (const QString& roomId : std::as_const(rooms)) {
        if (self->_disposed || !self->_realtime)
            co_return;
        auto pushing =
            self->_enqueueSendLane(roomId, [self, roomId] { return self->_pushRoomOutbox(roomId, true); });
        co_await std::move(pushing);
    }
}

OrderedJsonObject ChatRepository::_plainEnvelope(OrderedJsonObject payload) {
    return OrderedJsonObject{{"v", 1}, {"alg", "plain"}, {"payload", std::move(payload)}};
}

} // namespace zeltavo
