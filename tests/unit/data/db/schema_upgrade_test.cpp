/*
 * Builds SQLite files as each earlier schema version would have left them, opens them through
 * AppDatabase and checks the result against a newly created file. The hand-written lists oldTables
 * and oldColumns feed both sides: writeFixture turns them into a file, and the data test takes its
 * expected values from them again. openAndClose runs the upgrade and closes the database before it
 * returns, so a plain SqliteConnection can then inspect the finished file. The last tests cover
 * stored versions outside the ladder and an upgrade that fails partway.
 */
#include "data/db/schema_migrator.h"
#include "db_test_support.h"
#include "platform/directories.h"

#include <QDir>
#include <QFile>

#include <map>
#include <set>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// The version loops stop one below this value, so raising it puts the previous version under test
// by itself. The tables and columns of that version must then be listed in oldTables and
// oldColumns.
constexpr int currentVersion = AppDatabase::schemaVersion;

// The schema as each earlier version had it, written from the ladder: the version that brought
// each table and column, and the column's definition. A file of version v holds what versions
// 1 to v brought, in that order.
struct OldTable {
    const char* name;
    int since;
    // A quoted column list, pasted as it stands between the parentheses of PRIMARY KEY.
    const char* primaryKey;
};
// Needs an entry for each table in AppDatabase::allSchemaEntities(), because the data test looks
// them up here by name to learn whether a file of some version had the table. writeFixture creates
// the tables in this order.
const OldTable oldTables[] = {
    {"rooms", 1, R"("id")"},
    {"members", 1, R"("room_id", "user_id")"},
    {"messages", 1, R"("room_id", "seq")"},
    {"pending_messages", 1, R"("client_msg_id")"},
    {"my_invites", 4, R"("id")"},
    {"pending_joins", 5, R"("request_id")"},
    {"key_pins", 6, R"("device_id")"},
    {"unverified_leaves", 6, R"("room_id", "device_id")"},
    {"staged_ops", 6, R"("room_id")"},
};

