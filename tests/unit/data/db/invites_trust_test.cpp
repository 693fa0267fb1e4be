/*
 * Runs the database operations on invites, pending joins, key pins, unverified devices and staged
 * operations against a real SQLite file and checks the rows they leave. The first tests share a
 * fixture whose clock the database reads, so a test decides what counts as expired and which times
 * get stamped. The later ones fill the tables for a room, then delete, seal or wipe, and compare a
 * map of row counts per table with the expected one. Both fixtures build on DbTest, which opens a
 * new file per test, so no rows carry over.
 */
#include "data/db/companion_sql.h"
#include "db_test_support.h"

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Times are Unix seconds. A fixed start keeps expiry independent of the day the tests run.
constexpr qint64 now = 1700000000;
constexpr qint64 day = 86400;

// By default the invite is unrevoked, unused and without a quiz lock, so a test passes only what
// it is about. Whether it has expired depends on expiresAt against the fixture's clock: now + day
// is live, now - day is over.
MyInvitesCompanion inviteOf(const QString& id, const QString& roomId, qint64 expiresAt, bool revoked = false,
                            qint64 useCount = 0, bool quizLocked = false) {
    MyInvitesCompanion c;
    c.id = id;
    c.roomId = roomId;
    c.code = QStringLiteral("code-") + id;
    c.maxUses = 5;
    c.useCount = useCount;
    c.expiresAt = expiresAt;
    c.revoked = revoked;
    c.createdAt = now - day;
    c.quizLocked = quizLocked;
    return c;
}

// Kind and status stay unset here, and the stored row then reads back as "invite" and "waiting".
PendingJoinsCompanion joinOf(const QString& requestId, const QString& roomId) {
    PendingJoinsCompanion c;
    c.requestId = requestId;
    c.roomId = roomId;
    c.createdAt = now;
    return c;
}

// The database gets its time from a lambda that reads the clock member, so assigning clock moves
// the time for the operations that follow. The lambda captures the fixture itself; that holds
// because the base TearDown waits until the database is gone before the fixture is destroyed.
// Trust is the same class under another name, which only groups the tests.
class Invites : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // The base SetUp has to come first, as it opens the database that receives the clock.
        db->setClockForTesting([this] { return clock; });
    }
    // SQLite counts the rows inserted, updated or deleted since the connection opened, and an
    // update to equal values counts too. An unchanged total therefore shows that no row was
    // written, which comparing values could not.
    qint64 totalChanges() { return scalar("SELECT total_changes()"); }
    // The row must exist, since the empty result is dereferenced unchecked. To test for absence,
    // call myInviteById directly.
    MyInvite invite(const char* id) { return *runTask(db->myInviteById(QString::fromLatin1(id))); }
    qint64 clock = now;
};

using Trust = Invites;
using RoomState = Invites;

} // namespace

// Each stored invite stands for one rule: listed and equal, listed with a different count, missing
// from the server while live, missing but expired, already revoked, and belonging to another room.
TEST_F(Invites, SyncFollowsTheServerWithoutInsertingOrDeleting) {
    const QString r = QStringLiteral("r1");
    runTask(db->upsertMyInvite(inviteOf(QStringLiteral("same"), r, now + day, false, 2, true)));
    runTask(db->upsertMyInvite(inviteOf(QStringLiteral("used"), r, now + day, false, 1, true)));
    runTask(db->upsertMyInvite(inviteOf(QStringLiteral("gone"), r, now + day)));
    runTask(db->upsertMyInvite(inviteOf(QStringLiteral("expired"), r, now - day)));
    runTask(db->upsertMyInvite(inviteOf(QStringLiteral("revoked"), r, now + day, true)));
    runTask(db->upsertMyInvite(inviteOf(QStringLiteral("elsewhere"), QStringLiteral("r2"), now + day)));

    // The pair holds the quiz lock first and the use count second. {true, 2} equals what "same"
    // already stores.
    QHash<QString, InviteServerState> server;
    server.insert(QStringLiteral("same"), {true, 2});
    runTask(db->syncMyInvites(r, server));
    // "gone" was revoked; the equal entry wrote nothing.
    const qint64 before = totalChanges();
    runTask(db->syncMyInvites(r, server));
    // The first sync has already revoked the live invites missing from the map, so the repeat has
    // nothing left to change for them either.
    EXPECT_EQ(totalChanges(), before);

    // "used" is stored with a count of 1 and the lock set, so only the count differs. "unknown"
    // has no local row and must not gain one.
    server.insert(QStringLiteral("used"), {true, 3});
    server.insert(QStringLiteral("unknown"), {false, 1});
    runTask(db->syncMyInvites(r, server));

    EXPECT_EQ(invite("used").useCount, 3);
    EXPECT_TRUE(invite("used").quizLocked);
    EXPECT_TRUE(invite("gone").revoked);
    // It is missing from the server's map just like "gone", but it ran out a day before the clock,
    // so its absence is not taken as a revocation.
    EXPECT_FALSE(invite("expired").revoked);
    EXPECT_TRUE(invite("revoked").revoked);
    EXPECT_FALSE(invite("elsewhere").revoked);
    EXPECT_FALSE(runTask(db->myInviteById(QStringLiteral("unknown"))));

    // Both columns follow the server together, also back to false.
    server[QStringLiteral("used")] = {false, 3};
    runTask(db->syncMyInvites(r, server));
    EXPECT_FALSE(invite("used").quizLocked);
}

