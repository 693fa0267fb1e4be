/*
 * Exercises the typed database layer from the bottom up: raw connections and statements, SQL text
 * built from companions and table descriptors, row mapping and equality, time conversion, and the
 * worker thread that runs database jobs. The connection tests open a file in a temporary directory
 * and run their statements directly in the test's thread. The worker tests go through the database
 * object of DbTest, whose calls give tasks that runTask waits for. The tests of SQL text,
 * descriptors, mapping, rows and time touch no database.
 */
#include "data/db/companion_sql.h"
#include "data/db/db_time.h"
#include "data/db/db_worker.h"
#include "db_test_support.h"

#include <QThread>
#include <sqlite3.h>

#include <set>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Gives each test its own connection with no worker in between, so a statement has run when the
// call returns and its error is thrown straight into the test.
class RawConnection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<SqliteConnection>(dir.filePath(QStringLiteral("raw.sqlite")));
    }
    // Declared before db, so it is destroyed after it: the connection closes its file before the
    // directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<SqliteConnection> db;
};

} // namespace

// One statement writes all six rows. The reset after each run is needed because SQLite refuses new
// bindings on a statement that has been stepped and not reset.
TEST_F(RawConnection, BoundValuesComeBackWithTheirSqlTypes) {
    // The column has no declared type, so SQLite converts nothing on the way in. A TEXT column,
    // for instance, would turn the integer into text.
    db->exec("CREATE TABLE t (v)");
    auto insert = db->prepare("INSERT INTO t (v) VALUES (?)");
    const QString text = QStringLiteral("héllo 😀 ' \" ;");
    insert->bindNull(1);
    insert->run();
    insert->reset();
    // This is -(2^53 + 1), which a double cannot hold: a detour through floating point would come
    // back as -9007199254740992.
    insert->bind(1, qint64(-9007199254740993));
    insert->run();
    insert->reset();
    insert->bind(1, 2.5);
    insert->run();
    insert->reset();
    insert->bind(1, text);
    insert->run();
    insert->reset();
    insert->bind(1, QString()); // an empty text stays TEXT
    insert->run();
    insert->reset();
    // The length is given because the first byte is zero and would end a C string at once.
    insert->bindBlob(1, QByteArray("\x00\x01", 2));
    insert->run();

    // Rowid order is the order of the inserts, so rows[0] to rows[5] match the bindings above.
    // typeof tells the stored type even where the value alone says little, as for NULL and the
    // empty text.
    auto read = db->prepare("SELECT v, typeof(v) FROM t ORDER BY rowid");
    std::vector<std::pair<SqlValue, QString>> rows;
    while (read->step())
        rows.emplace_back(read->value(0), read->text(1));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].second, QStringLiteral("null"));
    EXPECT_EQ(std::get<qint64>(rows[1].first), -9007199254740993);
    EXPECT_EQ(std::get<double>(rows[2].first), 2.5);
    EXPECT_EQ(std::get<QString>(rows[3].first), text);
    EXPECT_EQ(rows[4].second, QStringLiteral("text"));
    EXPECT_EQ(std::get<QByteArray>(rows[5].first), QByteArray("\x00\x01", 2));
}

// The blocks matter: each handle is let go at the closing brace, so the second prepare with the
// same text can get the same statement back.
TEST_F(RawConnection, CachedStatementsAreReusedAndComeBackCleared) {
    db->exec("CREATE TABLE t (a, b)");
    SqliteStatement* first = nullptr;
    {
        auto s = db->prepare("INSERT INTO t (a, b) VALUES (?, ?)");
        // Kept for comparing addresses only; it is not used to reach the statement after the
        // block.
        first = &*s;
        s->bind(1, 1);
        s->bind(2, 2);
        s->run();
    }
    {
        auto s = db->prepare("INSERT INTO t (a, b) VALUES (?, ?)");
        EXPECT_EQ(&*s, first);
        s->bind(1, 3); // the second parameter was cleared: NULL, not the old 2
        s->run();
    }
    // COUNT gives one row even when nothing matches, so the number is what decides: a leftover 2
    // in b would make it 0.
    auto check = db->prepare("SELECT COUNT(*) FROM t WHERE a = 3 AND b IS NULL");
    ASSERT_TRUE(check->step());
    EXPECT_EQ(check->integer(0), 1);
}