struct OldColumn {
    const char* table;
    const char* name;
    int since;
    const char* definition; // after the quoted name
    const char* sample;     // value stored in the fixture: text, or an integer when it parses
};
// Within one table, columns of the same version must stand in the order in which that version
// added them, since columnsAt keeps it. A sample that differs from the column's default shows
// more: last_seq holds 12 with a default of 0, so an upgrade that lost the value would be noticed.
// Flag samples must be 0 or 1, or the CHECK refuses the fixture row.
const OldColumn oldColumns[] = {
    {"rooms", "id", 1, "TEXT NOT NULL", "room-1"},
    {"rooms", "name", 1, "TEXT NOT NULL", "Room One"},
    {"rooms", "last_seq", 1, "INTEGER NOT NULL DEFAULT 0", "12"},
    {"rooms", "my_last_read_seq", 1, "INTEGER NOT NULL DEFAULT 0", "9"},
    {"rooms", "last_message_preview", 1, "TEXT NULL", "hello"},
    {"rooms", "last_activity_at", 1, "INTEGER NULL", "1700000100"},
    {"rooms", "encryption_mode", 5, "TEXT NOT NULL DEFAULT 'plain'", "mls10"},
    {"rooms", "avatar_url", 11, "TEXT NULL", "/a.png"},
    {"rooms", "membership_ended", 12, "INTEGER NOT NULL DEFAULT 0 CHECK (\"membership_ended\" IN (0, 1))",
     "1"},
    {"rooms", "local_alias", 13, "TEXT NULL", "mine"},
    {"rooms", "pinned_seq", 14, "INTEGER NULL", "3"},
    {"rooms", "pinned_message_json", 14, "TEXT NULL", "{}"},
    {"rooms", "seen_through_seq", 15, "INTEGER NOT NULL DEFAULT 0", "0"},
    {"rooms", "unsettled_commit_seq", 16, "INTEGER NULL", "7"},
    {"members", "room_id", 1, "TEXT NOT NULL", "room-1"},
    {"members", "user_id", 1, "TEXT NOT NULL", "u1"},
    {"members", "nickname", 1, "TEXT NOT NULL", "Ann"},
    {"members", "role", 1, "TEXT NOT NULL", "owner"},
    {"members", "last_read_seq", 1, "INTEGER NOT NULL DEFAULT 0", "5"},
    {"members", "muted", 2, "INTEGER NOT NULL DEFAULT 0 CHECK (\"muted\" IN (0, 1))", "1"},
    {"members", "avatar_url", 3, "TEXT NULL", "/m.png"},
    {"members", "bio", 3, "TEXT NULL", "bio"},
    {"members", "room_nickname", 10, "TEXT NULL", "Annie"},
    {"members", "local_alias", 11, "TEXT NULL", "A"},
    {"members", "room_avatar_url", 11, "TEXT NULL", "/r.png"},
    {"messages", "room_id", 1, "TEXT NOT NULL", "room-1"},
    {"messages", "seq", 1, "INTEGER NOT NULL", "12"},
    {"messages", "server_id", 1, "TEXT NOT NULL", "s12"},
    {"messages", "sender_id", 1, "TEXT NOT NULL", "u1"},
    {"messages", "client_msg_id", 1, "TEXT NOT NULL", "c12"},
    {"messages", "reply_to_seq", 1, "INTEGER NULL", "11"},
    {"messages", "content_json", 1, "TEXT NULL", R"({"v":1,"payload":{"type":"text"}})"},
    {"messages", "deleted", 1, "INTEGER NOT NULL DEFAULT 0 CHECK (\"deleted\" IN (0, 1))", "0"},
    {"messages", "inserted_at", 1, "INTEGER NOT NULL", "1700000000"},
    {"pending_messages", "client_msg_id", 1, "TEXT NOT NULL", "p1"},
    {"pending_messages", "room_id", 1, "TEXT NOT NULL", "room-1"},
    {"pending_messages", "content_json", 1, "TEXT NOT NULL", "{}"},
    {"pending_messages", "reply_to_seq", 1, "INTEGER NULL", "4"},
    {"pending_messages", "created_at", 1, "INTEGER NOT NULL", "1700000200"},
    {"my_invites", "id", 4, "TEXT NOT NULL", "inv-1"},
    {"my_invites", "room_id", 4, "TEXT NOT NULL", "room-1"},
    {"my_invites", "code", 4, "TEXT NOT NULL", "abcdefgh"},
    {"my_invites", "max_uses", 4, "INTEGER NOT NULL", "10"},
    {"my_invites", "use_count", 4, "INTEGER NOT NULL DEFAULT 0", "2"},
    {"my_invites", "expires_at", 4, "INTEGER NOT NULL", "1800000000"},
    {"my_invites", "revoked", 4, "INTEGER NOT NULL DEFAULT 0 CHECK (\"revoked\" IN (0, 1))", "1"},
    {"my_invites", "created_at", 4, "INTEGER NOT NULL", "1700000300"},
    {"my_invites", "quiz_question", 8, "TEXT NULL", "Which colour?"},
    {"my_invites", "quiz_answer", 8, "TEXT NULL", "teal"},
    {"my_invites", "quiz_secret_key", 8, "TEXT NULL", "c2VjcmV0"},
    {"my_invites", "quiz_public_key", 8, "TEXT NULL", "cHVibGlj"},
    {"my_invites", "quiz_locked", 8, "INTEGER NOT NULL DEFAULT 0 CHECK (\"quiz_locked\" IN (0, 1))", "1"},
    {"pending_joins", "request_id", 5, "TEXT NOT NULL", "jr-1"},
    {"pending_joins", "room_id", 5, "TEXT NOT NULL", "room-2"},
    {"pending_joins", "kind", 5, "TEXT NOT NULL DEFAULT 'invite'", "link"},
    {"pending_joins", "room_name", 5, "TEXT NULL", "Two"},
    {"pending_joins", "created_at", 5, "INTEGER NOT NULL", "1700000400"},
    {"pending_joins", "status", 9, "TEXT NOT NULL DEFAULT 'waiting'", "closed"},
    {"pending_joins", "invite_code", 9, "TEXT NULL", "zzzzzzzz"},
    {"key_pins", "device_id", 6, "TEXT NOT NULL", "d1"},
    {"key_pins", "user_id", 6, "TEXT NOT NULL", "u1"},
    {"key_pins", "public_key", 6, "TEXT NOT NULL", "pk"},
    {"key_pins", "first_seen_at", 6, "INTEGER NOT NULL", "1700000500"},
    {"key_pins", "mismatched_at", 6, "INTEGER NULL", "1700000600"},
    {"key_pins", "verified_at", 7, "INTEGER NULL", "1700000700"},
    {"unverified_leaves", "room_id", 6, "TEXT NOT NULL", "room-1"},
    {"unverified_leaves", "device_id", 6, "TEXT NOT NULL", "d2"},
    {"unverified_leaves", "signature_key", 6, "TEXT NOT NULL", "sk"},
    {"unverified_leaves", "observed_at", 6, "INTEGER NOT NULL", "1700000800"},
    {"staged_ops", "room_id", 6, "TEXT NOT NULL", "room-1"},
    {"staged_ops", "request_id", 6, "TEXT NULL", "jr-9"},
    {"staged_ops", "client_msg_id", 6, "TEXT NULL", "cm-9"},
    {"staged_ops", "created_at", 6, "INTEGER NOT NULL", "1700000900"},
};

