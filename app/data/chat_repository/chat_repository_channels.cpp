#include "data/chat_repository/chat_repository.h"

#include "core/mls/mls_service.h"
#include "core/phoenix/phoenix_topic.h"
#include "data/db/app_database.h"
#include "data/db/db_time.h"
#include "platform/error.h"

#include <algorithm>

// Room channels: joining and leaving room topics, catch-up, realtime room events, read markers.

namespace zeltavo {

namespace {

constexpr qsizetype kPageSize = 200;

FormatError payloadError(const char* key) {
    return FormatError(
        QStringLiteral("event payload: \"%1\" is missing or mistyped").arg(QLatin1String(key)));
}

qint64 requireInteger(const QJsonObject& payload, const char* key) {
    const std::optional<qint64> value = json::integerOf(payload.value(QLatin1String(key)));
    if (!value)
        throw payloadError(key);
    return *value;
}

// An integer or null; absent counts as null.
std::optional<qint64> integerOrNull(const QJsonObject& payload, const char* key) {
    const QJsonValue value = payload.value(QLatin1String(key));
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    const std::optional<qint64> integer = json::integerOf(value);
    if (!integer)
        throw payloadError(key);
    return integer;
}

QString requireText(const QJsonObject& payload, const char* key) {
    const QJsonValue value = payload.value(QLatin1String(key));
    if (!value.isString())
        throw payloadError(key);
    return value.toString();
}

// A text or null; absent counts as null.
std::optional<QString> textOrNull(const QJsonObject& payload, const char* key) {
    const QJsonValue value = payload.value(QLatin1String(key));
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (!value.isString())
        throw payloadError(key);
    return value.toString();
}

// In the room's queue: the channel joined, then the catch-up.
QCoro::Task<bool> joinThenCatchUp(std::shared_ptr<ChatRepository> self, QString roomId,
                                  std::optional<qint64> requiredThroughSeq) {
    auto joining = self->_joinRoomChannel(roomId);
    co_await std::move(joining);
    if (self->_disposed)
        co_return false;
    auto catchingUp = self->_catchUpRoom(roomId, requiredThroughSeq);
    const bool caughtUp = co_await std::move(catchingUp);
    co_return caughtUp;
}

// In the room's queue, after the direct tombstone: an ingestion or catch-up queued before it may
// have stored the message meanwhile, so the tombstone is written once more; then the pin and the
// card let go of the message.
QCoro::Task<> settleTombstone(std::shared_ptr<ChatRepository> self, QString roomId, qint64 seq) {
    auto tombstoning = self->_db->upsertMessagesTombstone(roomId, seq);
    co_await std::move(tombstoning);
    auto unpinning = self->_db->clearRoomPinIfSeq(roomId, seq);
    co_await std::move(unpinning);
    if (self->_disposed)
        co_return;
    auto refreshing = self->_refreshCardAfterTombstone(roomId, seq);
    co_await std::move(refreshing);
}

// A stored row of a commit that went through the MLS library: "mls10" content with the hint
// "none" that gives a group handshake.
bool isCommitRow(const StorableMessage& stored) {
    const QJsonObject content = stored.message.value(QLatin1String("content")).toObject();
    const OrderedJsonObject* form = stored.content ? stored.content->object() : nullptr;
    return form && json::integerOf(content.value(QLatin1String("v"))) == 2 &&
           content.value(QLatin1String("hint")) == QLatin1String("none") &&
           AppDatabase::isGroupHandshake(*form);
}

} // namespace

QCoro::Task<> ChatRepository::markRead(QString roomId, qint64 seq) {
    if (_disposed)
        co_return;
    auto self = shared_from_this();
    Activity activity = _activity();
    auto raising = _db->setMyLastReadSeq(roomId, seq);
    co_await std::move(raising);
    if (self->_disposed)
        co_return;
    auto raisingMine = self->_db->setMemberReadSeq(roomId, self->_session.userId(), seq);
    co_await std::move(raisingMine);
    if (self->_disposed)
        co_return;
    // Sent even when the local position was already further: the server keeps the larger one.
    self->_pushRead(roomId, seq);
}

QCoro::Task<> ChatRepository::_joinRoomChannel(QString roomId) {
    auto self = shared_from_this();
    if (!_realtime || _disposed)
        co_return;
    const QString name = _topicOf(roomId);
    const std::shared_ptr<PhoenixTopic> topic = _realtime->topic(name);
    if (!_joinedTopics.contains(name)) {
        _joinedTopics.insert(name);
        const std::weak_ptr<ChatRepository> weak = self;
        QObject::connect(topic.get(), &PhoenixTopic::events, this, [weak, roomId](const PhoenixEvent& event) {
            auto repo = weak.lock();
            if (!repo || repo->_disposed)
                return;
            // Not waited for: each event runs on its own, and dispose waits for it.
            repo->_startBackground([repo, roomId, event] { return repo->_onRoomEvent(roomId, event); });
        });
    }
    // Offline the join answers at once; the realtime client joins again on connecting.
    auto joining = topic->join();
    co_await std::move(joining);
}

QCoro::Task<> ChatRepository::_leaveRoomChannel(QString roomId) {
    auto self = shared_from_this();
    _lastHandshakeSeq.remove(roomId);
    _unsequencedCommits.remove(roomId);
    if (!_realtime)
        co_return;
    const QString name = _topicOf(roomId);
    const std::shared_ptr<PhoenixTopic> topic = _realtime->existingTopic(name);
    if (!topic)
        co_return;
    _joinedTopics.remove(name);
    auto leaving = topic->leave();
    co_await std::move(leaving);
}

QCoro::Task<bool> ChatRepository::_joinAndCatchUp(QString roomId, std::optional<qint64> requiredThroughSeq) {
    auto self = shared_from_this();
    auto queued = _enqueueRoomWork<bool>(roomId, [self, roomId, requiredThroughSeq] {
        return joinThenCatchUp(self, roomId, requiredThroughSeq);
    });
    const std::optional<bool> caughtUp = co_await std::move(queued);
    co_return caughtUp.value_or(false);
}

QCoro::Task<bool> ChatRepository::_catchUpRoom(QString roomId, std::optional<qint64> requiredThroughSeq) {
    auto self = shared_from_this();
    auto reading = _db->watchRoom(roomId)->first();
    const std::optional<Room> room = co_await std::move(reading);
    if (!room || self->_disposed)
        co_return false;
    if (room->unsettledCommitSeq) {
        // Without the group state of those commits no later epoch decrypts.
        auto settling = self->_reapplyUnsettledCommits(roomId, *room->unsettledCommitSeq);
        const bool settled = co_await std::move(settling);
        if (!settled || self->_disposed)
            co_return false;
    }

    // Not the highest stored seq: messages that arrived as events while the channel was
    // rejoining sit above a gap that only this catch-up can fill. Nor only what is stored: a seq
    // that gave no row (a malformed message, a removed reaction) was seen and is not fetched again.
    auto resuming = self->_db->contiguousThroughSeq(roomId);
    qint64 after = co_await std::move(resuming);
    // Stored through the seq the caller needs already: what came after it is the live
    // connection's to bring, and a commit among it makes the server refuse a stale epoch.
    if (requiredThroughSeq && after >= *requiredThroughSeq)
        co_return !self->_disposed;

    try {
        while (!self->_disposed) {
            auto fetching = self->_api.listMessages(roomId, after);
            const QList<QJsonObject> page = co_await std::move(fetching);
            if (page.isEmpty() || self->_disposed)
                break;

            // The page's stored seqs in one read: none of them is decrypted again.
            PageLookups lookups;
            std::optional<std::pair<qint64, qint64>> span;
            for (const QJsonObject& message : page) {
                const std::optional<qint64> seq = json::integerOf(message.value(QLatin1String("seq")));
                if (seq && message.value(QLatin1String("room_id")) == roomId)
                    span = span ? std::pair(std::min(span->first, *seq), std::max(span->second, *seq))
                                : std::pair(*seq, *seq);
            }
            if (span) {
                auto listing = self->_db->storedSeqsBetween(roomId, span->first, span->second);
                lookups.storedSeqs = co_await std::move(listing);
                if (self->_disposed)
                    break;
            }

            // Each message's stored form, one at a time. Decryption consumes keys: whatever was
            // decrypted is written below, also when a later message of the page fails.
            QList<StorableMessage> kept;
            std::exception_ptr failure;
            qint64 pageEnd = after;
            // The page's seqs up to here are stored or will never give a row.
            qint64 seenEnd = after;
            const qint64 now = db_time::now();
            for (const QJsonObject& message : page) {
                // Another room's message is not ours, nor is its seq.
                if (message.value(QLatin1String("room_id")) != roomId)
                    continue;
                const std::optional<qint64> seq = json::integerOf(message.value(QLatin1String("seq")));
                // One malformed message must not hold up the room: skipped, and seen.
                if (!_isServerMessage(message)) {
                    if (seq && *seq > pageEnd)
                        pageEnd = seenEnd = *seq;
                    continue;
                }
                pageEnd = std::max(pageEnd, *seq);
                try {
                    auto storing = self->_storableJson(message, *room, &lookups);
                    std::optional<StorableMessage> stored = co_await std::move(storing);
                    if (stored)
                        kept.append(std::move(*stored));
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure || self->_disposed)
                    break;
                seenEnd = pageEnd;
            }
            // The rows and the card they give are written even when dispose began meanwhile:
            // decrypted messages cannot be decrypted again, and dispose waits for this work.
            if (!lookups.senderChecks.isEmpty()) {
                auto judging = self->_judgeSenders(std::move(kept), lookups.senderChecks);
                kept = co_await std::move(judging);
            }
            QList<MessagesCompanion> rows;
            rows.reserve(kept.size());
            std::optional<qint64> firstCommit; // the page's first commit: it changed the group
            for (const StorableMessage& stored : std::as_const(kept)) {
                rows.append(_messageCompanion(stored, now));
                if (!firstCommit && isCommitRow(stored))
                    firstCommit = rows.last().seq.value();
            }
            if (firstCommit) {
                // Marked in the rows' own transaction: a death before the group state below is
                // written leaves the commits to apply again.
                auto upserting = self->_db->upsertMessagesWithUnsettledCommit(roomId, *firstCommit, rows);
                co_await std::move(upserting);
            } else {
                auto upserting = self->_db->upsertMessages(rows);
                co_await std::move(upserting);
            }
            if (seenEnd > after) {
                auto raising = self->_db->raiseSeenThroughSeq(roomId, seenEnd);
                co_await std::move(raising);
            }
            // Only once the rows are durable do their keys count as used: a crash before this
            // leaves the page to decrypt again.
            const bool decrypted = std::any_of(page.begin(), page.end(), [](const QJsonObject& m) {
                return json::integerOf(
                           m.value(QLatin1String("content")).toObject().value(QLatin1String("v"))) == 2;
            });
            if (decrypted && !rows.isEmpty()) {
                auto keeping = self->_mls->persistReads(roomId);
                co_await std::move(keeping);
            }
            if (firstCommit) {
                auto settling = self->_db->settleCommits(roomId);
                co_await std::move(settling);
            }
            for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
                const QString preview =
                    _cardOfStored(row->contentJson.value_or(std::nullopt), *row->senderId);
                if (preview.isEmpty())
                    continue;
                // A row kept deleted over this copy gives no card: the next older one may.
                auto bumping = self->_db->bumpRoomActivity(roomId, *row->seq, preview, *row->insertedAt);
                if (co_await std::move(bumping))
                    break;
            }
            if (failure)
                std::rethrow_exception(failure);
            if (self->_disposed)
                co_return false;
            auto removing = self->_removePendingFor(page);
            co_await std::move(removing);

            // A page that does not move forward would be asked for again and again.
            if (page.size() < kPageSize || pageEnd <= after) {
                after = std::max(after, pageEnd);
                break;
            }
            after = pageEnd;
        }
    } catch (...) { // any failure ends the catch-up; what was stored stays
        co_return false;
    }
    if (self->_disposed)
        co_return false;
    co_return !requiredThroughSeq || after >= *requiredThroughSeq;
}

