#include "data/db/schema_migrator.h"

#include "data/db/tables.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zeltavo {

namespace {

// The upgrade ladder: one step per version, each bringing a file from the version before to its
// own. Every step is written out as the SQL of that step, never built from today's table
// descriptors, so a column added later cannot change what an old step does; a later version
// gets a step of its own.
//
// The steps to 4, 5 and 6 make whole tables in their version-14 shape (rooms rebuilt,
// my_invites, pending_joins, key_pins, unverified_leaves, staged_ops). A file that started
// below those versions therefore already has the columns that the steps to 7 to 14 add to
// them, and those steps leave such tables alone. A step after 14 adds its columns to every
// file below it.
struct Start {
    int version; // the stored version the ladder started from

    bool roomsCameWhole() const { return version < 4; }
    bool invitesCameWhole() const { return version < 4; }
    bool joinsCameWhole() const { return version < 5; }
    bool pinsCameWhole() const { return version < 6; }
};

// The version-14 shapes.
constexpr const char* roomsV14Columns =
    R"(("id" TEXT NOT NULL, "name" TEXT NOT NULL, "avatar_url" TEXT NULL, )"
    R"("last_seq" INTEGER NOT NULL DEFAULT 0, "my_last_read_seq" INTEGER NOT NULL DEFAULT 0, )"
    R"("last_message_preview" TEXT NULL, "last_activity_at" INTEGER NULL, )"
    R"("encryption_mode" TEXT NOT NULL DEFAULT 'plain', )"
    R"("membership_ended" INTEGER NOT NULL DEFAULT 0 CHECK ("membership_ended" IN (0, 1)), )"
    R"("local_alias" TEXT NULL, "pinned_seq" INTEGER NULL, "pinned_message_json" TEXT NULL, )"
    R"(PRIMARY KEY ("id")))";

constexpr const char* createMyInvitesV14 =
    R"(CREATE TABLE IF NOT EXISTS "my_invites" ("id" TEXT NOT NULL, "room_id" TEXT NOT NULL, )"
    R"("code" TEXT NOT NULL, "max_uses" INTEGER NOT NULL, "use_count" INTEGER NOT NULL DEFAULT 0, )"
    R"("expires_at" INTEGER NOT NULL, "revoked" INTEGER NOT NULL DEFAULT 0 CHECK ("revoked" IN (0, 1)), )"
    R"("created_at" INTEGER NOT NULL, "quiz_question" TEXT NULL, "quiz_answer" TEXT NULL, )"
    R"("quiz_secret_key" TEXT NULL, "quiz_public_key" TEXT NULL, )"
    R"("quiz_locked" INTEGER NOT NULL DEFAULT 0 CHECK ("quiz_locked" IN (0, 1)), PRIMARY KEY ("id")))";

constexpr const char* createPendingJoinsV14 =
    R"(CREATE TABLE IF NOT EXISTS "pending_joins" ("request_id" TEXT NOT NULL, "room_id" TEXT NOT NULL, )"
    R"("kind" TEXT NOT NULL DEFAULT 'invite', "room_name" TEXT NULL, "created_at" INTEGER NOT NULL, )"
    R"("status" TEXT NOT NULL DEFAULT 'waiting', "invite_code" TEXT NULL, PRIMARY KEY ("request_id")))";

constexpr const char* createKeyPinsV14 =
    R"(CREATE TABLE IF NOT EXISTS "key_pins" ("device_id" TEXT NOT NULL, "user_id" TEXT NOT NULL, )"
    R"("public_key" TEXT NOT NULL, "first_seen_at" INTEGER NOT NULL, "mismatched_at" INTEGER NULL, )"
    R"("verified_at" INTEGER NULL, PRIMARY KEY ("device_id")))";

constexpr const char* createUnverifiedLeavesV14 =
    R"(CREATE TABLE IF NOT EXISTS "unverified_leaves" ("room_id" TEXT NOT NULL, "device_id" TEXT NOT NULL, )"
    R"("signature_key" TEXT NOT NULL, "observed_at" INTEGER NOT NULL, PRIMARY KEY ("room_id", "device_id")))";

constexpr const char* createStagedOpsV14 =
    R"(CREATE TABLE IF NOT EXISTS "staged_ops" ("room_id" TEXT NOT NULL, "request_id" TEXT NULL, )"
    R"("client_msg_id" TEXT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("room_id")))";

void toVersion2(SqliteConnection& db, Start) {
    db.exec(
        R"(ALTER TABLE "members" ADD COLUMN "muted" INTEGER NOT NULL DEFAULT 0 CHECK ("muted" IN (0, 1)))");
}

void toVersion3(SqliteConnection& db, Start) {
    db.exec(R"(ALTER TABLE "members" ADD COLUMN "avatar_url" TEXT NULL)");
    db.exec(R"(ALTER TABLE "members" ADD COLUMN "bio" TEXT NULL)");
}

void toVersion4(SqliteConnection& db, Start) {
    SchemaMigrator::rebuildRooms(db);
    db.exec(createMyInvitesV14);
}

void toVersion5(SqliteConnection& db, Start start) {
    if (!start.roomsCameWhole())
        db.exec(R"(ALTER TABLE "rooms" ADD COLUMN "encryption_mode" TEXT NOT NULL DEFAULT 'plain')");
    db.exec(createPendingJoinsV14);
}

void toVersion6(SqliteConnection& db, Start) {
    db.exec(createKeyPinsV14);
    db.exec(createUnverifiedLeavesV14);
    db.exec(createStagedOpsV14);
}

void toVersion7(SqliteConnection& db, Start start) {
    if (!start.pinsCameWhole())
        db.exec(R"(ALTER TABLE "key_pins" ADD COLUMN "verified_at" INTEGER NULL)");
}

void toVersion8(SqliteConnection& db, Start start) {
    if (start.invitesCameWhole())
        return;
    db.exec(R"(ALTER TABLE "my_invites" ADD COLUMN "quiz_question" TEXT NULL)");
    db.exec(R"(ALTER TABLE "my_invites" ADD COLUMN "quiz_answer" TEXT NULL)");
    db.exec(R"(ALTER TABLE "my_invites" ADD COLUMN "quiz_secret_key" TEXT NULL)");
    db.exec(R"(ALTER TABLE "my_invites" ADD COLUMN "quiz_public_key" TEXT NULL)");
    db.exec(R"(ALTER TABLE "my_invites" ADD COLUMN "quiz_locked" INTEGER NOT NULL DEFAULT 0 )"
            R"(CHECK ("quiz_locked" IN (0, 1)))");
}

void toVersion9(SqliteConnection& db, Start start) {
    if (start.joinsCameWhole())
        return;
    db.exec(R"(ALTER TABLE "pending_joins" ADD COLUMN "status" TEXT NOT NULL DEFAULT 'waiting')");
    db.exec(R"(ALTER TABLE "pending_joins" ADD COLUMN "invite_code" TEXT NULL)");
}

void toVersion10(SqliteConnection& db, Start) {
    db.exec(R"(ALTER TABLE "members" ADD COLUMN "room_nickname" TEXT NULL)");
}

void toVersion11(SqliteConnection& db, Start start) {
    if (!start.roomsCameWhole())
        db.exec(R"(ALTER TABLE "rooms" ADD COLUMN "avatar_url" TEXT NULL)");
    db.exec(R"(ALTER TABLE "members" ADD COLUMN "local_alias" TEXT NULL)");
    db.exec(R"(ALTER TABLE "members" ADD COLUMN "room_avatar_url" TEXT NULL)");
}

void toVersion12(SqliteConnection& db, Start start) {
    if (!start.roomsCameWhole())
        db.exec(R"(ALTER TABLE "rooms" ADD COLUMN "membership_ended" INTEGER NOT NULL DEFAULT 0 )"
                R"(CHECK ("membership_ended" IN (0, 1)))");
}

void toVersion13(SqliteConnection& db, Start start) {
    if (!start.roomsCameWhole())
        db.exec(R"(ALTER TABLE "rooms" ADD COLUMN "local_alias" TEXT NULL)");
}

void toVersion14(SqliteConnection& db, Start start) {
    if (start.roomsCameWhole())
        return;
    db.exec(R"(ALTER TABLE "rooms" ADD COLUMN "pinned_seq" INTEGER NULL)");
    db.exec(R"(ALTER TABLE "rooms" ADD COLUMN "pinned_message_json" TEXT NULL)");
}

// Every file below 15 lacks it, whole rooms tables included; the same for 16.
void toVersion15(SqliteConnection& db, Start) {
    db.exec(R"(ALTER TABLE "rooms" ADD COLUMN "seen_through_seq" INTEGER NOT NULL DEFAULT 0)");
}

void toVersion16(SqliteConnection& db, Start) {
    db.exec(R"(ALTER TABLE "rooms" ADD COLUMN "unsettled_commit_seq" INTEGER NULL)");
}

using Step = void (*)(SqliteConnection&, Start);

// steps[i] brings a file from version i + 1 to i + 2.
constexpr std::array<Step, 15> steps = {toVersion2,  toVersion3,  toVersion4,  toVersion5,  toVersion6,
                                        toVersion7,  toVersion8,  toVersion9,  toVersion10, toVersion11,
                                        toVersion12, toVersion13, toVersion14, toVersion15, toVersion16};
static_assert(steps.size() + 1 == std::size_t(schema::version), "one step for every version after the first");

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
        // Enforcement comes back whatever failed; the error goes on.
        if (foreignKeys)
            db.setForeignKeys(true);
        throw;
    }
    if (foreignKeys)
        db.setForeignKeys(true);
}

