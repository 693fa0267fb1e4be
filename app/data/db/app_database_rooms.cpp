/*
 * Keeps the list of rooms and their members: profile data, cards, pins, aliases and read markers.
 * Most methods are a single UPDATE whose WHERE or MAX carries the rule, so a late or repeated call
 * does no harm and an unknown room simply matches no row. Values from outside and values the user
 * set locally share a row, and the upserts are arranged so that the former do not overwrite the
 * latter. Where the affected room is known and the change is frequent, callTouching also names it.
 */
#include "data/db/app_database.h"

#include "data/db/app_database_sql.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zeltavo {

using namespace db_sql;
namespace cs = companion_sql;

namespace {

constexpr TableSet roomsChanged = tableBit(TableId::Rooms);
constexpr TableSet membersChanged = tableBit(TableId::Members);

// The columns an upsert may change on a known room: never the read marker or the local alias.
constexpr unsigned roomUpsertUpdatable = [] {
    using C = RoomsCompanion;
    // A column added here is overwritten by each later upsert that carries it, so anything kept
    // only on this device must stay out.
    return fieldMask<C>(&C::name, &C::avatarUrl, &C::lastSeq, &C::lastMessagePreview, &C::lastActivityAt,
                        &C::encryptionMode, &C::membershipEnded, &C::pinnedSeq, &C::pinnedMessageJson);
}();

// Passed to cs::update by setMemberMuted beside the condition it stands for.
enum MemberWhere : unsigned { MemberByKey = 1 };

// Turns a, b into ["a","b"], which SQLite's json_each unfolds into rows. The SQL text thus stays
// the same for any number of ids.
QByteArray jsonArrayOf(const QStringList& values) {
    return QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact);
}

} // namespace

QCoro::Task<> AppDatabase::upsertRoom(RoomsCompanion room) {
    auto op = call<void>(roomsChanged, [room = std::move(room)](SqliteConnection& db) {
        cs::upsert(db, schema::rooms(), room, roomUpsertUpdatable);
    });
    co_await op;
}

QCoro::Task<QList<Room>> AppDatabase::allRooms() {
    auto op = call<QList<Room>>(0, [](SqliteConnection& db) {
        static const std::string sql = select(schema::rooms());
        auto s = db.prepare(sql);
        return readRows(s, schema::rooms());
    });
    co_return co_await op;
}

// Reads just the id and the ended flag, sparing the previews and pinned texts that allRooms loads.
QCoro::Task<QList<RoomPresence>> AppDatabase::roomPresences() {
    auto op = call<QList<RoomPresence>>(0, [](SqliteConnection& db) {
        auto s = db.prepare(R"(SELECT "id", "membership_ended" FROM "rooms")");
        QList<RoomPresence> rooms;
        while (s->step())
            rooms.append({s->text(0), s->integer(1) != 0});
        return rooms;
    });
    co_return co_await op;
}

// Both columns are always written: no avatarUrl clears the stored avatar. updateRoomName leaves
// the avatar alone.
QCoro::Task<> AppDatabase::updateRoomProfile(QString roomId, std::optional<QString> avatarUrl, QString name) {
    auto op = call<void>(roomsChanged, [=](SqliteConnection& db) {
        db.run(R"(UPDATE "rooms" SET "avatar_url" = ?, "name" = ? WHERE "id" = ?)", avatarUrl, name, roomId);
    });
    co_await op;
}

QCoro::Task<> AppDatabase::updateRoomName(QString roomId, QString name) {
    auto op = call<void>(roomsChanged, [=](SqliteConnection& db) {
        db.run(R"(UPDATE "rooms" SET "name" = ? WHERE "id" = ?)", name, roomId);
    });
    co_await op;
}

// None removes the alias, and an existing one is replaced without a check;
// setRoomLocalAliasIfUnset is the variant that keeps it.
QCoro::Task<> AppDatabase::setRoomLocalAlias(QString roomId, std::optional<QString> alias) {
    auto op = call<void>(roomsChanged, [=](SqliteConnection& db) {
        db.run(R"(UPDATE "rooms" SET "local_alias" = ? WHERE "id" = ?)", alias, roomId);
    });
    co_await op;
}

// Replaces the card outright, so a none in either argument clears that column rather than keeping
// the old value.
QCoro::Task<> AppDatabase::setRoomCard(QString roomId, std::optional<QString> preview,
                                       std::optional<qint64> activityAt) {
    auto op = callTouching<void>(roomsChanged, {roomId}, [=](SqliteConnection& db) {
        auto s = db.prepare(
            R"(UPDATE "rooms" SET "last_message_preview" = ?, "last_activity_at" = ? WHERE "id" = ?)");
        s->bind(1, preview);
        s->bind(2, activityAt);
        s->bind(3, roomId);
        s->run();
    });
    co_await op;
}