TEST_F(Invites, FlagsAndDefaults) {
    // Use count and both flags are left unset to show what the stored row gets without them: 0,
    // false and false.
    MyInvitesCompanion bare;
    bare.id = QStringLiteral("i");
    bare.roomId = QStringLiteral("r");
    bare.code = QStringLiteral("c");
    bare.maxUses = 1;
    bare.expiresAt = now;
    bare.createdAt = now;
    runTask(db->upsertMyInvite(bare));
    EXPECT_EQ(invite("i").useCount, 0);
    EXPECT_FALSE(invite("i").revoked);
    EXPECT_FALSE(invite("i").quizLocked);
    runTask(db->markInviteQuizLocked(QStringLiteral("i")));
    runTask(db->markInviteRevoked(QStringLiteral("i")));
    // Checked after both calls, so that setting one flag is seen not to reset the other.
    EXPECT_TRUE(invite("i").quizLocked);
    EXPECT_TRUE(invite("i").revoked);
    EXPECT_FALSE(runTask(db->myInviteById(QStringLiteral("none"))));
}

TEST_F(Invites, PendingJoinsAreClosedThenCleanedUp) {
    PendingJoinsCompanion invite = joinOf(QStringLiteral("j1"), QStringLiteral("r1"));
    invite.roomName = QStringLiteral("Room");
    invite.inviteCode = QStringLiteral("abcdefgh");
    runTask(db->addPendingJoin(invite));
    // Same room as j1 but another kind, and never closed, so the cleanup of r1 below can tell the
    // two apart only by status.
    PendingJoinsCompanion device = joinOf(QStringLiteral("j2"), QStringLiteral("r1"));
    device.kind = QStringLiteral("link");
    runTask(db->addPendingJoin(device));

    const PendingJoin j1 = *runTask(db->pendingJoinRow(QStringLiteral("j1")));
    EXPECT_EQ(j1.kind, QStringLiteral("invite"));
    EXPECT_EQ(j1.status, QStringLiteral("waiting"));
    EXPECT_EQ(j1.inviteCode, QStringLiteral("abcdefgh"));

    runTask(db->closePendingJoin(QStringLiteral("j1")));
    PendingJoin closed = *runTask(db->pendingJoinRow(QStringLiteral("j1")));
    EXPECT_EQ(closed.status, QStringLiteral("closed"));
    // Putting the old status back lets one comparison cover the whole row.
    closed.status = QStringLiteral("waiting");
    EXPECT_EQ(closed, j1); // nothing else changed
    // Closing only marks the row; both requests are still stored until the cleanup.
    EXPECT_EQ(runTask(db->allPendingJoins()).size(), 2);

    runTask(db->removeClosedPendingJoins(QStringLiteral("r1")));
    EXPECT_FALSE(runTask(db->pendingJoinRow(QStringLiteral("j1"))));
    EXPECT_TRUE(runTask(db->pendingJoinRow(QStringLiteral("j2"))));
    runTask(db->removePendingJoin(QStringLiteral("j2")));
    EXPECT_TRUE(runTask(db->allPendingJoins()).isEmpty());
}