TEST_F(RawConnection, TransactionsCommitRollBackAndNest) {
    db->exec("CREATE TABLE t (v INTEGER)");
    const auto count = [&] {
        auto s = db->prepare("SELECT COUNT(*) FROM t");
        s->step();
        return s->integer(0);
    };
    db->transaction([&] { db->exec("INSERT INTO t VALUES (1)"); });
    EXPECT_EQ(count(), 1);

    // The error undoes the insert and still reaches the caller, so the count stays at 1 and no
    // transaction is left open.
    EXPECT_THROW(db->transaction([&] {
        db->exec("INSERT INTO t VALUES (2)");
        throw Error(QStringLiteral("stop"));
    }),
                 Error);
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(db->inTransaction());

    // The inner error is caught inside the outer body, which therefore ends normally and commits.
    // The insert of 4 had succeeded before the missing table failed, and goes with the inner
    // level; 1 and 3 remain.
    db->transaction([&] {
        db->exec("INSERT INTO t VALUES (3)");
        EXPECT_THROW(db->transaction([&] {
            db->exec("INSERT INTO t VALUES (4)");
            db->exec("INSERT INTO no_such_table VALUES (1)");
        }),
                     DatabaseError);
    });
    // The inner failure undid only its own insert.
    EXPECT_EQ(count(), 2);
}

// A snapshot holds one state of the file for all its reads while another connection commits, and
// holds no lock that would keep that connection from writing.
TEST_F(RawConnection, ASnapshotReadsOneStateOfTheFileWhileOthersCommit) {
    // With a write-ahead log a reader and a writer on two connections do not block each other.
    // With a rollback journal the open read would stand in the way of the other connection's
    // commit.
    db->enableWriteAheadLog();
    db->exec("CREATE TABLE t (v INTEGER)");
    db->exec("INSERT INTO t VALUES (1)");
    const auto count = [&] {
        auto s = db->prepare("SELECT COUNT(*) FROM t");
        s->step();
        return s->integer(0);
    };
    SqliteConnection other(dir.filePath(QStringLiteral("raw.sqlite")));
    const qint64 seen = db->snapshot([&] {
        // Read before the other connection writes, so the snapshot's state has one row. The body's
        // result is also what snapshot returns.
        const qint64 before = count();
        EXPECT_TRUE(db->inTransaction());
        other.exec("INSERT INTO t VALUES (2)");
        EXPECT_EQ(count(), before) << "the other connection's commit showed inside the snapshot";
        return before;
    });
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(count(), 2);
    // An error thrown after a read must end the snapshot's transaction too, or the connection
    // would go on showing the old state.
    EXPECT_THROW(db->snapshot([&] {
        count();
        throw Error(QStringLiteral("stop"));
    }),
                 Error);
    EXPECT_FALSE(db->inTransaction());
}

TEST_F(RawConnection, EngineErrorsCarryTheirKind) {
    db->exec(schema::pendingMessages().createSql());
    PendingMessagesCompanion p;
    p.clientMsgId = QStringLiteral("c1");
    p.roomId = QStringLiteral("r");
    p.contentJson = QStringLiteral("{}");
    p.createdAt = 1;
    // The first insert succeeds; the second, with the same companion, meets the row it left and
    // has to fail with the constraint kind, not just a general error.
    companion_sql::insert(*db, schema::pendingMessages(), p);
    try {
        companion_sql::insert(*db, schema::pendingMessages(), p);
        FAIL() << "a duplicate key was accepted";
    } catch (const ConstraintError& e) {
        EXPECT_EQ(e.code(), 19); // SQLITE_CONSTRAINT
    }
    EXPECT_THROW(db->exec("SELEC nonsense"), DatabaseError);
}

