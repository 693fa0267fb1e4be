#include "data/chat_repository/chat_repository.h"

#include "core/mls/mls_service.h"
#include "data/archive/content_depth.h"
#include "data/chat_repository/state_error.h"
#include "data/db/app_database.h"
#include "data/db/db_time.h"
#include "platform/error.h"

#include <QDateTime>

// The receive path: every server message turned into its stored form and applied.

namespace zeltavo {

namespace {

bool isText(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).isString();
}

void requireServerMessage(const QJsonObject& message) {
    if (!ChatRepository::_isServerMessage(message))
        throw FormatError(QStringLiteral("message: a required key is missing or mistyped"));
}

// An "mls10" envelope: an object whose "v" is 2.
bool isMlsContent(const QJsonValue& content) {
    return content.isObject() && json::integerOf(content.toObject().value(QLatin1String("v"))) == 2;
}

// The server's own notice, a plain system line: kept as it came in every room.
bool isSystemLine(const QJsonValue& content) {
    return content.toObject().value(QLatin1String("payload")).toObject().value(QLatin1String("type")) ==
           QLatin1String("system");
}

OrderedJsonValue undecryptable() {
    return OrderedJsonObject{{QStringLiteral("v"), 2},
                             {QStringLiteral("alg"), QStringLiteral("mls10")},
                             {QStringLiteral("payload"),
                              OrderedJsonObject{{QStringLiteral("type"), QStringLiteral("undecryptable")}}}};
}

// Content as it came; none for null (and for an absent key).
std::optional<OrderedJsonValue> storedContentOf(const QJsonValue& content) {
    if (content.isNull() || content.isUndefined())
        return std::nullopt;
    return OrderedJsonValue(content);
}

// The payload's "type" of a stored form; none when there is none.
std::optional<QString> storedType(const OrderedJsonValue& stored) {
    const OrderedJsonObject* envelope = stored.object();
    const OrderedJsonValue* payload = envelope ? envelope->firstMember("payload") : nullptr;
    const OrderedJsonObject* object = payload ? payload->object() : nullptr;
    const OrderedJsonValue* type = object ? object->firstMember("type") : nullptr;
    return type ? type->string() : std::nullopt;
}

// Marks a handshake or an undecryptable message read when it directly follows what this user
// has read.
QCoro::Task<> autoRead(std::shared_ptr<ChatRepository> self, QString roomId, qint64 seq) {
    auto reading = self->_db->watchRoom(roomId)->first();
    const std::optional<Room> room = co_await std::move(reading);
    if (!room || self->_disposed || room->myLastReadSeq < seq - 1)
        co_return;
    auto marking = self->markRead(roomId, seq);
    co_await std::move(marking);
}

// True when this device has an MLS client but no group of the room yet, in a room it has not
// left: what it cannot decrypt now may decrypt once its Welcome is in.
QCoro::Task<bool> awaitsGroup(std::shared_ptr<ChatRepository> self, QString roomId, bool membershipEnded) {
    if (membershipEnded)
        co_return false;
    try {
        auto ensuring = self->_mls->_ensureClient();
        const std::shared_ptr<MlsClient> client = co_await std::move(ensuring);
        if (!client || self->_disposed)
            co_return false;
        auto checking = self->_mls->isEncrypted(roomId);
        if (co_await std::move(checking))
            co_return false;
    } catch (const std::exception&) {
        co_return false; // no MLS here: nothing will ever decrypt it
    }
    co_return true;
}

} // namespace

QCoro::Task<> ChatRepository::_ingestMessage(QJsonObject message,
                                             std::optional<OrderedJsonObject> localPlain) {
    auto self = shared_from_this();
    const QJsonValue room = message.value(QLatin1String("room_id"));
    if (!room.isString())
        throw FormatError(QStringLiteral("message: \"room_id\" must be a text"));
    const QString roomId = room.toString();
    // Queued before the first wait: messages of a room are applied in the order they arrived.
    auto queued = _enqueueRoomTask(
        roomId, [self, message, localPlain] { return self->_applyMessage(message, localPlain); });
    co_await std::move(queued);
}