// A new file gets today's schema, straight from the table descriptors.
void SchemaMigrator::create(SqliteConnection& db) {
    for (const TableInfo* table : schema::allSchemaEntities())
        db.exec(table->createSql());
}

// From the stored version on; a version below 1 starts where 1 does, one above the current
// one runs no step.
void SchemaMigrator::upgrade(SqliteConnection& db, int from) {
    const Start start{from};
    for (int version = std::max(from, 1); version < schema::version; ++version)
        steps[std::size_t(version - 1)](db, start);
}

// Rooms of a file below version 4 into the version-14 shape, keeping the six columns of
// version 1; every other column takes its default.
void SchemaMigrator::rebuildRooms(SqliteConnection& db) {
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
        db.exec(std::string(R"(CREATE TABLE IF NOT EXISTS "tmp_for_copy_rooms" )") + roomsV14Columns);
        db.exec(R"(INSERT INTO "tmp_for_copy_rooms" ("id", "name", "last_seq", "my_last_read_seq", )"
                R"("last_message_preview", "last_activity_at") SELECT "id", "name", "last_seq", )"
                R"("my_last_read_seq", "last_message_preview", "last_activity_at" FROM "rooms")");
        db.exec(R"(DROP TABLE "rooms")");
        db.exec(R"(ALTER TABLE "tmp_for_copy_rooms" RENAME TO "rooms")");
        // The schema's own statements, taken from the file and run again as they were.
        for (const std::string& sql : dependents)
            db.exec(sql);
    });
}

} // namespace zeltavo