// The builders take a table and a mask of present fields but no values, so two companions with the
// same fields set give the same text, whatever they hold.
TEST(CompanionSql, StatementTextsNameOnlyPresentColumns) {
    using C = RoomsCompanion;
    const auto& rooms = schema::rooms();
    RoomsCompanion c = roomNamed(QStringLiteral("x"), QStringLiteral("y"));
    // Being present, the field must show up in the mask and the column list. A field that was not
    // set stays out of the statement.
    c.localAlias.emplace(); // present as NULL
    const unsigned mask = presenceMask(c);
    EXPECT_EQ(mask, fieldMask<C>(&C::id, &C::name, &C::localAlias));
    // A field's bit is its column's place in the table; rowid comes after the columns.
    EXPECT_EQ(fieldBit<C>(&C::localAlias), unsigned(rooms.columnIndex("local_alias")));
    EXPECT_EQ(fieldBit<C>(&C::rowid), unsigned(rooms.columns().size()));
    EXPECT_EQ(companion_sql::insertSql(rooms, mask),
              R"(INSERT INTO "rooms" ("id", "name", "local_alias") VALUES (?, ?, ?))");
    // The second mask picks the columns to overwrite on a conflict. The key is taken out of it,
    // since it is what the conflict is found by.
    EXPECT_EQ(
        companion_sql::upsertSql(rooms, mask, mask & ~fieldMask<C>(&C::id)),
        R"(INSERT INTO "rooms" ("id", "name", "local_alias") VALUES (?, ?, ?) ON CONFLICT ("id") DO UPDATE )"
        R"(SET "name" = "excluded"."name", "local_alias" = "excluded"."local_alias")");
    // With nothing to overwrite the text must switch to DO NOTHING, because a SET without
    // assignments is not valid SQL.
    EXPECT_EQ(companion_sql::upsertSql(rooms, fieldMask<C>(&C::id), 0u),
              R"(INSERT INTO "rooms" ("id") VALUES (?) ON CONFLICT ("id") DO NOTHING)");
    // The SET parameters come before those of the condition, so values have to be bound in that
    // order.
    EXPECT_EQ(companion_sql::updateSql(schema::members(),
                                       fieldMask<MembersCompanion>(&MembersCompanion::muted),
                                       R"("room_id" = ?)"),
              R"(UPDATE "members" SET "muted" = ? WHERE "room_id" = ?)");
}

// Whole texts are compared, so column order, defaults and constraints are all pinned: a change to
// these tables has to change the strings here.
TEST(Schema, CreateStatementsFollowTheColumnRules) {
    EXPECT_EQ(
        schema::pendingJoins().createSql(),
        R"(CREATE TABLE IF NOT EXISTS "pending_joins" ("request_id" TEXT NOT NULL, "room_id" TEXT NOT NULL, )"
        R"("kind" TEXT NOT NULL DEFAULT 'invite', "room_name" TEXT NULL, "created_at" INTEGER NOT NULL, )"
        R"("status" TEXT NOT NULL DEFAULT 'waiting', "invite_code" TEXT NULL, PRIMARY KEY ("request_id")))");
    // SQLite adds a NOT NULL column only with a default other than NULL, here 0. The CHECK keeps
    // the flag to 0 or 1.
    EXPECT_EQ(
        schema::members().addColumnSql("muted"),
        R"(ALTER TABLE "members" ADD COLUMN "muted" INTEGER NOT NULL DEFAULT 0 CHECK ("muted" IN (0, 1)))");
    EXPECT_NE(schema::unverifiedLeaves().createSql().find(R"(PRIMARY KEY ("room_id", "device_id"))"),
              std::string::npos);

    std::vector<std::string> names;
    for (const TableInfo* t : AppDatabase::allSchemaEntities())
        names.push_back(t->name());
    // The comparison covers the order of the tables as well as their names.
    EXPECT_EQ(names,
              (std::vector<std::string>{"rooms", "members", "messages", "pending_messages", "my_invites",
                                        "pending_joins", "key_pins", "unverified_leaves", "staged_ops"}));
}

TEST(Schema, DescriptorsAreEqualByTableAndName) {
    const auto alias = schema::rooms().createAlias("excluded");
    EXPECT_EQ(schema::rooms(), schema::rooms());
    EXPECT_FALSE(alias == schema::rooms());
    EXPECT_EQ(alias, schema::rooms().createAlias("excluded"));
    EXPECT_FALSE(schema::rooms() == schema::members());
    // An alias keeps the real table in sqlName, while its createSql uses the alias name.
    EXPECT_EQ(alias.sqlName(), "rooms");
    EXPECT_EQ(alias.columns(), schema::rooms().columns());
    // rfind limited to position 0 tests whether the text starts with this.
    EXPECT_EQ(alias.createSql().rfind(R"(CREATE TABLE IF NOT EXISTS "excluded" ()", 0), 0u);
}