QCoro::Task<bool> ChatRepository::_reapplyUnsettledCommits(QString roomId, qint64 fromSeq) {
    auto self = shared_from_this();
    try {
        auto topping = _db->maxSeq(roomId);
        const qint64 top = (co_await std::move(topping)).value_or(0);
        qint64 after = fromSeq - 1;
        while (after < top && !self->_disposed) {
            auto fetching = self->_api.listMessages(roomId, after);
            const QList<QJsonObject> page = co_await std::move(fetching);
            if (page.isEmpty() || self->_disposed)
                break;
            auto listing = self->_db->storedSeqsBetween(roomId, after + 1, top);
            const QSet<qint64> stored = co_await std::move(listing);
            qint64 pageEnd = after;
            for (const QJsonObject& message : page) {
                const std::optional<qint64> seq = json::integerOf(message.value(QLatin1String("seq")));
                if (!seq || message.value(QLatin1String("room_id")) != roomId)
                    continue;
                pageEnd = std::max(pageEnd, *seq);
                const QJsonObject content = message.value(QLatin1String("content")).toObject();
                // Only what this device stored: a commit it never stored is the catch-up's own.
                if (*seq > top || !stored.contains(*seq) ||
                    json::integerOf(content.value(QLatin1String("v"))) != 2 ||
                    content.value(QLatin1String("hint")) != QLatin1String("none"))
                    continue;
                // Its row stays as stored. A commit the group holds already is refused as stale.
                try {
                    auto applying = self->_mls->decryptContent(roomId, *seq, content);
                    co_await std::move(applying);
                } catch (const FormatError&) {
                }
            }
            if (page.size() < kPageSize || pageEnd <= after)
                break;
            after = pageEnd;
        }
        if (self->_disposed)
            co_return false;
        auto keeping = self->_mls->persistReads(roomId);
        co_await std::move(keeping);
        auto settling = self->_db->settleCommits(roomId);
        co_await std::move(settling);
    } catch (const std::exception&) {
        co_return false; // the mark stays for the next catch-up
    }
    co_return true;
}

