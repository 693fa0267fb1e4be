/*
 * Walks the whole message table row by row and merges local aliases and read markers into existing
 * rows without overwriting newer or user-set values. Each method hands one lambda to call or
 * callTouching and awaits it; the conditions sit in the SQL itself, so checking and writing are
 * one statement.
 */
#include "data/db/app_database.h"

#include "data/db/app_database_sql.h"

namespace zeltavo {

using namespace db_sql;

QCoro::Task<> AppDatabase::forEachMessage(std::function<void(const Message&)> visit) {
    auto op = call<void>(0, [visit = std::move(visit)](SqliteConnection& db) {
        static const std::string sql = select(schema::messages(), R"(ORDER BY "room_id" ASC, "seq" ASC)");
        auto s = db.prepare(sql);
        TextReuse reuse;
        // Rows are visited while the statement is still stepping, so the full table is never held
        // as a list; visit runs inside the database operation.
        while (s->step())
            visit(schema::messages().read(*s, 0, &reuse));
    });
    co_await op;
}

QCoro::Task<> AppDatabase::setRoomLocalAliasIfUnset(QString roomId, QString alias) {
    auto op = call<void>(tableBit(TableId::Rooms), [=](SqliteConnection& db) {
        db.run(R"(UPDATE "rooms" SET "local_alias" = ? WHERE "id" = ? AND "local_alias" IS NULL)", alias,
               roomId);
    });
    co_await op;
}

QCoro::Task<> AppDatabase::setMemberLocalAliasIfNoneSet(QString userId, QString alias) {
    // Either every alias-free row of the user gets the alias or, if one room already has one, none
    // does.
    auto op = call<void>(tableBit(TableId::Members), [=](SqliteConnection& db) {
        db.run(
            R"(UPDATE "members" SET "local_alias" = ?1 WHERE "user_id" = ?2 AND "local_alias" IS NULL )"
            R"(AND NOT EXISTS (SELECT 1 FROM "members" WHERE "user_id" = ?2 AND "local_alias" IS NOT NULL))",
            alias, userId);
    });
    co_await op;
}

QCoro::Task<> AppDatabase::raiseMyLastReadSeqs(QList<std::pair<QString, qint64>> markers) {
    if (markers.isEmpty())
        co_return;
    QSet<QString> rooms;
    for (const auto& marker : std::as_const(markers))
        rooms.insert(marker.first);
    auto op = callTouching<void>(tableBit(TableId::Rooms), rooms,
                                 [markers = std::move(markers)](SqliteConnection& db) {
                                     // A marker can only raise: stored 40 with marker 35 stays 40,
                                     // and a room listed twice ends at its highest.
                                     db.transaction([&] {
                                         for (const auto& [roomId, seq] : markers)
                                             db.run(R"(UPDATE "rooms" SET "my_last_read_seq" = )"
                                                    R"(MAX("my_last_read_seq", ?) WHERE "id" = ?)",
                                                    seq, roomId);
                                     });
                                 });
    co_await op;
}

} // namespace zeltavo
