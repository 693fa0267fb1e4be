#include "data/db/app_database.h"

#include "data/db/app_database_sql.h"

namespace zeltavo {

using namespace db_sql;

std::shared_ptr<RoomsWatch> AppDatabase::watchRooms() {
    return RoomsWatch::create(_channel, tableBit(TableId::Rooms), [](SqliteConnection& db) {
        static const std::string sql = select(
            schema::rooms(), R"(ORDER BY "last_activity_at" IS NULL, "last_activity_at" DESC, "name" ASC)");
        auto s = db.prepare(sql);
        return readRows(s, schema::rooms());
    });
}

std::shared_ptr<RoomWatch> AppDatabase::watchRoom(QString roomId) {
    return RoomWatch::create(_channel, tableBit(TableId::Rooms), [roomId](SqliteConnection& db) {
        static const std::string sql = select(schema::rooms(), R"(WHERE "id" = ?)");
        auto s = db.prepare(sql);
        s->bind(1, roomId);
        return readOne(s, schema::rooms());
    });
}

std::shared_ptr<MembersWatch> AppDatabase::watchMembers(QString roomId) {
    return MembersWatch::create(_channel, tableBit(TableId::Members), [roomId](SqliteConnection& db) {
        // Key order, so that equal rosters compare equal.
        static const std::string sql = select(schema::members(), R"(WHERE "room_id" = ? ORDER BY "user_id")");
        auto s = db.prepare(sql);
        s->bind(1, roomId);
        return readRows(s, schema::members());
    });
}

std::shared_ptr<MessagesWatch> AppDatabase::watchMessages(QString roomId) {
    return MessagesWatch::create(_channel, tableBit(TableId::Messages), [roomId](SqliteConnection& db) {
        static const std::string sql =
            select(schema::messages(), R"(WHERE "room_id" = ? ORDER BY "seq" DESC LIMIT 300)");
        auto s = db.prepare(sql);
        s->bind(1, roomId);
        return readRows(s, schema::messages(), 300);
    });
}

std::shared_ptr<PendingWatch> AppDatabase::watchPending(QString roomId) {
    return PendingWatch::create(_channel, tableBit(TableId::PendingMessages), [roomId](SqliteConnection& db) {
        static const std::string sql =
            select(schema::pendingMessages(), R"(WHERE "room_id" = ? ORDER BY "created_at" ASC, rowid ASC)");
        auto s = db.prepare(sql);
        s->bind(1, roomId);
        return readRows(s, schema::pendingMessages());
    });
}

std::shared_ptr<MyInvitesWatch> AppDatabase::watchMyInvites(QString roomId) {
    auto cipher = _cipher;
    return MyInvitesWatch::create(
        _channel, tableBit(TableId::MyInvites),
        [roomId](SqliteConnection& db) {
            static const std::string sql =
                select(schema::myInvites(), R"(WHERE "room_id" = ? ORDER BY "created_at" DESC, rowid DESC)");
            auto s = db.prepare(sql);
            s->bind(1, roomId);
            return readRows(s, schema::myInvites());
        },
        [cipher](QList<MyInvite> rows) { return openInvites(cipher, std::move(rows)); });
}

std::shared_ptr<PendingJoinsWatch> AppDatabase::watchPendingJoins() {
    return PendingJoinsWatch::create(_channel, tableBit(TableId::PendingJoins), [](SqliteConnection& db) {
        static const std::string sql =
            select(schema::pendingJoins(), R"(ORDER BY "created_at" DESC, rowid DESC)");
        auto s = db.prepare(sql);
        return readRows(s, schema::pendingJoins());
    });
}

std::shared_ptr<UnverifiedLeavesWatch> AppDatabase::watchUnverifiedLeaves(QString roomId) {
    return UnverifiedLeavesWatch::create(
        _channel, tableBit(TableId::UnverifiedLeaves), [roomId](SqliteConnection& db) {
            static const std::string sql =
                select(schema::unverifiedLeaves(), R"(WHERE "room_id" = ? ORDER BY "device_id")");
            auto s = db.prepare(sql);
            s->bind(1, roomId);
            return readRows(s, schema::unverifiedLeaves());
        });
}

std::shared_ptr<FlagWatch> AppDatabase::watchLeafPinMismatch(QString roomId) {
    return FlagWatch::create(
        _channel, tables(TableId::UnverifiedLeaves, TableId::KeyPins), [roomId](SqliteConnection& db) {
            auto s = db.prepare(R"(SELECT 1 FROM "unverified_leaves" AS u INNER JOIN "key_pins" AS k )"
                                R"(ON k."device_id" = u."device_id" WHERE u."room_id" = ? )"
                                R"(AND k."mismatched_at" IS NOT NULL LIMIT 1)");
            s->bind(1, roomId);
            return s->step();
        });
}

std::shared_ptr<UnreadCountsWatch> AppDatabase::watchVisibleUnreadCounts(QString userId) {
    return UnreadCountsWatch::create(
        _channel, tables(TableId::Messages, TableId::Rooms), [userId](SqliteConnection& db) {
            // Rooms outside, so that each room reads only its messages above its read marker
            // through the key (CROSS JOIN fixes the join order in SQLite; the result is the same).
            static const std::string sql =
                std::string(R"(SELECT m."room_id", COUNT(*) FROM "rooms" AS r CROSS JOIN )"
                            R"("messages" AS m ON m."room_id" = r."id" WHERE )") +
                visibleUnreadCondition + R"( GROUP BY m."room_id")";
            auto s = db.prepare(sql);
            s->bind(1, userId);
            QMap<QString, qint64> counts;
            while (s->step())
                counts.insert(s->text(0), s->integer(1));
            return counts;
        });
}

} // namespace zeltavo