// The text alone decides the type: "12" becomes the integer 12, "room-1" stays text. A sample for
// a TEXT column must therefore not parse as a number, since SQLite would store it as text and the
// later comparison with an integer would fail. The data test also sends column defaults through
// here once their quotes are removed.
SqlValue sampleValue(const char* sample) {
    bool isNumber = false;
    const qint64 n = QByteArray(sample).toLongLong(&isNumber);
    return isNumber ? SqlValue(n) : SqlValue(QString::fromUtf8(sample));
}

// Goes by the alternative the variant holds, so an integer reaches SQLite as an integer and not as
// its digits. A value that is neither integer nor text, such as std::monostate, is bound as NULL.
// The index starts at 1, as SQLite counts parameters.
void bindValue(SqliteStatement& s, int index, const SqlValue& v) {
    if (const auto* n = std::get_if<qint64>(&v))
        s.bind(index, *n);
    else if (const auto* t = std::get_if<QString>(&v))
        s.bind(index, *t);
    else
        s.bindNull(index);
}

// Gives the columns a table had at `version`, oldest first. For "members" at version 3 these are
// the five of version 1, then muted from version 2, then avatar_url and bio from version 3;
// room_nickname, from version 10, is left out. The pointers lead into the constant array
// oldColumns and stay valid for the whole run.
std::vector<const OldColumn*> columnsAt(const char* table, int version) {
    std::vector<const OldColumn*> out;
    for (const OldColumn& c : oldColumns)
        if (std::string_view(c.table) == table && c.since <= version)
            out.push_back(&c);
    // The sort must be stable: columns with the same `since` compare equal, and std::sort could
    // change their listed order.
    std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->since < b->since; });
    return out;
}

// Writes a file of `version` with one sample row in every table it has.
void writeFixture(const QString& path, int version) {
    // The path has to be new, because the CREATE TABLE statements below have no IF NOT EXISTS and
    // would fail on a file that already holds these tables.
    SqliteConnection db(path);
    for (const OldTable& t : oldTables) {
        if (t.since > version)
            continue;
        std::string create = std::string("CREATE TABLE \"") + t.name + "\" (";
        std::string names, marks;
        for (const OldColumn* c : columnsAt(t.name, version)) {
            // The comma after each definition is right even for the last column, as the PRIMARY
            // KEY clause follows it.
            create += std::string("\"") + c->name + "\" " + c->definition + ", ";
            // The separator goes in front of each name but the first, so two columns give "id",
            // "name" and the marks ?, ? with nothing left over at the end.
            names += (names.empty() ? "\"" : ", \"") + std::string(c->name) + "\"";
            marks += marks.empty() ? "?" : ", ?";
        }
        db.exec(create + "PRIMARY KEY (" + t.primaryKey + "))");
        auto insert =
            db.prepare(std::string("INSERT INTO \"") + t.name + "\" (" + names + ") VALUES (" + marks + ")");
        // columnsAt returns the same order for the same arguments, so the value bound at place i
        // belongs to the i-th name in the INSERT above.
        int i = 1;
        for (const OldColumn* c : columnsAt(t.name, version))
            bindValue(*insert, i++, sampleValue(c->sample));
        insert->run();
    }
    // A new SQLite file has user version 0, which would make the upgrade treat this one as a
    // creation that stopped. The stamp is what marks it as a file of the older version.
    db.setUserVersion(version);
}

struct ColumnShape {
    QString type;
    bool notNull;
    // The default as SQL text, so a text default keeps its quotes: 'plain' and not plain.
    QString defaultValue;
    // 0 for a column outside the primary key, otherwise its place in the key counted from 1. In
    // members, room_id has 1 and user_id has 2, so a key with its columns swapped is a difference.
    int pk;
    bool operator==(const ColumnShape&) const = default;
};
using TableShape = std::map<QString, ColumnShape>; // by column name: added columns come last