QCoro::Task<> ChatRepository::_applyMessage(QJsonObject message,
                                            std::optional<OrderedJsonObject> localPlain) {
    auto self = shared_from_this();
    requireServerMessage(message);
    const QString roomId = message.value(QLatin1String("room_id")).toString();
    const qint64 seq = json::integerOf(message.value(QLatin1String("seq"))).value_or(0);
    const QString senderId = message.value(QLatin1String("sender_id")).toString();

    auto reading = _db->watchRoom(roomId)->first();
    const std::optional<Room> room = co_await std::move(reading);
    if (!room || self->_disposed)
        co_return; // a room this device does not store yet: its next catch-up fetches it

    const QJsonValue content = message.value(QLatin1String("content"));
    const bool mls = isMlsContent(content);
    const bool commit = mls && content.toObject().value(QLatin1String("hint")) == QLatin1String("none");

    std::optional<StorableMessage> stored;
    if (localPlain && mls) {
        stored = StorableMessage{message, OrderedJsonValue(_localStored(*localPlain))};
    } else {
        auto storing = self->_storableJson(message, *room);
        stored = co_await std::move(storing);
    }
    if (!stored)
        co_return;

    // The row and the card it gives are written even when dispose began meanwhile: a decrypted
    // message cannot be decrypted again, and dispose waits for this work.
    const MessagesCompanion row = _messageCompanion(*stored, db_time::now());
    // A commit the library processed changed the group: the row carries the mark that it may
    // have to be applied again, until the group state is durable too.
    const bool processedCommit = commit && !localPlain && stored->content && stored->content->object() &&
                                 AppDatabase::isGroupHandshake(*stored->content->object());
    if (processedCommit) {
        auto upserting = self->_db->upsertMessagesWithUnsettledCommit(roomId, seq, {row});
        co_await std::move(upserting);
    } else {
        auto upserting = self->_db->upsertMessage(row);
        co_await std::move(upserting);
    }
    if (mls && !localPlain) { // its key counts as used only now that the row is durable
        auto keeping = self->_mls->persistReads(roomId);
        co_await std::move(keeping);
    }
    if (processedCommit) {
        auto settling = self->_db->settleCommits(roomId);
        co_await std::move(settling);
    }

    // The hint alone is the sender's word: only a commit the library processed or this device
    // merged moves the epoch.
    if (commit && stored->content && stored->content->object() &&
        AppDatabase::isGroupHandshake(*stored->content->object()))
        self->_bumpHandshakeSeq(roomId, seq);

    const QString preview = _cardOfStored(row.contentJson.value_or(std::nullopt), senderId);
    if (!preview.isEmpty()) {
        auto bumping = self->_db->bumpRoomActivity(roomId, seq, preview, *row.insertedAt);
        co_await std::move(bumping);
    }
    if (self->_disposed)
        co_return;
    if (senderId == self->_session.userId()) {
        auto removing = self->_db->removePending(*row.clientMsgId);
        co_await std::move(removing);
    }
}

QCoro::Task<std::optional<StorableMessage>> ChatRepository::_storableJson(QJsonObject message, Room room,
                                                                          PageLookups* page) {
    auto self = shared_from_this();
    const bool secretRoom = room.encryptionMode == QLatin1String("mls10");
    const QJsonValue content = message.value(QLatin1String("content"));
    const bool mls = isMlsContent(content);
    // Plain content is stored as it came, except in a secret room, where only decryption gives
    // content: anything else there would speak in a member's name.
    if (!mls && (!secretRoom || content.isNull() || content.isUndefined() || isSystemLine(content)))
        co_return StorableMessage{message, storedContentOf(content)};

    requireServerMessage(message);
    const QString roomId = message.value(QLatin1String("room_id")).toString();
    const qint64 seq = json::integerOf(message.value(QLatin1String("seq"))).value_or(0);

    // Never decrypted twice: decryption consumes the message's key.
    bool known = false;
    if (page) {
        known = page->storedSeqs.contains(seq);
        page->storedSeqs.insert(seq); // a seq listed twice is taken once
    } else {
        auto checking = _db->hasMessage(roomId, seq);
        known = co_await std::move(checking);
    }
    if (known || self->_disposed)
        co_return std::nullopt;

    if (!mls) {
        OrderedJsonValue value = undecryptable();
        self->_autoReadHandshake(roomId, seq, value);
        co_return StorableMessage{message, std::move(value)};
    }

    // This device's own messages: the engine gives no plaintext, the outbox still has it.
    if (message.value(QLatin1String("sender_id")).toString() == self->_session.userId()) {
        auto reading = self->_db->getPending(message.value(QLatin1String("client_msg_id")).toString());
        const std::optional<PendingMessage> pending = co_await std::move(reading);
        if (self->_disposed)
            co_return std::nullopt;
        if (pending) {
            if (std::optional<OrderedJsonObject> envelope =
                    OrderedJsonObject::parse(pending->contentJson.toUtf8()))
                co_return StorableMessage{message, OrderedJsonValue(_localStored(*envelope))};
        }
    }

    std::optional<OrderedJsonObject> stored;
    try {
        auto decrypting = self->_mls->decryptContent(roomId, seq, content.toObject());
        stored = co_await std::move(decrypting);
    } catch (const FormatError&) {
        // A malformed envelope: nothing was decrypted, and it must not hold up the messages
        // after it.
    }
    if (!stored || storedType(OrderedJsonValue(*stored)) == QLatin1String("undecryptable")) {
        // Stored undecryptable, it would stay so for good. The Welcome comes through this same
        // room queue, so the next catch-up after it finds the group.
        auto waiting = awaitsGroup(self, roomId, room.membershipEnded);
        if (co_await std::move(waiting))
            throw StateError(QStringLiteral("this device holds no group of the room yet"));
    }
    if (!stored) {
        OrderedJsonValue value = undecryptable();
        self->_autoReadHandshake(roomId, seq, value);
        co_return StorableMessage{message, std::move(value)};
    }
    // From here on the message is finished even when dispose began: its key is spent, so its
    // stored form must reach the caller (dispose waits for this work).
    auto judging = self->_applyAsVerdicts(roomId, message, *stored, page);
    co_await std::move(judging);

    OrderedJsonValue value(std::move(*stored));
    self->_autoReadHandshake(roomId, seq, value);
    co_return StorableMessage{message, std::move(value)};
}

