#pragma once

#include "data/db/sqlite_connection.h"

namespace zeltavo {

// Brings a file to the current schema on PRAGMA user_version: creates a new file (0), runs
// the upgrade ladder one step per version for any other stored version, and leaves a file at
// the current version untouched.
class SchemaMigrator {
public:
    static void open(SqliteConnection& db);

    // The parts, for tests.
    static void create(SqliteConnection& db);
    static void upgrade(SqliteConnection& db, int from);
    static void rebuildRooms(SqliteConnection& db);
};

} // namespace zeltavo