// Collects the table names first and ends that statement, then asks for the columns of one table
// after another. Tables foreign to the schema are included, so a leftover table makes two shapes
// unequal.
std::map<QString, TableShape> shapeOf(SqliteConnection& db) {
    std::map<QString, TableShape> shape;
    QStringList tables;
    {
        auto s = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        while (s->step())
            tables << s->text(0);
    }
    for (const QString& table : tables) {
        auto s = db.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
        s->bind(1, table);
        while (s->step())
            shape[table][s->text(0)] = {s->text(1), s->integer(2) != 0, s->text(3), int(s->integer(4))};
    }
    return shape;
}

// Lists tables, indexes and triggers as "type:name". The order by rowid follows the order of
// creation, so comparing whole lists also checks the order in which tables were made.
QStringList objectsOf(SqliteConnection& db) {
    QStringList out;
    auto s = db.prepare("SELECT type || ':' || name FROM sqlite_master ORDER BY rowid");
    while (s->step())
        out << s->text(0);
    return out;
}

// The stored CREATE TABLE text of every table.
std::map<QString, QString> tableSqlOf(SqliteConnection& db) {
    std::map<QString, QString> out;
    auto s = db.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table'");
    while (s->step())
        out[s->text(0)] = s->text(1);
    return out;
}

// A CREATE TABLE text as its head and its sorted column definitions and constraints: SQLite
// writes an added column into the stored text after the others, so only their order may differ
// from a new file's.
QStringList normalised(const QString& sql) {
    // The first parenthesis opens the column list and the last one closes it. For CREATE TABLE "t"
    // ("b" INT, "a" TEXT, PRIMARY KEY ("a")) the result is the head CREATE TABLE "t", then "a"
    // TEXT, "b" INT and PRIMARY KEY ("a").
    const qsizetype open = sql.indexOf(QLatin1Char('('));
    const qsizetype close = sql.lastIndexOf(QLatin1Char(')'));
    // Text without such a pair comes back whole as the only element, so it still compares equal to
    // the same text alone.
    if (open < 0 || close < open)
        return {sql};
    QStringList parts;
    QString part;
    int depth = 0;
    // Holds the quote character that opened the current quoted stretch; a null QChar means the
    // scan is outside quotes.
    QChar quote;
    for (const QChar c : sql.mid(open + 1, close - open - 1)) {
        // Inside quotes a comma or parenthesis is plain text. A doubled quote closes the stretch
        // and opens it again at once, which leaves the state right.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('(')) {
            // The depth keeps the commas of nested lists from splitting a part: IN (0, 1) and
            // PRIMARY KEY ("room_id", "user_id") each stay in one piece.
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
        } else if (c == QLatin1Char(',') && depth == 0) {
            parts << part.trimmed();
            part.clear();
            // Skips the append below, so the separating comma belongs to neither part.
            continue;
        }
        part += c;
    }
    // No comma follows the last part, so the loop has not stored it yet.
    parts << part.trimmed();
    parts.sort();
    // Added after the sort so that the head stays first, whatever the columns are called.
    parts.prepend(sql.left(open).trimmed());
    return parts;
}

// Gives each test a directory and a keychain of its own, so file names may repeat between tests
// but not within one.
class Upgrade : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
    // without a usable directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const QString& name) const { return dir.filePath(name); }

    // Opens the file through AppDatabase and waits until it has been brought up to date.
    void openAndClose(const QString& path, std::function<void(AppDatabase&)> check = {}) {
        auto db = AppDatabase::openFile(path, processTemporaryDirectory(), keychain);
        // The version read here is thrown away. The call is made to have a task to wait for.
        runTask(db->runRaw<void>(0, [](SqliteConnection& c) { c.userVersion(); }));
        if (check)
            check(*db);
        // Runs after a failed ASSERT inside `check` too, because that macro returns only from the
        // callback. Callers open the same file with a raw connection next and rely on the database
        // being closed.
        closeAndWait(db);
    }

    QTemporaryDir dir;
    // Shared by all openings within a test, so a secret sealed in one opening can be read in the
    // next.
    std::shared_ptr<MemorySecureStore> keychain = std::make_shared<MemorySecureStore>();
};

} // namespace