// Records a message as the room's latest and tells whether it did. False means the room is unknown
// or the message was already deleted.
QCoro::Task<bool> AppDatabase::bumpRoomActivity(QString roomId, qint64 seq, std::optional<QString> preview,
                                                std::optional<qint64> activityAt) {
    const qint64 at = activityAt.value_or(now());
    auto op = callTouching<bool>(roomsChanged, {roomId}, [=](SqliteConnection& db) {
        // Without the NOT EXISTS, a deletion that overtook this call would be followed by the
        // deleted text showing up as the preview. A message not stored yet does not block the
        // update.
        auto s = db.prepare(
            R"(UPDATE "rooms" SET "last_seq" = ?1, "last_message_preview" = ?2, "last_activity_at" = ?3 )"
            R"(WHERE "id" = ?4 AND NOT EXISTS (SELECT 1 FROM "messages" WHERE "room_id" = ?4 AND )"
            R"("seq" = ?1 AND "deleted" = 1))");
        s->bind(1, seq);
        s->bind(2, preview);
        s->bind(3, at);
        s->bind(4, roomId);
        s->run();
        // changes() reports on the latest write of the connection, so no other statement may come
        // between it and run().
        return db.changes() > 0;
    });
    co_return co_await op;
}

// Gives a room without activity a time to sort by; a time already set is kept even if it is older.
QCoro::Task<> AppDatabase::touchRoomActivityIfNull(QString roomId, qint64 time) {
    auto op = callTouching<void>(roomsChanged, {roomId}, [=](SqliteConnection& db) {
        auto s = db.prepare(
            R"(UPDATE "rooms" SET "last_activity_at" = ? WHERE "id" = ? AND "last_activity_at" IS NULL)");
        s->bind(1, time);
        s->bind(2, roomId);
        s->run();
    });
    co_await op;
}

QCoro::Task<> AppDatabase::setRoomPin(QString roomId, std::optional<qint64> pinnedSeq,
                                      std::optional<QString> messageJson) {
    // No pinned message, no pinned message text.
    const std::optional<QString> json = pinnedSeq ? messageJson : std::nullopt;
    auto op = call<void>(roomsChanged, [=](SqliteConnection& db) {
        auto s =
            db.prepare(R"(UPDATE "rooms" SET "pinned_seq" = ?, "pinned_message_json" = ? WHERE "id" = ?)");
        s->bind(1, pinnedSeq);
        s->bind(2, json);
        s->bind(3, roomId);
        s->run();
    });
    co_await op;
}

// Clears only the pin it was meant for: if the pin has moved from 12 to 15, clearing 12 matches
// nothing. Both columns go together, as in setRoomPin.
QCoro::Task<> AppDatabase::clearRoomPinIfSeq(QString roomId, qint64 seq) {
    auto op = call<void>(roomsChanged, [=](SqliteConnection& db) {
        auto s = db.prepare(R"(UPDATE "rooms" SET "pinned_seq" = NULL, "pinned_message_json" = NULL )"
                            R"(WHERE "id" = ? AND "pinned_seq" = ?)");
        s->bind(1, roomId);
        s->bind(2, seq);
        s->run();
    });
    co_await op;
}

QCoro::Task<> AppDatabase::upsertMember(MembersCompanion member) {
    auto op = call<void>(membersChanged, [member = std::move(member)](SqliteConnection& db) {
        cs::upsert(db, schema::members(), member);
        // A member without a user id cannot be matched to other rooms, and an alias supplied by
        // the caller takes precedence over an inherited one.
        if (!member.userId || member.localAlias)
            return;
        // A new row takes the alias this user gave the same person in another room.
        auto s =
            db.prepare(R"(UPDATE "members" SET "local_alias" = (SELECT "other"."local_alias" FROM "members" )"
                       R"(AS "other" WHERE "other"."user_id" = ?1 AND "other"."local_alias" IS NOT NULL )"
                       R"(LIMIT 1) WHERE "user_id" = ?1 AND "local_alias" IS NULL)");
        // ?1 serves the lookup and the outer condition alike. All of the user's rows without an
        // alias are filled, not only the new one; if no room has an alias, they stay NULL.
        s->bind(1, *member.userId);
        s->run();
    });
    co_await op;
}