TEST(Schema, ValidationNamesEveryMissingFieldOnInsertOnly) {
    struct Case {
        const char* name;
        // A call instead of a companion, because the cases use different companion types.
        std::function<void()> validate;
        QStringList missing; // empty: accepted
    };
    // A complete member with one required field taken away, so exactly that field must be
    // reported.
    MembersCompanion noRole = memberOf(QStringLiteral("r"), QStringLiteral("u"));
    noRole.role.reset();
    MembersCompanion onlyMuted;
    onlyMuted.muted = true;
    // The second argument true asks for the insert check; without it an absent field is accepted
    // as one to leave unchanged. Names are those of the companion fields, not the columns, and
    // their order counts.
    const Case cases[] = {
        {"member without role", [&] { schema::members().validateIntegrity(noRole, true); }, {"role"}},
        {"empty message",
         [] { schema::messages().validateIntegrity(MessagesCompanion{}, true); },
         {"roomId", "seq", "serverId", "senderId", "clientMsgId", "insertedAt"}},
        {"empty staged op",
         [] { schema::stagedOps().validateIntegrity(StagedOpsCompanion{}, true); },
         {"roomId", "createdAt"}},
        {"update of one field", [&] { schema::members().validateIntegrity(onlyMuted); }, {}},
        {"room with id and name", [] { schema::rooms().validateIntegrity(roomNamed("a"), true); }, {}},
    };
    for (const Case& c : cases) {
        if (c.missing.isEmpty()) {
            EXPECT_NO_THROW(c.validate()) << c.name;
            continue;
        }
        try {
            c.validate();
            // Does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const InvalidDataError& e) {
            EXPECT_EQ(e.fields(), c.missing) << c.name;
        }
    }
}

TEST(Schema, MapReadsUnderAPrefixAndNeedsEveryNotNullColumn) {
    SqlRowMap row;
    // A decoy: with the prefix r the unprefixed id must be ignored.
    row.insert(QStringLiteral("id"), QStringLiteral("bare"));
    row.insert(QStringLiteral("r.id"), QStringLiteral("room-1"));
    row.insert(QStringLiteral("r.name"), QStringLiteral("Name"));
    row.insert(QStringLiteral("r.last_seq"), qint64(4));
    row.insert(QStringLiteral("r.my_last_read_seq"), qint64(2));
    row.insert(QStringLiteral("r.encryption_mode"), QStringLiteral("mls10"));
    row.insert(QStringLiteral("r.membership_ended"), qint64(7)); // any value but 0 is true
    row.insert(QStringLiteral("r.seen_through_seq"), qint64(3));
    // A NULL here and the avatar column absent from the map both end as an empty optional.
    row.insert(QStringLiteral("r.last_activity_at"), std::monostate{});
    const Room room = schema::rooms().map(row, QStringLiteral("r"));
    EXPECT_EQ(room.id, QStringLiteral("room-1"));
    EXPECT_TRUE(room.membershipEnded);
    EXPECT_FALSE(room.lastActivityAt);
    EXPECT_FALSE(room.avatarUrl);

    row.remove(QStringLiteral("r.name"));
    EXPECT_THROW(schema::rooms().map(row, QStringLiteral("r")), DatabaseError);
}

TEST(Rows, EqualityAndHashCoverEveryField) {
    Message a;
    a.roomId = QStringLiteral("r");
    a.seq = 1;
    a.contentJson = QStringLiteral("{}");
    Message b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.contentJson.reset();
    EXPECT_NE(a, b);
    // Equal rows must hash alike; the differing hashes here show that the changed field enters the
    // hash.
    EXPECT_NE(qHash(a), qHash(b));
    b = a;
    b.insertedAt = 2;
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));

    // A row as a complete write: values present, empty optionals absent.
    Room room;
    room.id = QStringLiteral("r");
    room.lastSeq = 3;
    const RoomsCompanion c = room.toCompanion();
    EXPECT_EQ(c.lastSeq, 3);
    EXPECT_FALSE(c.avatarUrl.has_value());
    EXPECT_FALSE(c.rowid.has_value());
}