TEST_F(Upgrade, TheAppsFileLiesInTheDocumentsDirectory) {
    RootedDirectories directories(dir.filePath(QStringLiteral("root")));
    const QString expected = QDir(directories.documents()).filePath(QStringLiteral("zeltavo.sqlite"));
    EXPECT_EQ(AppDatabase::defaultPath(directories), expected);
    auto db = AppDatabase::open(directories, keychain);
    runTask(db->upsertRoom(roomNamed(QStringLiteral("r"))));
    closeAndWait(db);
    // A raw connection to a path without a file makes an empty one with version 0. The current
    // version can therefore be found here only if the database really wrote to the expected path.
    SqliteConnection file(expected);
    EXPECT_EQ(file.userVersion(), currentVersion);
}

TEST_F(Upgrade, ANewFileGetsTheNineTablesInOrderAndTheCurrentVersion) {
    openAndClose(file("new.sqlite"));
    SqliteConnection db(file("new.sqlite"));
    EXPECT_EQ(db.userVersion(), currentVersion);
    // Each table is followed by the index SQLite makes for its primary key. The replacement puts
    // the type in front of those names, turning sqlite_autoindex_rooms_1 into
    // index:sqlite_autoindex_rooms_1, the form objectsOf returns.
    EXPECT_EQ(
        objectsOf(db),
        (QStringList{"table:rooms", "sqlite_autoindex_rooms_1", "table:members", "sqlite_autoindex_members_1",
                     "table:messages", "sqlite_autoindex_messages_1", "table:pending_messages",
                     "sqlite_autoindex_pending_messages_1", "table:my_invites",
                     "sqlite_autoindex_my_invites_1", "table:pending_joins",
                     "sqlite_autoindex_pending_joins_1", "table:key_pins", "sqlite_autoindex_key_pins_1",
                     "table:unverified_leaves", "sqlite_autoindex_unverified_leaves_1", "table:staged_ops",
                     "sqlite_autoindex_staged_ops_1"})
            .replaceInStrings(QStringLiteral("sqlite_autoindex"), QStringLiteral("index:sqlite_autoindex")));
}

// Every earlier version, one by one: the upgraded file has the schema of a new file (columns
// compared by name, since added columns come last) and keeps every stored value; columns the
// file did not have take their defaults.
TEST_F(Upgrade, EveryOlderVersionReachesTheCurrentSchemaWithItsData) {
    openAndClose(file("fresh.sqlite"));
    std::map<QString, TableShape> fresh;
    {
        SqliteConnection db(file("fresh.sqlite"));
        fresh = shapeOf(db);
    }
    for (int version = 1; version < currentVersion; ++version) {
        SCOPED_TRACE(version);
        const QString path = file(QStringLiteral("v%1.sqlite").arg(version));
        writeFixture(path, version);
        openAndClose(path);

        SqliteConnection db(path);
        EXPECT_EQ(db.userVersion(), currentVersion);
        EXPECT_EQ(shapeOf(db), fresh);
        for (const TableInfo* table : AppDatabase::allSchemaEntities()) {
            const OldTable* old = nullptr;
            for (const OldTable& t : oldTables)
                if (table->name() == t.name)
                    old = &t;
            // The loop below reads result column i as columns()[i], so columnList() has to name
            // the columns in that same order.
            auto s = db.prepare("SELECT " + table->columnList() + " FROM " + zeltavo::quoted(table->name()));
            const bool hadTable = old->since <= version;
            // The fixture puts one row into each table it has, while a table made by the upgrade
            // starts empty. A row must thus be there exactly when the old file had the table.
            ASSERT_EQ(s->step(), hadTable) << table->name();
            if (!hadTable)
                continue;
            for (std::size_t i = 0; i < table->columns().size(); ++i) {
                const ColumnInfo& column = table->columns()[i];
                // NULL is expected until something better is known: the stored sample if the old
                // file had the column, else the default without its quotes. At version 1,
                // rooms.encryption_mode has neither sample nor row entry yet and must read plain,
                // from 'plain', while avatar_url has no default and stays NULL.
                SqlValue expected = std::monostate{};
                bool had = false;
                for (const OldColumn& c : oldColumns)
                    if (table->name() == c.table && std::string_view(column.name) == c.name &&
                        c.since <= version) {
                        expected = sampleValue(c.sample);
                        had = true;
                    }
                // Rooms below version 4 are rebuilt; every other new column takes its default.
                if (!had && column.defaultSql)
                    expected = sampleValue(QByteArray(column.defaultSql).replace('\'', "").constData());
                const std::string_view name(column.name);
                if (had && table->name() == "my_invites" &&
                    (name == "quiz_answer" || name == "quiz_secret_key")) {
                    // Secrets of an earlier build are sealed once the file is opened.
                    EXPECT_TRUE(s->text(int(i)).startsWith(QStringLiteral("zvenc1:"))) << column.name;
                    // The sealed text cannot be predicted, so only its prefix is checked here.
                    // That it opens to the old answer is checked for a version 8 file in
                    // UpgradedRowsReadThroughTheOperations. Below version 8 the two columns are
                    // new and take the normal comparison with NULL.
                    continue;
                }
                EXPECT_EQ(s->value(int(i)), expected) << table->name() << "." << column.name;
            }
            // One row went in, so a second would mean that the upgrade copied it twice.
            EXPECT_FALSE(s->step());
        }
        // Every flag column refuses anything but 0 and 1, added ones included.
        for (const auto& [table, column] : {std::pair{"rooms", "membership_ended"},
                                            {"members", "muted"},
                                            {"messages", "deleted"},
                                            {"my_invites", "revoked"},
                                            {"my_invites", "quiz_locked"}}) {
            // my_invites came with version 4, so in an older file it is empty after the upgrade.
            // The UPDATE would touch no row, the CHECK would not run and nothing would be thrown.
            if (table == std::string_view("my_invites") && version < 4)
                continue;
            EXPECT_THROW(db.exec(std::string("UPDATE \"") + table + "\" SET \"" + column + "\" = 2"),
                         ConstraintError)
                << table << "." << column;
        }
    }
}