// Deletes the room's members that are not in keep. With pruneOnly, only those it lists may go:
// from a, b, c, d with keep a, b and pruneOnly c, just c is deleted; without pruneOnly, c and d
// are.
QCoro::Task<> AppDatabase::removeMembersNotIn(QString roomId, QSet<QString> keep,
                                              std::optional<QStringList> pruneOnly) {
    // NOT IN an empty list is true for each row, so an empty keep would delete the whole room's
    // members. It is treated as no information instead. An empty pruneOnly allows no deletion,
    // unlike none, which sets no limit.
    if (keep.isEmpty() || (pruneOnly && pruneOnly->isEmpty()))
        co_return;
    const QByteArray keepJson = jsonArrayOf(QStringList(keep.begin(), keep.end()));
    const std::optional<QByteArray> pruneJson =
        pruneOnly ? std::optional<QByteArray>(jsonArrayOf(*pruneOnly)) : std::nullopt;
    auto op = call<void>(membersChanged, [=](SqliteConnection& db) {
        // The id lists travel as one JSON parameter each.
        if (pruneJson) {
            auto s = db.prepare(
                R"(DELETE FROM "members" WHERE "room_id" = ? AND "user_id" NOT IN )"
                R"((SELECT "value" FROM json_each(?)) AND "user_id" IN (SELECT "value" FROM json_each(?)))");
            s->bind(1, roomId);
            s->bindText(2, keepJson);
            s->bindText(3, *pruneJson);
            s->run();
        } else {
            auto s = db.prepare(
                R"(DELETE FROM "members" WHERE "room_id" = ? AND "user_id" NOT IN (SELECT "value" FROM json_each(?)))");
            s->bind(1, roomId);
            s->bindText(2, keepJson);
            s->run();
        }
    });
    co_await op;
}

QCoro::Task<> AppDatabase::removeMember(QString roomId, QString userId) {
    auto op = call<void>(membersChanged, [=](SqliteConnection& db) {
        db.run(R"(DELETE FROM "members" WHERE "room_id" = ? AND "user_id" = ?)", roomId, userId);
    });
    co_await op;
}

QCoro::Task<> AppDatabase::setMemberMuted(QString roomId, QString userId, bool muted) {
    auto op = call<void>(membersChanged, [=](SqliteConnection& db) {
        // Only the field set on the companion is written, so the member's alias and read marker
        // are untouched.
        MembersCompanion change;
        change.muted = muted;
        cs::update(db, schema::members(), change, MemberByKey, R"("room_id" = ? AND "user_id" = ?)", roomId,
                   userId);
    });
    co_await op;
}

// Applies to the person in all rooms, as the condition names no room; none removes the alias
// everywhere.
QCoro::Task<> AppDatabase::setMemberLocalAlias(QString userId, std::optional<QString> alias) {
    auto op = call<void>(membersChanged, [=](SqliteConnection& db) {
        db.run(R"(UPDATE "members" SET "local_alias" = ? WHERE "user_id" = ?)", alias, userId);
    });
    co_await op;
}

QCoro::Task<QList<Member>> AppDatabase::allMembers() {
    auto op = call<QList<Member>>(0, [](SqliteConnection& db) {
        static const std::string sql = select(schema::members());
        auto s = db.prepare(sql);
        return readRows(s, schema::members());
    });
    co_return co_await op;
}

QCoro::Task<QHash<QString, QSet<QString>>> AppDatabase::memberIdsByRoom() {
    auto op = call<QHash<QString, QSet<QString>>>(0, [](SqliteConnection& db) {
        // The ORDER BY is needed for the grouping below, which compares each room id with the
        // previous one only.
        auto s = db.prepare(R"(SELECT "room_id", "user_id" FROM "members" ORDER BY "room_id")");
        QHash<QString, QSet<QString>> byRoom;
        QSet<QString>* ids = nullptr;
        QString roomId;
        while (s->step()) {
            // A room's rows come together: its id is kept once.
            QString room = s->text(0);
            // ids points into byRoom, which may move its values when it grows. It grows only here,
            // where the pointer is taken anew, so no stale pointer is used.
            if (!ids || room != roomId) {
                roomId = std::move(room);
                ids = &byRoom[roomId];
            }
            ids->insert(s->text(1));
        }
        return byRoom;
    });
    co_return co_await op;
}

// A marker arriving late cannot move the position back: stored 50 with seq 42 stays 50.
// raiseMyLastReadSeqs applies the same rule to many rooms.
QCoro::Task<> AppDatabase::setMyLastReadSeq(QString roomId, qint64 seq) {
    auto op = callTouching<void>(roomsChanged, {roomId}, [=](SqliteConnection& db) {
        auto s = db.prepare(
            R"(UPDATE "rooms" SET "my_last_read_seq" = MAX("my_last_read_seq", ?) WHERE "id" = ?)");
        s->bind(1, seq);
        s->bind(2, roomId);
        s->run();
    });
    co_await op;
}

// The same rule for another member's position, kept per room and member. If the member has no row,
// nothing is stored.
QCoro::Task<> AppDatabase::setMemberReadSeq(QString roomId, QString userId, qint64 seq) {
    auto op = callTouching<void>(membersChanged, {roomId}, [=](SqliteConnection& db) {
        auto s = db.prepare(R"(UPDATE "members" SET "last_read_seq" = MAX("last_read_seq", ?) )"
                            R"(WHERE "room_id" = ? AND "user_id" = ?)");
        s->bind(1, seq);
        s->bind(2, roomId);
        s->bind(3, userId);
        s->run();
    });
    co_await op;
}

} // namespace zeltavo