OrderedJsonObject ChatRepository::_localStored(const OrderedJsonObject& plainEnvelope) {
    const OrderedJsonValue* version = plainEnvelope.firstMember("v");
    const OrderedJsonValue* payload = plainEnvelope.firstMember("payload");
    OrderedJsonValue stored = OrderedJsonObject{{QStringLiteral("type"), QStringLiteral("mls_handshake")}};
    if (version && version->integer() == 1 && payload)
        stored = *payload;
    return OrderedJsonObject{{QStringLiteral("v"), 2},
                             {QStringLiteral("alg"), QStringLiteral("mls10")},
                             {QStringLiteral("payload"), std::move(stored)}};
}

MessagesCompanion ChatRepository::_messageCompanion(const StorableMessage& message, qint64 nowSeconds) {
    const QJsonObject& m = message.message;
    requireServerMessage(m);
    MessagesCompanion row;
    row.roomId = m.value(QLatin1String("room_id")).toString();
    row.seq = json::integerOf(m.value(QLatin1String("seq"))).value_or(0);
    row.serverId = m.value(QLatin1String("id")).toString();
    row.senderId = m.value(QLatin1String("sender_id")).toString();
    row.clientMsgId = m.value(QLatin1String("client_msg_id")).toString();
    row.replyToSeq = json::integerOf(m.value(QLatin1String("reply_to_seq")));
    if (message.content) {
        row.contentJson = QString::fromUtf8(storableContentText(*message.content));
    } else {
        row.contentJson.emplace();
    }
    const QJsonValue deleted = m.value(QLatin1String("deleted"));
    row.deleted = deleted.isBool() && deleted.toBool();
    const QDateTime insertedAt =
        QDateTime::fromString(m.value(QLatin1String("inserted_at")).toString(), Qt::ISODateWithMs);
    row.insertedAt = insertedAt.isValid() ? db_time::fromDateTime(insertedAt) : nowSeconds;
    return row;
}

void ChatRepository::_autoReadHandshake(const QString& roomId, qint64 seq, const OrderedJsonValue& stored) {
    const std::optional<QString> type = storedType(stored);
    if (type != QLatin1String("mls_handshake") && type != QLatin1String("undecryptable"))
        return;
    auto self = shared_from_this();
    const QString room = roomId;
    _startBackground([self, room, seq] { return autoRead(self, room, seq); });
}

bool ChatRepository::_isServerMessage(const QJsonObject& message) {
    return isText(message, "room_id") && json::integerOf(message.value(QLatin1String("seq"))) &&
           isText(message, "id") && isText(message, "sender_id") && isText(message, "client_msg_id");
}

QString ChatRepository::_cardOfStored(const std::optional<QString>& contentJson, const QString& senderId) {
    if (!contentJson)
        return {};
    // Judged on the stored text, as the database judges reactions.
    const std::optional<OrderedJsonObject> content = OrderedJsonObject::parse(contentJson->toUtf8());
    if (!content)
        return {};
    const OrderedJsonValue value(*content);
    return _cardPreviewOrEmpty(&value, senderId);
}

void ChatRepository::_bumpHandshakeSeq(const QString& roomId, qint64 seq) {
    if (seq > _lastHandshakeSeq.value(roomId, 0))
        _lastHandshakeSeq.insert(roomId, seq);
}

} // namespace zeltavo