// The stored SQL, not only what PRAGMA table_info shows: every default, check and key of an
// upgraded file is written exactly as a new file has it. A table that the ladder makes whole (one
// the file lacked, or rooms below version 4) matches a new file's text character for character.
TEST_F(Upgrade, EveryOlderVersionGetsTheSqlOfANewFile) {
    openAndClose(file("fresh.sqlite"));
    std::map<QString, QString> fresh;
    {
        SqliteConnection db(file("fresh.sqlite"));
        fresh = tableSqlOf(db);
    }
    // Stops early if the reference itself is incomplete, since the comparisons below would
    // otherwise measure against a wrong schema.
    ASSERT_EQ(fresh.size(), 9u);
    for (int version = 1; version < currentVersion; ++version) {
        SCOPED_TRACE(version);
        const QString path = file(QStringLiteral("sql%1.sqlite").arg(version));
        writeFixture(path, version);
        openAndClose(path);
        SqliteConnection db(path);
        const std::map<QString, QString> upgraded = tableSqlOf(db);
        ASSERT_EQ(upgraded.size(), fresh.size());
        for (const OldTable& t : oldTables) {
            const QString name = QString::fromUtf8(t.name);
            ASSERT_TRUE(upgraded.count(name)) << t.name;
            EXPECT_EQ(normalised(upgraded.at(name)), normalised(fresh.at(name))) << t.name;
            // For a version 5 file, key_pins (since 6) is created whole and must match exactly.
            // my_invites (since 4) was already there and got its quiz columns added, so for it
            // only the normalised form is compared.
            const bool madeWhole = t.since > version || (name == QLatin1String("rooms") && version < 4);
            if (madeWhole) {
                EXPECT_EQ(upgraded.at(name), fresh.at(name)) << t.name;
            }
        }
    }
}

TEST_F(Upgrade, UpgradedRowsReadThroughTheOperations) {
    writeFixture(file("v1.sqlite"), 1);
    openAndClose(file("v1.sqlite"), [](AppDatabase& db) {
        const QList<Room> rooms = runTask(db.allRooms());
        ASSERT_EQ(rooms.size(), 1);
        const Room& r = rooms[0];
        EXPECT_EQ(r.id, QStringLiteral("room-1"));
        EXPECT_EQ(r.name, QStringLiteral("Room One"));
        EXPECT_EQ(r.lastSeq, 12);
        EXPECT_EQ(r.myLastReadSeq, 9);
        EXPECT_EQ(r.lastMessagePreview, QStringLiteral("hello"));
        EXPECT_EQ(r.lastActivityAt, 1700000100);
        // The sample mls10 is not in this file, because the column came with version 5; what is
        // read is the default. In the same way muted, from version 2, reads false below although
        // its sample is 1.
        EXPECT_EQ(r.encryptionMode, QStringLiteral("plain"));
        EXPECT_FALSE(r.membershipEnded);
        EXPECT_FALSE(r.avatarUrl || r.localAlias || r.pinnedSeq || r.pinnedMessageJson);
        const QList<Member> members = runTask(db.allMembers());
        ASSERT_EQ(members.size(), 1);
        EXPECT_FALSE(members[0].muted);
        EXPECT_FALSE(members[0].roomNickname);
    });
    // Version 8 is the first with the quiz columns and the last before pending_joins.status. One
    // file thus shows a stored answer that is kept and a status that takes its default waiting
    // instead of the sample closed.
    writeFixture(file("v8.sqlite"), 8);
    openAndClose(file("v8.sqlite"), [](AppDatabase& db) {
        // A quiz answer of an earlier build reads back as it was.
        const auto invite = runTask(db.myInviteById(QStringLiteral("inv-1")));
        ASSERT_TRUE(invite);
        EXPECT_EQ(invite->quizAnswer, QStringLiteral("teal"));
        EXPECT_TRUE(invite->quizLocked);
        const auto join = runTask(db.pendingJoinRow(QStringLiteral("jr-1")));
        ASSERT_TRUE(join);
        EXPECT_EQ(join->status, QStringLiteral("waiting"));
    });
}

