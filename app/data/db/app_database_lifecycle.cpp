/*
 * Removes or freezes stored data on three scales: all of a room, only the working state of a room
 * whose membership ended, or every table. Each operation runs in one transaction, so a failure
 * leaves the data as it was, and the full deletions take the rooms table last.
 */
#include "data/db/app_database.h"

#include "data/db/app_database_sql.h"

namespace zeltavo {

namespace {

// Nine low bits, 511, one for each table that wipeAll empties. A tenth table needs a wider mask
// and its own DELETE there.
constexpr TableSet everyTable = (1u << 9) - 1;

// A table name cannot be a bound parameter, so each table gets its own statement under its own
// key; only the room id is bound.
void deleteByRoom(SqliteConnection& db, const TableInfo& table, const QString& roomId) {
    // One statement per table, built once from the schema's own names.
    auto s = db.prepareKeyed(0xD000 + quint64(table.id()), [&] {
        return "DELETE FROM " + quoted(table.name()) + R"( WHERE "room_id" = ?)";
    });
    s->bind(1, roomId);
    s->run();
}

} // namespace

QCoro::Task<> AppDatabase::deleteRoomData(QString roomId) {
    // Key pins are neither deleted here nor reported as changed, so they outlive the room.
    auto op = call<void>(everyTable & ~tableBit(TableId::KeyPins), [=](SqliteConnection& db) {
        db.transaction([&] {
            // The casts give the list one element type, as the table objects differ in type. Rooms
            // is handled apart because its column is "id", not "room_id".
            for (const TableInfo* table : {static_cast<const TableInfo*>(&schema::pendingMessages()),
                                           static_cast<const TableInfo*>(&schema::messages()),
                                           static_cast<const TableInfo*>(&schema::members()),
                                           static_cast<const TableInfo*>(&schema::myInvites()),
                                           static_cast<const TableInfo*>(&schema::pendingJoins()),
                                           static_cast<const TableInfo*>(&schema::unverifiedLeaves()),
                                           static_cast<const TableInfo*>(&schema::stagedOps())})
                deleteByRoom(db, *table, roomId);
            db.run(R"(DELETE FROM "rooms" WHERE "id" = ?)", roomId);
        });
    });
    co_await op;
}

// Messages, members and invites stay readable; only pending joins, staged operations and
// unverified leaves go, together with setting the ended flag.
QCoro::Task<> AppDatabase::sealRoom(QString roomId) {
    const TableSet changed =
        tables(TableId::PendingJoins, TableId::StagedOps, TableId::UnverifiedLeaves, TableId::Rooms);
    auto op = call<void>(changed, [=](SqliteConnection& db) {
        db.transaction([&] {
            deleteByRoom(db, schema::pendingJoins(), roomId);
            deleteByRoom(db, schema::stagedOps(), roomId);
            deleteByRoom(db, schema::unverifiedLeaves(), roomId);
            db.run(R"(UPDATE "rooms" SET "membership_ended" = 1 WHERE "id" = ?)", roomId);
        });
    });
    co_await op;
}

QCoro::Task<> AppDatabase::wipeAll() {
    auto op = call<void>(everyTable, [](SqliteConnection& db) {
        db.transaction([&] {
            // Rows go but the tables remain, so the database can be used again without creating
            // the schema.
            for (const char* sql :
                 {R"(DELETE FROM "pending_messages")", R"(DELETE FROM "messages")",
                  R"(DELETE FROM "members")", R"(DELETE FROM "my_invites")", R"(DELETE FROM "pending_joins")",
                  R"(DELETE FROM "key_pins")", R"(DELETE FROM "unverified_leaves")",
                  R"(DELETE FROM "staged_ops")", R"(DELETE FROM "rooms")"})
                db.exec(sql);
        });
    });
    co_await op;
}

} // namespace zeltavo