TEST_F(Trust, PinsKeepTheirKeyAndTakeTheLatestMismatch) {
    EXPECT_FALSE(runTask(db->getKeyPin(QStringLiteral("d1"))));
    KeyPinsCompanion pin;
    pin.deviceId = QStringLiteral("d1");
    pin.userId = QStringLiteral("u1");
    pin.publicKey = QStringLiteral("key");
    pin.firstSeenAt = now;
    runTask(db->upsertKeyPin(pin));
    runTask(db->markPinMismatch(QStringLiteral("d1")));
    EXPECT_EQ(runTask(db->getKeyPin(QStringLiteral("d1")))->mismatchedAt, now);
    // The second mismatch comes 60 seconds later and must overwrite the first time instead of
    // keeping it.
    clock = now + 60;
    runTask(db->markPinMismatch(QStringLiteral("d1")));
    const KeyPin stored = *runTask(db->getKeyPin(QStringLiteral("d1")));
    EXPECT_EQ(stored.mismatchedAt, now + 60);
    EXPECT_EQ(stored.publicKey, QStringLiteral("key"));
    EXPECT_FALSE(stored.verifiedAt);
}

// A row is identified by room and device together. The second put for r1 and d1 replaces k1 with
// k2 and renews the observed time, while the same device in r2 keeps its own row.
TEST_F(Trust, UnverifiedDevicesAreReplacedAndRemoved) {
    EXPECT_FALSE(runTask(db->hasUnverifiedLeaves(QStringLiteral("r1"))));
    runTask(db->upsertUnverifiedLeaf(QStringLiteral("r1"), QStringLiteral("d1"), QStringLiteral("k1")));
    clock = now + 5;
    runTask(db->upsertUnverifiedLeaf(QStringLiteral("r1"), QStringLiteral("d1"), QStringLiteral("k2")));
    runTask(db->upsertUnverifiedLeaf(QStringLiteral("r2"), QStringLiteral("d1"), QStringLiteral("k3")));
    const QList<UnverifiedLeave> leaves = runTask(db->roomUnverifiedLeaves(QStringLiteral("r1")));
    ASSERT_EQ(leaves.size(), 1);
    EXPECT_EQ(leaves[0].signatureKey, QStringLiteral("k2"));
    EXPECT_EQ(leaves[0].observedAt, now + 5);
    EXPECT_TRUE(runTask(db->hasUnverifiedLeaves(QStringLiteral("r1"))));
    runTask(db->removeUnverifiedLeaf(QStringLiteral("r1"), QStringLiteral("d1")));
    EXPECT_FALSE(runTask(db->hasUnverifiedLeaves(QStringLiteral("r1"))));
    EXPECT_TRUE(runTask(db->hasUnverifiedLeaves(QStringLiteral("r2"))));
}

TEST_F(Trust, OneStagedOperationPerRoom) {
    StagedOpsCompanion first;
    first.roomId = QStringLiteral("r1");
    first.requestId = QStringLiteral("q1");
    first.clientMsgId = QStringLiteral("c1");
    first.createdAt = now;
    runTask(db->putStagedOp(first));
    // A plain insert of a second one fails on the key; putting one replaces the present columns.
    EXPECT_THROW(
        raw<void>([first](SqliteConnection& c) { companion_sql::insert(c, schema::stagedOps(), first); }),
        ConstraintError);
    // The request id is deliberately left unset, so the stored row ends up as a mix: q1 from the
    // first operation, c2 from the second.
    StagedOpsCompanion second;
    second.roomId = QStringLiteral("r1");
    second.clientMsgId = QStringLiteral("c2");
    second.createdAt = now + 1;
    runTask(db->putStagedOp(second));
    const StagedOp stored = *runTask(db->getStagedOp(QStringLiteral("r1")));
    EXPECT_EQ(stored.requestId, QStringLiteral("q1"));
    EXPECT_EQ(stored.clientMsgId, QStringLiteral("c2"));
    runTask(db->removeStagedOp(QStringLiteral("r1")));
    EXPECT_FALSE(runTask(db->getStagedOp(QStringLiteral("r1"))));
}