TEST_F(Upgrade, TheRoomsRebuildDropsUnknownColumnsAndKeepsItsIndexes) {
    const QString path = file("v3.sqlite");
    // Version 3 is the last one from which rooms is rebuilt; from version 4 on, the added column
    // would simply stay.
    writeFixture(path, 3);
    {
        SqliteConnection db(path);
        db.exec(R"(ALTER TABLE "rooms" ADD COLUMN "unread_badge" INTEGER)");
        // SQLite drops the indexes and triggers of a table together with the table, so they
        // survive a rebuild only if it creates them again.
        db.exec(R"(CREATE INDEX "rooms_by_name" ON "rooms" ("name"))");
        db.exec(R"(CREATE TRIGGER "rooms_touch" AFTER DELETE ON "rooms" BEGIN DELETE FROM "members" )"
                R"(WHERE "room_id" = old."id"; END)");
    }
    openAndClose(path);
    SqliteConnection db(path);
    const QStringList objects = objectsOf(db);
    EXPECT_TRUE(objects.contains(QStringLiteral("index:rooms_by_name")));
    EXPECT_TRUE(objects.contains(QStringLiteral("trigger:rooms_touch")));
    EXPECT_FALSE(objects.contains(QStringLiteral("table:tmp_for_copy_rooms")));
    // COUNT(*) returns one row even when nothing matches, so the step must succeed and the 0 is
    // what shows that the column is gone.
    auto s = db.prepare(R"(SELECT COUNT(*) FROM pragma_table_info('rooms') WHERE name = 'unread_badge')");
    ASSERT_TRUE(s->step());
    EXPECT_EQ(s->integer(0), 0);
}

TEST_F(Upgrade, TheRebuildSwitchesForeignKeysOffAndBackOn) {
    const QString path = file("fk.sqlite");
    // Any version below 4 would do here, as it leads through the rebuild of rooms.
    writeFixture(path, 2);
    SqliteConnection db(path);
    db.exec(R"(CREATE TABLE "notes" ("room_id" TEXT REFERENCES "rooms" ("id")))");
    db.exec(R"(INSERT INTO "notes" VALUES ('room-1'))");
    // Foreign key enforcement is a setting of the connection and not of the file. The migrator is
    // therefore called on this very connection instead of going through openAndClose, which opens
    // its own.
    db.setForeignKeys(true);
    // With enforcement on, dropping the referenced table would fail.
    SchemaMigrator::open(db);
    EXPECT_EQ(db.userVersion(), currentVersion);
    EXPECT_TRUE(db.foreignKeys());
    // A count of 1 shows that the note and the room it refers to are both still there, under the
    // same id.
    auto s = db.prepare(R"(SELECT COUNT(*) FROM "notes" JOIN "rooms" ON "rooms"."id" = "notes"."room_id")");
    ASSERT_TRUE(s->step());
    EXPECT_EQ(s->integer(0), 1);
}