QCoro::Task<> ChatRepository::_removePendingFor(QList<QJsonObject> page) {
    auto self = shared_from_this();
    for (const QJsonObject& message : page) {
        if (self->_disposed)
            co_return;
        const QJsonValue clientMsgId = message.value(QLatin1String("client_msg_id"));
        if (message.value(QLatin1String("sender_id")).toString() != self->_session.userId() ||
            !clientMsgId.isString())
            continue;
        auto removing = self->_db->removePending(clientMsgId.toString());
        co_await std::move(removing);
    }
}

QCoro::Task<> ChatRepository::_onRoomEvent(QString roomId, PhoenixEvent event) {
    auto self = shared_from_this();
    const QString& name = event.event;
    const QJsonObject& payload = event.payload;
    const QString& me = _session.userId();

    if (name == QLatin1String("message:new")) {
        // Queues the ingestion before anything waits, so that messages apply in arrival order.
        auto ingesting = _ingestMessage(payload);
        co_await std::move(ingesting);
    } else if (name == QLatin1String("message:deleted")) {
        const qint64 seq = requireInteger(payload, "seq");
        auto tombstoning = _applyTombstone(roomId, seq);
        co_await std::move(tombstoning);
    } else if (name == QLatin1String("read:update")) {
        const QString userId = requireText(payload, "user_id");
        const qint64 seq = requireInteger(payload, "last_read_seq");
        auto raising = _db->setMemberReadSeq(roomId, userId, seq);
        co_await std::move(raising);
        if (self->_disposed || userId != me)
            co_return;
        auto raisingMine = self->_db->setMyLastReadSeq(roomId, seq);
        co_await std::move(raisingMine);
    } else if (name == QLatin1String("member:joined")) {
        MembersCompanion member;
        member.roomId = roomId;
        member.userId = requireText(payload, "user_id");
        member.nickname = requireText(payload, "nickname");
        member.avatarUrl = textOrNull(payload, "avatar_url");
        member.bio = textOrNull(payload, "bio");
        member.role = requireText(payload, "role");
        if (payload.contains(QLatin1String("room_nickname")))
            member.roomNickname = textOrNull(payload, "room_nickname");
        const qint64 readSeq = integerOrNull(payload, "last_read_seq").value_or(0);
        auto upserting = _db->upsertMember(member);
        co_await std::move(upserting);
        if (self->_disposed)
            co_return;
        auto raising = self->_db->setMemberReadSeq(roomId, *member.userId, readSeq);
        co_await std::move(raising);
    } else if (name == QLatin1String("member:left")) {
        const QString userId = requireText(payload, "user_id");
        if (userId == me) {
            auto leaving = _leaveRoomChannel(roomId);
            co_await std::move(leaving);
            auto deleting =
                self->_enqueueRoomTask(roomId, [self, roomId] { return self->_db->deleteRoomData(roomId); });
            co_await std::move(deleting);
        } else {
            auto removing = _db->removeMember(roomId, userId);
            co_await std::move(removing);
        }
    } else if (name == QLatin1String("member:removed")) {
        const QString userId = requireText(payload, "user_id");
        if (userId == me) {
            auto sealing = _sealRoom(roomId);
            co_await std::move(sealing);
        } else {
            auto removing = _db->removeMember(roomId, userId);
            co_await std::move(removing);
        }
    } else if (name == QLatin1String("room:updated")) {
        const QJsonValue nameValue = payload.value(QLatin1String("name"));
        if (!nameValue.isUndefined() && !nameValue.isString())
            throw payloadError("name");
        const std::optional<QString> avatarUrl = textOrNull(payload, "avatar_url");
        auto updating = _db->updateRoomProfile(roomId, avatarUrl, nameValue.toString());
        co_await std::move(updating);
    } else if (name == QLatin1String("pin:update")) {
        const std::optional<qint64> pinnedSeq = integerOrNull(payload, "pinned_seq");
        const std::optional<qint64> clearedSeq = integerOrNull(payload, "cleared_seq");
        const QJsonValue message = payload.value(QLatin1String("message"));
        std::optional<QString> messageJson;
        if (pinnedSeq && !message.isNull() && !message.isUndefined())
            messageJson = QString::fromUtf8(json::compact(message));
        _pinTouchedAtMs.insert(roomId, _nowMs());
        std::function<QCoro::Task<>()> change;
        if (!pinnedSeq && clearedSeq) {
            const qint64 seq = *clearedSeq;
            change = [self, roomId, seq] { return self->_db->clearRoomPinIfSeq(roomId, seq); };
        } else {
            change = [self, roomId, pinnedSeq, messageJson] {
                return self->_db->setRoomPin(roomId, pinnedSeq, messageJson);
            };
        }
        auto pinning = _enqueueRoomTask(roomId, std::move(change));
        co_await std::move(pinning);
    } else if (name == QLatin1String("approval:update")) {
        const QJsonValue id = payload.value(QLatin1String("approval_id"));
        const QString approvalId = id.isString() ? id.toString() : QString();
        _approvalCache.remove(approvalId);
        emit approvalUpdates(approvalId);
    } else if (name == QLatin1String("join:requested")) {
        const QString requestId = requireText(payload, "join_request_id");
        _startBackground([self, roomId, requestId] { return self->_handleJoinRequest(roomId, requestId); });
    } else if (name == QLatin1String("join:orphaned")) {
        const QString requestId = requireText(payload, "join_request_id");
        _startBackground([self, roomId, requestId] { return self->_handleOrphan(roomId, requestId); });
    }
    // Any other event is not ours to handle.
}