// A missing id has to match a stored NULL and nothing else. SQL's plain = is never true for NULL,
// so the first case would fail with it, and treating a missing id as "any" would break the second
// and fourth. The last case keeps a late removal for c from taking the operation d that replaced
// it.
TEST_F(Trust, ConditionalRemovalMatchesBothIdsIncludingNone) {
    struct Case {
        const char* name;
        std::optional<QString> storedRequest, storedClient, askedRequest, askedClient;
        bool removed;
    };
    const Case cases[] = {
        {"none and c against (NULL, c)", std::nullopt, "c", std::nullopt, "c", true},
        {"none and c against (r, c)", "r", "c", std::nullopt, "c", false},
        {"r and c against (r, c)", "r", "c", "r", "c", true},
        {"r and none against (r, c)", "r", "c", "r", std::nullopt, false},
        {"r and c against a newer (r, d)", "r", "d", "r", "c", false},
    };
    for (const Case& c : cases) {
        StagedOpsCompanion op;
        op.roomId = QStringLiteral("r1");
        op.requestId = c.storedRequest;
        op.clientMsgId = c.storedClient;
        op.createdAt = now;
        runTask(db->putStagedOp(op));
        runTask(db->removeStagedOpIf(QStringLiteral("r1"), c.askedRequest, c.askedClient));
        EXPECT_EQ(!runTask(db->getStagedOp(QStringLiteral("r1"))).has_value(), c.removed) << c.name;
        // Three of the five cases leave their row in place. Clearing it gives the next case an
        // empty room, as a put keeps columns that are left unset.
        runTask(db->removeStagedOp(QStringLiteral("r1")));
    }
}

namespace {

// One row of the room in every table, plus the same for another room.
void fill(AppDatabase& db, const QString& roomId) {
    runTask(db.upsertRoom(roomNamed(roomId)));
    runTask(db.upsertMember(memberOf(roomId, QStringLiteral("u1"))));
    runTask(db.upsertMessage(messageOf(roomId, 1, QStringLiteral("u1"), textContent(QStringLiteral("x")))));
    PendingMessagesCompanion p;
    // Ids carry the room's id, so filling r1 and r2 gives separate rows, p-r1 and p-r2, instead of
    // two that collide.
    p.clientMsgId = QStringLiteral("p-") + roomId;
    p.roomId = roomId;
    p.contentJson = QStringLiteral("{}");
    p.createdAt = now;
    runTask(db.addPending(p));
    runTask(db.upsertMyInvite(inviteOf(QStringLiteral("i-") + roomId, roomId, now + day)));
    runTask(db.addPendingJoin(joinOf(QStringLiteral("j-") + roomId, roomId)));
    runTask(db.upsertUnverifiedLeaf(roomId, QStringLiteral("d1"), QStringLiteral("k")));
    StagedOpsCompanion op;
    op.roomId = roomId;
    op.createdAt = now;
    runTask(db.putStagedOp(op));
    // A pin belongs to a device and has no room column. Each filled room still adds one, so after
    // two fills the table holds two.
    KeyPinsCompanion pin;
    pin.deviceId = QStringLiteral("pin-") + roomId;
    pin.userId = QStringLiteral("u1");
    pin.publicKey = QStringLiteral("k");
    pin.firstSeenAt = now;
    runTask(db.upsertKeyPin(pin));
}

} // namespace