TEST(DbTime, StoresWholeSecondsAndReadsLocalTime) {
    // With 999 ms, rounding to the nearest second would give 12:00:01, so only truncation passes.
    const QDateTime noonish(QDate(2024, 3, 5), QTime(12, 0, 0, 999), Qt::LocalTime);
    const qint64 stored = db_time::fromDateTime(noonish);
    EXPECT_EQ(stored * 1000, noonish.toMSecsSinceEpoch() - 999);
    const QDateTime back = db_time::toLocalDateTime(stored);
    EXPECT_EQ(back.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(back.time(), QTime(12, 0, 0));
    EXPECT_EQ(back.date(), QDate(2024, 3, 5));
    // Before the epoch the remainder is dropped toward zero as well.
    EXPECT_EQ(db_time::fromDateTime(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC)), -1);
}

class WorkerThread : public DbTest {};

TEST_F(WorkerThread, EveryStatementRunsOnOneThreadThatIsNotTheCallers) {
    // Five jobs leave a single entry if they all ran on the same thread.
    std::set<QThread*> threads;
    for (int i = 0; i < 5; ++i)
        threads.insert(raw<QThread*>([](SqliteConnection&) { return QThread::currentThread(); }));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), QThread::currentThread());
    // Work queued back to back runs in order.
    QList<int> order;
    // Both jobs are queued before either is waited for, so the order comes from the worker and not
    // from the waits. They write to a local list, which must outlive both.
    auto a = db->runRaw<void>(0, [&](SqliteConnection&) { order << 1; });
    auto b = db->runRaw<void>(0, [&](SqliteConnection&) { order << 2; });
    runTask(std::move(a));
    runTask(std::move(b));
    EXPECT_EQ(order, (QList<int>{1, 2}));
}

TEST_F(WorkerThread, ValuesNeverBecomeSql) {
    // Pasted into SQL, this would close the string and the parenthesis and drop the table. It is
    // used as a key, as a value and in a lookup.
    const QString hostile = QStringLiteral(R"(x"); DROP TABLE "rooms"; --')");
    runTask(db->upsertRoom(roomNamed(hostile, hostile)));
    runTask(db->setRoomLocalAlias(hostile, hostile));
    const QList<Room> rooms = runTask(db->allRooms());
    ASSERT_EQ(rooms.size(), 1);
    EXPECT_EQ(rooms[0].id, hostile);
    EXPECT_EQ(rooms[0].localAlias, hostile);
}

// The pages a query cached only hold memory once the worker has nothing to do: it gives them back
// after a while at rest, and the next query reads them from the file again.
TEST_F(WorkerThread, AnIdleConnectionGivesBackItsPageCache) {
    const auto cached = [this] {
        return raw<qint64>([](SqliteConnection& c) {
            int now = 0;
            int highest = 0;
            // Reports about how many bytes the page cache holds; the last argument leaves the
            // high-water mark alone.
            sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_USED, &now, &highest, 0);
            return qint64(now);
        });
    };
    const auto sum = [this] {
        return raw<qint64>([](SqliteConnection& c) {
            auto s = c.prepare("SELECT SUM(LENGTH(x)) FROM big");
            return s->step() ? s->integer(0) : qint64(-1);
        });
    };
    // The recursive query counts from 1 to 2000 and stores 400 bytes for each, which makes the
    // 800000 checked below.
    raw<void>([](SqliteConnection& c) {
        c.exec("CREATE TABLE big (x BLOB)");
        c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
               "INSERT INTO big SELECT zeroblob(400) FROM n");
    });
    EXPECT_EQ(sum(), 800000);
    const qint64 busy = cached();
    // Without a well-filled cache at the start, a small one later would prove nothing.
    ASSERT_GT(busy, 400000) << "the query's pages are in the cache";

    // Every look is a job, after which the worker waits out its rest again.
    qint64 idle = busy;
    for (int look = 0; look < 5 && idle > busy / 10; ++look) {
        // The condition is never true, so this waits the full time, half a second longer than the
        // worker's rest. Up to five rounds allow for a slow machine.
        waitUntil([] { return false; }, DbWorker::restAfter + std::chrono::milliseconds(500));
        idle = cached();
    }
    EXPECT_LT(idle, busy / 10);
    EXPECT_EQ(sum(), 800000) << "the data reads back from the file";
}