void ChatRepository::_pushRead(const QString& roomId, qint64 seq) {
    if (!_realtime)
        return;
    const std::shared_ptr<PhoenixTopic> topic = _realtime->existingTopic(_topicOf(roomId));
    if (!topic || !topic->joined())
        return; // the next room sync sends the local position when the server's is behind
    // Neither awaited nor examined.
    auto pushing = topic->push(QStringLiteral("read:mark"), QJsonObject{{QStringLiteral("seq"), seq}});
    Q_UNUSED(pushing);
}

QCoro::Task<> ChatRepository::_applyTombstone(QString roomId, qint64 seq) {
    auto self = shared_from_this();
    auto tombstoning = _db->upsertMessagesTombstone(roomId, seq);
    co_await std::move(tombstoning);
    if (self->_disposed)
        co_return;
    self->_pinTouchedAtMs.insert(roomId, self->_nowMs());
    auto settling =
        self->_enqueueRoomTask(roomId, [self, roomId, seq] { return settleTombstone(self, roomId, seq); });
    co_await std::move(settling);
}

QCoro::Task<> ChatRepository::_refreshCardAfterTombstone(QString roomId, qint64 seq) {
    auto self = shared_from_this();
    auto reading = _db->watchRoom(roomId)->first();
    const std::optional<Room> room = co_await std::move(reading);
    if (!room || self->_disposed)
        co_return;
    // Whatever the card shows (a sync racing the deletion may have written the deleted text), it
    // becomes the newest message left that gives one. The deleted one is passed over whether or
    // not its tombstone is written yet.
    auto searching = self->_newestStoredCard(roomId, seq);
    const std::optional<StoredCard> card = co_await std::move(searching);
    if (self->_disposed)
        co_return;
    if (card) {
        // Under a newer message a card with its text is its card, whatever time it shows.
        if (room->lastMessagePreview == card->preview &&
            (card->seq > seq || room->lastActivityAt == card->at))
            co_return;
        // The card's message becomes the room's last seq, as when a catch-up finds the deleted
        // message already gone: every device ends alike however the deletion reached it.
        auto setting = self->_db->bumpRoomActivity(roomId, card->seq, card->preview, card->at);
        co_await std::move(setting);
        co_return;
    }
    if (room->lastMessagePreview.value_or(QString()).isEmpty())
        co_return;
    // Nothing left to show: the card keeps its time but no text of the deleted message.
    auto clearing = self->_db->setRoomCard(roomId, std::nullopt, room->lastActivityAt);
    co_await std::move(clearing);
}

} // namespace zeltavo