TEST_F(Upgrade, StoredVersionsOutsideTheLadderAreHandledAsTheySay) {
    // The current version: nothing of the schema runs, even when tables are missing.
    {
        SqliteConnection db(file("current.sqlite"));
        // Creates one of the nine tables and stamps the file as current, so that a missing table
        // would show if the upgrade looked at more than the version.
        db.exec(schema::rooms().createSql());
        db.setUserVersion(currentVersion);
    }
    openAndClose(file("current.sqlite"));
    {
        SqliteConnection db(file("current.sqlite"));
        EXPECT_EQ(objectsOf(db), (QStringList{"table:rooms", "index:sqlite_autoindex_rooms_1"}));
    }
    // Version 0 with some tables (a creation that stopped): only the missing ones are made.
    {
        SqliteConnection db(file("half.sqlite"));
        db.exec(R"(CREATE TABLE "rooms" ("id" TEXT PRIMARY KEY, "odd" TEXT))");
    }
    openAndClose(file("half.sqlite"));
    {
        SqliteConnection db(file("half.sqlite"));
        EXPECT_EQ(db.userVersion(), currentVersion);
        const auto shape = shapeOf(db);
        // Eight tables were made next to the existing rooms. The column odd, which no version has,
        // proves that rooms itself was not replaced.
        EXPECT_EQ(shape.size(), 9u);
        EXPECT_TRUE(shape.at(QStringLiteral("rooms")).contains(QStringLiteral("odd")));
    }
    // A later version: no step applies, no table changes, the version becomes the current one.
    writeFixture(file("later.sqlite"), currentVersion);
    {
        SqliteConnection db(file("later.sqlite"));
        db.setUserVersion(currentVersion + 1);
    }
    std::map<QString, TableShape> before;
    {
        // Taken after the fixture is complete and before the opening, so the comparison at the end
        // shows what the opening alone changed.
        SqliteConnection db(file("later.sqlite"));
        before = shapeOf(db);
    }
    openAndClose(file("later.sqlite"));
    SqliteConnection db(file("later.sqlite"));
    // The stored number went down by one, from currentVersion + 1.
    EXPECT_EQ(db.userVersion(), currentVersion);
    EXPECT_EQ(shapeOf(db), before);
}

TEST_F(Upgrade, AFailedUpgradeLeavesTheFileAndFailsEveryUseUntilTheNextStart) {
    const QString path = file("broken.sqlite");
    {
        // An earlier file that let a room lack its name: the rebuild cannot copy it.
        SqliteConnection db(path);
        db.exec(
            R"(CREATE TABLE "rooms" ("id" TEXT NOT NULL, "name" TEXT, "last_seq" INTEGER NOT NULL DEFAULT 0, )"
            R"("my_last_read_seq" INTEGER NOT NULL DEFAULT 0, "last_message_preview" TEXT, )"
            R"("last_activity_at" INTEGER, PRIMARY KEY ("id")))");
        db.exec(
            R"(CREATE TABLE "members" ("room_id" TEXT NOT NULL, "user_id" TEXT NOT NULL, "nickname" TEXT NOT NULL, )"
            R"("role" TEXT NOT NULL, "last_read_seq" INTEGER NOT NULL DEFAULT 0, PRIMARY KEY ("room_id", "user_id")))");
        // Gives only the id, so name is NULL. The table the rebuild copies into declares name as
        // NOT NULL and refuses the row.
        db.exec(R"(INSERT INTO "rooms" ("id") VALUES ('r1'))");
        // Starting at version 1 makes the step that adds members.muted run before the rebuild of
        // rooms fails, so undoing the rebuild alone would not restore the file.
        db.setUserVersion(1);
    }
    std::map<QString, TableShape> before;
    {
        SqliteConnection db(path);
        before = shapeOf(db);
    }
    // Stands outside the try blocks because opening is not expected to throw; the error reaches
    // the caller through the first task that is waited for.
    auto db = AppDatabase::openFile(path, processTemporaryDirectory(), keychain);
    QString first;
    try {
        runTask(db->allRooms());
        FAIL() << "the upgrade did not fail";
    } catch (const ConstraintError& e) {
        first = e.message();
    }
    // A different operation must report the same message, so the failure belongs to the opened
    // database and not to one query.
    try {
        runTask(db->messageCount());
        FAIL() << "a later use did not fail";
    } catch (const ConstraintError& e) {
        EXPECT_EQ(e.message(), first);
    }
    closeAndWait(db);
    {
        SqliteConnection raw(path);
        // The version must still be 1: with a higher number the next start would skip steps whose
        // changes were undone.
        EXPECT_EQ(raw.userVersion(), 1);
        EXPECT_EQ(shapeOf(raw), before); // members.muted was not kept either
        // Removes the cause by hand. An empty name satisfies NOT NULL, so the next opening can run
        // the same steps to the end and keep the room.
        raw.exec(R"(UPDATE "rooms" SET "name" = '' WHERE "name" IS NULL)");
    }
    openAndClose(path, [](AppDatabase& again) { EXPECT_EQ(runTask(again.allRooms()).size(), 1); });
}