// The table list comes from the schema, so a table added there is counted at once. It then needs a
// row in fill and a room_id column, or its own case in countsFor.
class RoomRows : public DbTest {
protected:
    // Rows per table that belong to the room (key pins: all of them).
    std::map<std::string, qint64> countsFor(const QString& roomId) {
        return raw<std::map<std::string, qint64>>([roomId](SqliteConnection& c) {
            std::map<std::string, qint64> counts;
            for (const TableInfo* t : AppDatabase::allSchemaEntities()) {
                const std::string where = t->name() == "rooms"      ? R"( WHERE "id" = ?)"
                                          : t->name() == "key_pins" ? ""
                                                                    : R"( WHERE "room_id" = ?)";
                auto s = c.prepare("SELECT COUNT(*) FROM " + zeltavo::quoted(t->name()) + where);
                // The key_pins query has no placeholder, so there is nothing to bind.
                if (!where.empty())
                    s->bind(1, roomId);
                // COUNT(*) gives one row even for an empty table, so there is a value to read
                // after the step.
                s->step();
                counts[t->name()] = s->integer(0);
            }
            return counts;
        });
    }
    // Uses the same table names as countsFor, so a test compares whole maps and overrides just the
    // exceptions.
    static std::map<std::string, qint64> all(qint64 n) {
        std::map<std::string, qint64> m;
        for (const TableInfo* t : AppDatabase::allSchemaEntities())
            m[t->name()] = n;
        return m;
    }
};

TEST_F(RoomRows, DeletingARoomKeepsOnlyTheDevicePins) {
    fill(*db, QStringLiteral("r1"));
    fill(*db, QStringLiteral("r2"));
    runTask(db->deleteRoomData(QStringLiteral("r1")));
    auto expected = all(0);
    // Pins are counted without regard to room, so both r1's and r2's show up here and in the check
    // of r2.
    expected["key_pins"] = 2;
    EXPECT_EQ(countsFor(QStringLiteral("r1")), expected);
    expected = all(1);
    expected["key_pins"] = 2;
    EXPECT_EQ(countsFor(QStringLiteral("r2")), expected);
}

TEST_F(RoomRows, SealingKeepsTheConversationAndDropsTheGroupState) {
    fill(*db, QStringLiteral("r1"));
    runTask(db->sealRoom(QStringLiteral("r1")));
    // Starts from everything kept, so the three zeros are the full list of what sealing removes.
    auto expected = all(1);
    expected["pending_joins"] = 0;
    expected["staged_ops"] = 0;
    expected["unverified_leaves"] = 0;
    EXPECT_EQ(countsFor(QStringLiteral("r1")), expected);
    EXPECT_TRUE(runTask(db->allRooms()).first().membershipEnded);
}

TEST_F(RoomRows, AFailedRemovalLeavesTheRoomAsItWas) {
    fill(*db, QStringLiteral("r1"));
    // The triggers force a failure inside each operation. RAISE(ABORT) undoes only the statement
    // that hit it, so rows removed earlier in the same operation come back only if the whole
    // operation is rolled back. The first trigger stops deleting and wiping; the second fires just
    // when membership_ended is updated, which stops sealing.
    raw<void>([](SqliteConnection& c) {
        c.exec(
            R"(CREATE TRIGGER "keep_rooms" BEFORE DELETE ON "rooms" BEGIN SELECT RAISE(ABORT, 'kept'); END)");
        c.exec(R"(CREATE TRIGGER "keep_seal" BEFORE UPDATE OF "membership_ended" ON "rooms" BEGIN )"
               R"(SELECT RAISE(ABORT, 'kept'); END)");
    });
    EXPECT_THROW(runTask(db->deleteRoomData(QStringLiteral("r1"))), DatabaseError);
    EXPECT_THROW(runTask(db->sealRoom(QStringLiteral("r1"))), DatabaseError);
    EXPECT_THROW(runTask(db->wipeAll()), DatabaseError);
    EXPECT_EQ(countsFor(QStringLiteral("r1")), all(1));
}

TEST_F(RoomRows, WipingEmptiesEveryTableAndTheDatabaseStaysUsable) {
    fill(*db, QStringLiteral("r1"));
    fill(*db, QStringLiteral("r2"));
    runTask(db->wipeAll());
    // Here key_pins must be 0 as well, unlike after deleting a single room.
    EXPECT_EQ(countsFor(QStringLiteral("r1")), all(0));
    EXPECT_EQ(scalar(R"(SELECT COUNT(*) FROM "key_pins")"), 0);
    fill(*db, QStringLiteral("r3"));
    // The pin count covers all rooms, so a 1 also shows that no pin of r1 or r2 survived.
    EXPECT_EQ(countsFor(QStringLiteral("r3")), all(1));
}
