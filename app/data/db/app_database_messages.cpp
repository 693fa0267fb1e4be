/*
 * Stores messages and the send queue, and works out from them how far a room's history is
 * complete. Incoming copies, single or in batches, pass through one upsert that respects
 * deletions, so the order in which copies arrive cannot revive a deleted row. Completeness is a
 * watermark computed from the room's seen_through_seq and the seqs stored above it; it may only
 * rise, and removing a row has to account for that. Reads pass an empty table set, while writes
 * name the tables they change, and some also the rooms.
 */
#include "data/db/app_database.h"

#include "core/reactions.h"
#include "data/db/app_database_sql.h"

#include <QJsonDocument>

namespace zeltavo {

using namespace db_sql;
namespace cs = companion_sql;

namespace {
constexpr TableSet messagesChanged = tableBit(TableId::Messages);
constexpr TableSet pendingChanged = tableBit(TableId::PendingMessages);
constexpr TableSet roomsChanged = tableBit(TableId::Rooms);
// Marks the statement shape of the upsert below apart from the generic one.
constexpr unsigned liveOnlyVariant = 1u << 19;

// Whether the row says only that its message could not be decrypted.
bool isUndecryptableCopy(const MessagesCompanion& m) {
    // The plain text search spares nearly every message the JSON parse. A row that does not set
    // its content, or sets it to NULL, is not such a copy.
    if (!m.contentJson || !*m.contentJson || !(*m.contentJson)->contains(QLatin1String("undecryptable")))
        return false;
    // The word alone proves nothing, as a message may contain it as text:
    // {"payload":{"type":"undecryptable"}} matches, {"payload":{"body":"undecryptable"}} does not.
    const QJsonDocument doc = QJsonDocument::fromJson((*m.contentJson)->toUtf8());
    return doc.isObject() &&
           doc.object().value(QLatin1String("payload")).toObject().value(QLatin1String("type")) ==
               QLatin1String("undecryptable");
}

// An upsert that leaves a deleted row as it is: a message once deleted stays deleted, whatever
// copy of it arrives later (a queued ingestion, a page fetched before the deletion). Nor does a
// copy that could not be decrypted replace a stored row: a backup merged while the catch-up
// decrypted may have written the message's text there first.
void upsertUnlessDeleted(SqliteConnection& db, const MessagesCompanion& m) {
    const auto& table = schema::messages();
    table.validateIntegrity(m, true);
    const unsigned mask = presenceMask(m);
    // Key columns only find the row and are never updated. A zero mask makes an undecryptable copy
    // insert-only, so it fills an empty place but changes nothing in an occupied one.
    const unsigned update = isUndecryptableCopy(m) ? 0u : mask & ~cs::keyMask(table);
    // The statement text depends on which columns are present and which are updated, so both masks
    // belong in the cache key. The variant bit keeps the plain upsert of the same columns, which
    // lacks the deleted check, from being reused here.
    auto s =
        db.prepareKeyed(cs::statementKey(table.id(), cs::Op::Upsert, mask, update | liveOnlyVariant), [&] {
            std::string sql = cs::upsertSql(table, mask, update);
            // The condition belongs to the conflict's update branch; with no column to update
            // there is nothing for it to guard. It makes a conflicting write on a deleted row do
            // nothing, without an error.
            if (update != 0)
                sql += R"( WHERE "messages"."deleted" = 0)";
            return sql;
        });
    cs::bindPresent(*s, m);
    s->run();
}
// Never lowers the mark: stored 20 with seq 15 stays 20. An unknown room matches no row.
void raiseSeen(SqliteConnection& db, const QString& roomId, qint64 seq) {
    db.run(R"(UPDATE "rooms" SET "seen_through_seq" = MAX("seen_through_seq", ?) WHERE "id" = ?)", seq,
           roomId);
}

// The highest h such that every seq 1..h was seen by a catch-up or is stored.
qint64 watermarkOf(SqliteConnection& db, const QString& roomId) {
    // An unknown room starts at 0, as if nothing had been seen.
    qint64 seen = 0;
    {
        auto s = db.prepare(R"(SELECT "seen_through_seq" FROM "rooms" WHERE "id" = ?)");
        s->bind(1, roomId);
        if (s->step())
            seen = s->integer(0);
    }
    // Usually nothing is missing above it: count and highest answer from the key index.
    {
        // Deleted messages still count as stored, because their rows remain; only rows that are
        // really gone make a gap.
        auto s = db.prepare(R"(SELECT COUNT(*), MIN("seq"), MAX("seq") FROM "messages" )"
                            R"(WHERE "room_id" = ? AND "seq" > ?)");
        s->bind(1, roomId);
        s->bind(2, seen);
        // Nothing stored above the mark, or a gap directly above it, leaves the mark as the
        // answer: with seen 10 and a lowest seq of 12, seq 11 is missing and the result is 10.
        if (!s->step() || s->integer(0) == 0 || s->integer(1) > seen + 1)
            return seen;
        // Seqs are unique within a room, so the count equals the span exactly when there are no
        // holes. Stored 11 to 15 gives 5 = 15 - 11 + 1, and the answer is 15.
        if (s->integer(0) == s->integer(2) - s->integer(1) + 1)
            return s->integer(2);
    }
    // Else the lowest stored seq above it whose successor is missing, walked up the key index.
    auto s = db.prepare(R"(SELECT m."seq" FROM "messages" AS m WHERE m."room_id" = ?1 AND m."seq" > ?2 AND )"
                        R"(NOT EXISTS (SELECT 1 FROM "messages" AS n WHERE n."room_id" = ?1 AND )"
                        R"(n."seq" = m."seq" + 1) ORDER BY m."seq" ASC LIMIT 1)");
    // With seen 10 and 11, 12, 14 stored, the count 3 differs from the span 4, and 12 is the
    // lowest seq without a successor. Starting at the lowest is right here, because the check
    // above established that it is seen + 1.
    s->bind(1, roomId);
    s->bind(2, seen);
    return s->step() ? s->integer(0) : seen;
}
} // namespace

QCoro::Task<> AppDatabase::upsertMessage(MessagesCompanion message) {
    // Taken before the lambda's capture moves the message away.
    const QSet<QString> rooms{message.roomId.value_or(QString())};
    auto op =
        callTouching<void>(messagesChanged, rooms, [message = std::move(message)](SqliteConnection& db) {
            upsertUnlessDeleted(db, message);
        });
    co_await op;
}

QCoro::Task<> AppDatabase::upsertMessages(QList<MessagesCompanion> messages) {
    if (messages.isEmpty())
        co_return;
    QSet<QString> rooms;
    for (const MessagesCompanion& m : std::as_const(messages))
        rooms.insert(m.roomId.value_or(QString()));
    auto op =
        callTouching<void>(messagesChanged, rooms, [messages = std::move(messages)](SqliteConnection& db) {
            // Every row is checked before the transaction opens, so an invalid one rejects the
            // batch before anything is written.
            for (const MessagesCompanion& m : messages)
                schema::messages().validateIntegrity(m, true);
            // One transaction for the batch: readers see all of its messages or none, and a
            // failing row undoes those before it.
            db.transaction([&] {
                for (const MessagesCompanion& m : messages)
                    upsertUnlessDeleted(db, m);
            });
        });
    co_await op;
}

// Writes a room's messages and, if given, its card (preview text and activity time) as one unit,
// so the room list cannot show a preview whose messages failed to store.
QCoro::Task<> AppDatabase::importRoomMessages(QString roomId, QList<MessagesCompanion> messages,
                                              std::optional<std::pair<QString, qint64>> card) {
    if (messages.isEmpty() && !card)
        co_return;
    // Only tables really written are named: a call with just a card reports rooms, one with just
    // messages reports messages.
    const TableSet writes = (messages.isEmpty() ? 0 : messagesChanged) | (card ? roomsChanged : 0);
    auto op = callTouching<void>(writes, {roomId}, [=, messages = std::move(messages)](SqliteConnection& db) {
        for (const MessagesCompanion& m : messages)
            schema::messages().validateIntegrity(m, true);
        db.transaction([&] {
            for (const MessagesCompanion& m : messages)
                upsertUnlessDeleted(db, m);
            if (card)
                db.run(
                    R"(UPDATE "rooms" SET "last_message_preview" = ?, "last_activity_at" = ? WHERE "id" = ?)",
                    card->first, card->second, roomId);
        });
    });
    co_await op;
}

// The messages and the note of the unsettled commit are committed together, so neither can be
// found without the other after an interruption.
QCoro::Task<> AppDatabase::upsertMessagesWithUnsettledCommit(QString roomId, qint64 commitSeq,
                                                             QList<MessagesCompanion> messages) {
    auto op = call<void>(messagesChanged | roomsChanged, [=](SqliteConnection& db) {
        for (const MessagesCompanion& m : messages)
            schema::messages().validateIntegrity(m, true);
        db.transaction([&] {
            for (const MessagesCompanion& m : messages)
                upsertUnlessDeleted(db, m);
            // Keeps the lowest unsettled seq. With none stored, COALESCE supplies the new one, so
            // 40 gives 40; with 35 stored, 40 leaves 35.
            db.run(
                R"(UPDATE "rooms" SET "unsettled_commit_seq" = MIN(COALESCE("unsettled_commit_seq", ?1), ?1) )"
                R"(WHERE "id" = ?2)",
                commitSeq, roomId);
        });
    });
    co_await op;
}

QCoro::Task<> AppDatabase::settleCommits(QString roomId) {
    auto op = call<void>(roomsChanged, [=](SqliteConnection& db) {
        // The second condition spares a row that has nothing to clear from being rewritten.
        db.run(R"(UPDATE "rooms" SET "unsettled_commit_seq" = NULL WHERE "id" = ? AND )"
               R"("unsettled_commit_seq" IS NOT NULL)",
               roomId);
    });
    co_await op;
}

// Deletes a message in one of two ways: a reaction's row is removed entirely, any other row stays
// as an emptied tombstone. The row that stays is what lets upsertUnlessDeleted refuse later
// copies.
QCoro::Task<> AppDatabase::upsertMessagesTombstone(QString roomId, qint64 seq) {
    auto op = call<void>(messagesChanged | roomsChanged, [=](SqliteConnection& db) {
        std::optional<QString> content;
        {
            auto s = db.prepare(R"(SELECT "content_json" FROM "messages" WHERE "room_id" = ? AND "seq" = ?)");
            s->bind(1, roomId);
            s->bind(2, seq);
            if (s->step())
                content = s->optionalText(0);
        }
        // Empty both when no row exists and when its content is NULL, as for a message already
        // deleted; either case goes on to the UPDATE below.
        if (content) {
            const QByteArray text = content->toUtf8();
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
            // Thrown before any write, so a row with unreadable content is left exactly as it was.
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                throw FormatError(QStringLiteral("stored message content is not a JSON object"));
            // Judged on the text, as the unread count judges it.
            if (isReactionContentText(text)) {
                // The gap the row leaves must not pull the watermark below it: a later catch-up
                // would fetch the removed reaction again, as a deleted message.
                const qint64 watermark = watermarkOf(db, roomId);
                // The watermark has to be computed before the DELETE. With seen 5 and 6, 7, 8
                // stored, removing 7 would drop it from 8 to 6, so 8 is recorded first. If it lies
                // below seq, the removed row was not part of the unbroken run and nothing is lost.
                if (watermark >= seq)
                    raiseSeen(db, roomId, watermark);
                db.run(R"(DELETE FROM "messages" WHERE "room_id" = ? AND "seq" = ?)", roomId, seq);
                return;
            }
        }
        // Updates only, so a seq that was never stored gets no tombstone. Repeating the call on a
        // deleted row changes nothing.
        auto s = db.prepare(
            R"(UPDATE "messages" SET "content_json" = NULL, "deleted" = 1 WHERE "room_id" = ? AND "seq" = ?)");
        s->bind(1, roomId);
        s->bind(2, seq);
        s->run();
    });
    co_await op;
}

// Returns up to 50 messages, newest first, leaving out deleted ones. The bound is exclusive:
// passing the lowest seq of one page, say 120, continues with 119 and below.
QCoro::Task<QList<Message>> AppDatabase::latestMessages(QString roomId, std::optional<qint64> beforeSeq) {
    auto op = call<QList<Message>>(0, [=](SqliteConnection& db) {
        static const std::string all = select(
            schema::messages(), R"(WHERE "room_id" = ? AND "deleted" = 0 ORDER BY "seq" DESC LIMIT 50)");
        static const std::string before =
            select(schema::messages(),
                   R"(WHERE "room_id" = ? AND "deleted" = 0 AND "seq" < ? ORDER BY "seq" DESC LIMIT 50)");
        auto s = db.prepare(beforeSeq ? before : all);
        s->bind(1, roomId);
        // Only the text chosen for a given beforeSeq has a second parameter, so the choice above
        // and this bind must agree.
        if (beforeSeq)
            s->bind(2, *beforeSeq);
        return readRows(s, schema::messages(), 50);
    });
    co_return co_await op;
}

// Unlike latestMessages this is oldest first, has no limit and includes deleted rows.
QCoro::Task<QList<Message>> AppDatabase::roomMessages(QString roomId) {
    auto op = call<QList<Message>>(0, [=](SqliteConnection& db) {
        static const std::string sql =
            select(schema::messages(), R"(WHERE "room_id" = ? ORDER BY "seq" ASC)");
        auto s = db.prepare(sql);
        s->bind(1, roomId);
        return readRows(s, schema::messages());
    });
    co_return co_await op;
}

// Holds all messages in memory at once; forEachMessage walks the same rows in the same order one
// by one.
QCoro::Task<QList<Message>> AppDatabase::allMessages() {
    auto op = call<QList<Message>>(0, [](SqliteConnection& db) {
        static const std::string sql = select(schema::messages(), R"(ORDER BY "room_id" ASC, "seq" ASC)");
        auto s = db.prepare(sql);
        return readRows(s, schema::messages());
    });
    co_return co_await op;
}

// A deleted message is returned too, with its deleted flag set, so a result does not mean there is
// content.
QCoro::Task<std::optional<Message>> AppDatabase::messageAt(QString roomId, qint64 seq) {
    auto op = call<std::optional<Message>>(0, [=](SqliteConnection& db) {
        static const std::string sql = select(schema::messages(), R"(WHERE "room_id" = ? AND "seq" = ?)");
        auto s = db.prepare(sql);
        s->bind(1, roomId);
        s->bind(2, seq);
        return readOne(s, schema::messages());
    });
    co_return co_await op;
}

// True for deleted messages as well, since it asks only whether the seq is occupied.
QCoro::Task<bool> AppDatabase::hasMessage(QString roomId, qint64 seq) {
    auto op = call<bool>(0, [=](SqliteConnection& db) {
        auto s = db.prepare(R"(SELECT "seq" FROM "messages" WHERE "room_id" = ? AND "seq" = ? LIMIT 1)");
        s->bind(1, roomId);
        s->bind(2, seq);
        return s->step();
    });
    co_return co_await op;
}

// Both ends are included and deleted rows count, so a seq absent from the set has no row at all.
// If first is above last, the set is empty.
QCoro::Task<QSet<qint64>> AppDatabase::storedSeqsBetween(QString roomId, qint64 first, qint64 last) {
    auto op = call<QSet<qint64>>(0, [=](SqliteConnection& db) {
        auto s = db.prepare(R"(SELECT "seq" FROM "messages" WHERE "room_id" = ? AND "seq" BETWEEN ? AND ?)");
        s->bind(1, roomId);
        s->bind(2, first);
        s->bind(3, last);
        QSet<qint64> seqs;
        while (s->step())
            seqs.insert(s->integer(0));
        return seqs;
    });
    co_return co_await op;
}

QCoro::Task<std::optional<qint64>> AppDatabase::maxSeq(QString roomId) {
    auto op = call<std::optional<qint64>>(0, [=](SqliteConnection& db) {
        auto s = db.prepare(R"(SELECT MAX("seq") FROM "messages" WHERE "room_id" = ?)");
        s->bind(1, roomId);
        // MAX without GROUP BY gives one row even for an empty room, holding NULL, which becomes
        // none.
        return s->step() ? s->optionalInteger(0) : std::nullopt;
    });
    co_return co_await op;
}

// A CASE without ELSE yields NULL for malformed or missing content, so such rows drop out.
// json_type is NULL only when the member is absent; a member holding JSON null still counts as
// present, as it does for firstMember in isGroupHandshake. Both versions of the test must change
// together.
std::optional<qint64> db_sql::lastHandshakeSeqOf(SqliteConnection& db, const QString& roomId) {
    // isGroupHandshake in SQL. CASE keeps malformed texts away from json_extract.
    auto s = db.prepare(R"(SELECT MAX("seq") FROM "messages" WHERE "room_id" = ? AND )"
                        R"(CASE WHEN json_valid("content_json") THEN )"
                        R"(json_extract("content_json", '$.v') = 2 AND )"
                        R"(json_extract("content_json", '$.alg') = 'mls10' AND )"
                        R"(json_extract("content_json", '$.payload.type') = 'mls_handshake' AND )"
                        R"(json_type("content_json", '$.payload._sender_device') IS NULL AND )"
                        R"(json_type("content_json", '$.payload.ct') IS NULL END)");
    s->bind(1, roomId);
    return s->step() ? s->optionalInteger(0) : std::nullopt;
}

QCoro::Task<std::optional<qint64>> AppDatabase::lastHandshakeSeq(QString roomId) {
    auto op =
        call<std::optional<qint64>>(0, [=](SqliteConnection& db) { return lastHandshakeSeqOf(db, roomId); });
    co_return co_await op;
}

// The same test as in lastHandshakeSeqOf for content already parsed. A missing or non-object
// payload is refused before its members are looked up.
bool AppDatabase::isGroupHandshake(const OrderedJsonObject& storedContent) {
    const OrderedJsonValue* version = storedContent.firstMember("v");
    const OrderedJsonValue* alg = storedContent.firstMember("alg");
    const OrderedJsonValue* payloadValue = storedContent.firstMember("payload");
    const OrderedJsonObject* payload = payloadValue ? payloadValue->object() : nullptr;
    if (!version || version->integer() != 2 || !alg || alg->string() != QLatin1String("mls10") || !payload)
        return false;
    const OrderedJsonValue* type = payload->firstMember("type");
    // The library names the sender of every application message; a wire payload keeps its "ct".
    return type && type->string() == QLatin1String("mls_handshake") &&
           !payload->firstMember("_sender_device") && !payload->firstMember("ct");
}

// Counts upward from the recorded mark without storing the result, so calling it changes nothing.
QCoro::Task<qint64> AppDatabase::contiguousThroughSeq(QString roomId) {
    auto op = call<qint64>(0, [=](SqliteConnection& db) { return watermarkOf(db, roomId); });
    co_return co_await op;
}

QCoro::Task<> AppDatabase::raiseSeenThroughSeq(QString roomId, qint64 seq) {
    auto op = call<void>(roomsChanged, [=](SqliteConnection& db) { raiseSeen(db, roomId, seq); });
    co_await op;
}

// Counts all rooms together, deleted messages included.
QCoro::Task<qint64> AppDatabase::messageCount() {
    auto op = call<qint64>(0, [](SqliteConnection& db) {
        auto s = db.prepare(R"(SELECT COUNT(*) FROM "messages")");
        return s->step() ? s->integer(0) : qint64(0);
    });
    co_return co_await op;
}

// A plain insert, not an upsert, so queuing does not overwrite an entry that is already there.
QCoro::Task<> AppDatabase::addPending(PendingMessagesCompanion pending) {
    auto op = call<void>(pendingChanged, [pending = std::move(pending)](SqliteConnection& db) {
        cs::insert(db, schema::pendingMessages(), pending);
    });
    co_await op;
}

QCoro::Task<std::optional<PendingMessage>> AppDatabase::getPending(QString clientMsgId) {
    auto op = call<std::optional<PendingMessage>>(0, [=](SqliteConnection& db) {
        static const std::string sql = select(schema::pendingMessages(), R"(WHERE "client_msg_id" = ?)");
        auto s = db.prepare(sql);
        s->bind(1, clientMsgId);
        return readOne(s, schema::pendingMessages());
    });
    co_return co_await op;
}

QCoro::Task<> AppDatabase::removePending(QString clientMsgId) {
    auto op = call<void>(pendingChanged, [=](SqliteConnection& db) {
        db.run(R"(DELETE FROM "pending_messages" WHERE "client_msg_id" = ?)", clientMsgId);
    });
    co_await op;
}

QCoro::Task<QList<PendingMessage>> AppDatabase::allPending() {
    auto op = call<QList<PendingMessage>>(0, [](SqliteConnection& db) {
        // Rows of the same second keep the order in which they were queued.
        static const std::string sql =
            select(schema::pendingMessages(), R"(ORDER BY "created_at" ASC, rowid ASC)");
        auto s = db.prepare(sql);
        return readRows(s, schema::pendingMessages());
    });
    co_return co_await op;
}

QCoro::Task<qint64> AppDatabase::visibleUnreadCountOf(QString userId, QString roomId) {
    auto op = call<qint64>(0, [=](SqliteConnection& db) {
        // The text here uses only ?2; the user bound as ?1 and the aliases m and r serve the
        // appended condition. Renumbering or renaming them breaks it.
        static const std::string sql =
            std::string(R"(SELECT COUNT(*) FROM "messages" AS m JOIN "rooms" AS r )"
                        R"(ON r."id" = m."room_id" WHERE m."room_id" = ?2 AND )") +
            visibleUnreadCondition;
        auto s = db.prepare(sql);
        s->bind(1, userId);
        s->bind(2, roomId);
        return s->step() ? s->integer(0) : qint64(0);
    });
    co_return co_await op;
}

} // namespace zeltavo
