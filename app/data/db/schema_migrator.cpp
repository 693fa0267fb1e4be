#include "data/db/schema_migrator.h"

#include "data/db/tables.h"

#include <vector>

namespace zeltavo {

namespace {

void add(SqliteConnection& db, const TableInfo& table, std::initializer_list<const char*> columns) {
    for (const char* column : columns)
        db.exec(table.addColumnSql(column));
}

void createTable(SqliteConnection& db, const TableInfo& table) {
    db.exec(table.createSql());
}

} // namespace

void SchemaMigrator::open(SqliteConnection& db) {
    const int stored = db.userVersion();
    if (stored == schema::version)
        return;
    // The whole creation or ladder is one transaction: a failed upgrade leaves the file as it
    // was. Foreign-key enforcement can only change outside a transaction, so the rebuild's
    // switch-off happens here.
    const bool rebuilds = stored != 0 && stored < 4;
    const bool foreignKeys = rebuilds && db.foreignKeys();
    if (foreignKeys)
        db.setForeignKeys(false);
    try {
        db.transaction([&] {
            if (stored == 0)
                create(db);
            else
                upgrade(db, stored);
            db.setUserVersion(schema::version);
        });
    } catch (...) {
        if (foreignKeys)
            db.setForeignKeys(true);
        throw;
    }
    if (foreignKeys)
        db.setForeignKeys(true);
}

void SchemaMigrator::create(SqliteConnection& db) {
    for (const TableInfo* table : schema::allSchemaEntities())
        createTable(db, *table);
}

void SchemaMigrator::upgrade(SqliteConnection& db, int v) {
    const auto& rooms = schema::rooms();
    const auto& members = schema::members();
    const auto& invites = schema::myInvites();
    const auto& joins = schema::pendingJoins();
    const auto& pins = schema::keyPins();

    if (v < 2)
        add(db, members, {"muted"});
    if (v < 3)
        add(db, members, {"avatar_url", "bio"});
    if (v < 4) {
        rebuildRooms(db);
        createTable(db, invites);
    }
    if (v >= 4 && v < 5)
        add(db, rooms, {"encryption_mode"});
    if (v < 5)
        createTable(db, joins);
    if (v < 6) {
        createTable(db, pins);
        createTable(db, schema::unverifiedLeaves());
        createTable(db, schema::stagedOps());
    }
    if (v == 6)
        add(db, pins, {"verified_at"});
    if (v >= 4 && v < 8)
        add(db, invites,
            {"quiz_question", "quiz_answer", "quiz_secret_key", "quiz_public_key", "quiz_locked"});
    if (v >= 5 && v < 9)
        add(db, joins, {"status", "invite_code"});
    if (v < 10)
        add(db, members, {"room_nickname"});
    if (v >= 4 && v < 11)
        add(db, rooms, {"avatar_url"});
    if (v < 11)
        add(db, members, {"local_alias", "room_avatar_url"});
    if (v >= 4 && v < 12)
        add(db, rooms, {"membership_ended"});
    if (v >= 4 && v < 13)
        add(db, rooms, {"local_alias"});
    if (v >= 4 && v < 14)
        add(db, rooms, {"pinned_seq", "pinned_message_json"});
}

void SchemaMigrator::rebuildRooms(SqliteConnection& db) {
    const auto& rooms = schema::rooms();
    const auto copy = rooms.createAlias("tmp_for_copy_rooms");
    db.transaction([&] {
        std::vector<std::string> dependents;
        {
            auto s = db.prepare(
                "SELECT sql FROM sqlite_master WHERE tbl_name = ? AND type IN ('index', 'trigger', "
                "'view') AND sql IS NOT NULL");
            s->bind(1, QStringLiteral("rooms"));
            while (s->step())
                dependents.push_back(s->text(0).toStdString());
        }
        db.exec(copy.createSql());
        const std::string kept = R"("id", "name", "last_seq", "my_last_read_seq", "last_message_preview", )"
                                 R"("last_activity_at")";
        db.exec("INSERT INTO " + quoted(copy.name()) + " (" + kept + ") SELECT " + kept + " FROM " +
                quoted(rooms.name()));
        db.exec("DROP TABLE " + quoted(rooms.name()));
        db.exec("ALTER TABLE " + quoted(copy.name()) + " RENAME TO " + quoted(rooms.name()));
        // The schema's own statements, taken from the file and run again as they were.
        for (const std::string& sql : dependents)
            db.exec(sql);
    });
}

} // namespace zeltavo
