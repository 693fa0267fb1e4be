/*
 * Checks how watches turn database writes into values for their listeners, and what the watched
 * lists contain. A watch runs its query on the worker, and its result comes back through the event
 * loop, so the tests wait for values instead of reading them right after a write. Where no further
 * value is expected, they let some time pass first. Several tests count query runs apart from
 * values, because a re-run whose result is unchanged emits nothing.
 */
#include "db_test_support.h"

#include <QThread>

#include <atomic>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Also written out as 'r1' in the raw SQL of the read-ahead test; the two must stay equal.
const QString room = QStringLiteral("r1");

// Every value a watch emits, in order.
template <typename T> struct Recorder {
    // Connecting is what sets the watch going. The signal carries no value, so the slot reads the
    // watch's current one. The slots capture this, so a recorder has to stay where it was built.
    explicit Recorder(std::shared_ptr<Watch<T>> w) : watch(std::move(w)) {
        connection = QObject::connect(watch.get(), &WatchBase::changed, &context,
                                      [this] { values.append(watch->value()); });
        failConnection = QObject::connect(watch.get(), &WatchBase::failed, &context, [this] { ++failures; });
    }
    // More values than asked for also satisfy it; a test that needs an exact number checks the
    // size after settle().
    bool waitFor(qsizetype n) {
        return waitUntil([&] { return values.size() >= n; });
    }
    // Lets queued re-runs finish, so that a missing emission is really missing.
    void settle() {
        // The condition is never true, so events are processed for the whole 100 ms.
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    // Ends listening but keeps the recorded values for later checks, which destroying the recorder
    // would not.
    void stop() {
        QObject::disconnect(connection);
        QObject::disconnect(failConnection);
    }

    std::shared_ptr<Watch<T>> watch;
    // Receiver of both connections: when the recorder goes, they go with it, so no slot runs on a
    // destroyed recorder.
    QObject context;
    QMetaObject::Connection connection;
    QMetaObject::Connection failConnection;
    QList<T> values;
    int failures = 0;
};

class Watches : public DbTest {
protected:
    void SetUp() override {
        // Comes first, since it sets up the database used on the next line.
        DbTest::SetUp();
        runTask(db->upsertRoom(roomNamed(room)));
    }
    // A watched count of the room's messages that counts its own runs.
    std::shared_ptr<Watch<qint64>> countingWatch(std::shared_ptr<std::atomic<int>> runs) {
        // The table bit names the table whose writes re-run the query. The counter is atomic
        // because the worker raises it while the test reads it, and shared because the query may
        // live longer than the test's variable.
        return db->watchQuery<qint64>(tableBit(TableId::Messages), [runs](SqliteConnection& c) {
            ++*runs;
            auto s = c.prepare(R"(SELECT COUNT(*) FROM "messages")");
            s->step();
            return s->integer(0);
        });
    }
    // Returns when the write has finished, so messages added one after another are separate
    // writes, not a burst.
    void addMessage(qint64 seq, const QString& sender = QStringLiteral("u")) {
        runTask(db->upsertMessage(messageOf(room, seq, sender, textContent(QStringLiteral("m")))));
    }
};

} // namespace

TEST_F(Watches, ARoomAppearsAndGoes) {
    Recorder rec(db->watchRoom(QStringLiteral("new")));
    ASSERT_TRUE(rec.waitFor(1));
    EXPECT_FALSE(rec.values[0]); // the current state at once: no such room
    runTask(db->upsertRoom(roomNamed(QStringLiteral("new"), QStringLiteral("New"))));
    ASSERT_TRUE(rec.waitFor(2));
    ASSERT_TRUE(rec.values[1]);
    EXPECT_EQ(rec.values[1]->name, QStringLiteral("New"));
    // The row's removal is a result like any other: the watch emits an empty value and goes on.
    runTask(db->deleteRoomData(QStringLiteral("new")));
    ASSERT_TRUE(rec.waitFor(3));
    EXPECT_FALSE(rec.values[2]);
}

TEST_F(Watches, EmitOnlyWhenTheResultChanges) {
    Recorder rec(db->watchRoom(room));
    ASSERT_TRUE(rec.waitFor(1));
    // Writes to the table that leave this room's row as it was.
    runTask(db->upsertRoom(roomNamed(QStringLiteral("other"))));
    runTask(db->updateRoomName(room, QStringLiteral("Room")));
    // Gives both writes time to cause a re-run, so that a single value really means nothing was
    // emitted.
    rec.settle();
    EXPECT_EQ(rec.values.size(), 1);
    // A real change afterwards shows that the watch was still alive during the silence.
    runTask(db->updateRoomName(room, QStringLiteral("Renamed")));
    ASSERT_TRUE(rec.waitFor(2));
    EXPECT_EQ(rec.values[1]->name, QStringLiteral("Renamed"));
}

// Runs are counted instead of values: the number of messages does not change here, so a needless
// re-run would go unseen in the values.
TEST_F(Watches, WritesToOtherTablesDoNotRerun) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    Recorder rec(countingWatch(runs));
    ASSERT_TRUE(rec.waitFor(1));
    runTask(db->upsertRoom(roomNamed(QStringLiteral("x"))));
    runTask(db->upsertMember(memberOf(room, QStringLiteral("u"))));
    rec.settle();
    EXPECT_EQ(runs->load(), 1);
}

TEST_F(Watches, ABurstOfWritesRerunsOnceAndABatchOnlyAfterItCommits) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    Recorder rec(countingWatch(runs));
    ASSERT_TRUE(rec.waitFor(1));

    // Hold the worker while three writes queue up; their completions then land in one turn.
    std::atomic<bool> release = false;
    // Keeps the worker busy until release is set, so the writes below have to queue. The job
    // refers to a local variable and must be waited for before that goes out of scope.
    auto gate = db->runRaw<void>(0, [&](SqliteConnection&) {
        while (!release)
            QThread::msleep(1);
    });
    auto a = db->upsertMessage(messageOf(room, 1, QStringLiteral("u"), std::nullopt));
    auto b = db->upsertMessage(messageOf(room, 2, QStringLiteral("u"), std::nullopt));
    auto c = db->upsertMessage(messageOf(room, 3, QStringLiteral("u"), std::nullopt));
    release = true;
    // Sleeping does not process events. The three writes finish meanwhile, and their completions
    // are all handled when the loop turns again.
    QThread::msleep(200);
    runTask(std::move(gate));
    runTask(std::move(a));
    runTask(std::move(b));
    runTask(std::move(c));
    ASSERT_TRUE(rec.waitFor(2));
    rec.settle();
    EXPECT_EQ(runs->load(), 2);
    // The jump from 0 to 3 shows that no run happened between the writes.
    EXPECT_EQ(rec.values, (QList<qint64>{0, 3}));

    // Sequence numbers 10 to 109 make 100 messages; with the three above that is 103, reached by
    // one more run.
    QList<MessagesCompanion> batch;
    for (qint64 seq = 10; seq < 110; ++seq)
        batch << messageOf(room, seq, QStringLiteral("u"), std::nullopt);
    runTask(db->upsertMessages(batch));
    ASSERT_TRUE(rec.waitFor(3));
    rec.settle();
    EXPECT_EQ(runs->load(), 3);
    EXPECT_EQ(rec.values.last(), 103);
}

TEST_F(Watches, NothingRunsWhileNobodyListens) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto watch = countingWatch(runs);
    // Written before anyone listens: it must not start the query, but the first value later has to
    // include it.
    addMessage(1);
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(runs->load(), 0);

    Recorder rec(watch);
    ASSERT_TRUE(rec.waitFor(1));
    EXPECT_EQ(rec.values[0], 1);
    rec.stop();
    addMessage(2);
    addMessage(3);
    rec.settle();
    // Still the one run of the first listener; the two messages written after stop() caused none.
    EXPECT_EQ(runs->load(), 1);

    // Listening again starts it with the current result, emitted at once.
    {
        Recorder again(watch);
        ASSERT_TRUE(again.waitFor(1));
        EXPECT_EQ(again.values[0], 3);
    }
    // A listener that goes away without disconnecting stops it as well.
    addMessage(4);
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    // One run for each of the two listeners so far, and none for message 4, although the watch
    // itself still exists.
    EXPECT_EQ(runs->load(), 2);
    Recorder last(watch);
    ASSERT_TRUE(last.waitFor(1));
    EXPECT_EQ(last.values[0], 4);
}

// A screen listens while its page is built: its query must be under way before the event loop
// turns again, and the run it started still gives one first value.
TEST_F(Watches, ListenStartsTheQueryAtOnceAndEmitsItsResultOnce) {
    addMessage(1);
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto watch = countingWatch(runs);
    QObject context;
    QList<qint64> values;
    watch->listen(&context, [&](qint64 v) { values << v; });
    // No events processed: only a run started inside listen() reaches the worker.
    for (int i = 0; i < 500 && runs->load() == 0; ++i)
        QThread::msleep(10);
    // The loop above sleeps up to 500 times 10 ms, so the worker has about five seconds to begin,
    // and no event is delivered in that time.
    EXPECT_EQ(runs->load(), 1);
    ASSERT_TRUE(waitUntil([&] { return values.size() == 1; }));
    // Time for a second run or a repeated value to show up, should listening have started the
    // query twice.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(values, (QList<qint64>{1}));
    EXPECT_EQ(runs->load(), 1);
}

TEST_F(Watches, FirstGivesOneCurrentValueAndListenDeliversItToLateListeners) {
    // Made before the message is written: first() must give the state at the time of asking, not
    // at creation.
    auto watch = db->watchMessages(room);
    addMessage(1);
    EXPECT_EQ(runTask(watch->first()).size(), 1);
    Recorder rec(watch);
    ASSERT_TRUE(rec.waitFor(1));

    QObject context;
    QList<int> sizes;
    // The watch already runs for rec and has a value, so this later listener gets one message's
    // list without any new write.
    watch->listen(&context, [&](const QList<Message>& messages) { sizes << int(messages.size()); });
    ASSERT_TRUE(waitUntil([&] { return sizes.size() == 1; }));
    addMessage(2);
    ASSERT_TRUE(waitUntil([&] { return sizes.size() == 2; }));
    EXPECT_EQ(sizes, (QList<int>{1, 2}));
}

TEST_F(Watches, AFailingQueryReportsAndKeepsRunning) {
    // Counting unread messages looks into their content, so one message with broken JSON makes the
    // whole query fail.
    Recorder rec(db->watchVisibleUnreadCounts(QStringLiteral("me")));
    ASSERT_TRUE(rec.waitFor(1));
    EXPECT_TRUE(rec.values[0].isEmpty());
    runTask(db->upsertMessage(messageOf(room, 1, QStringLiteral("u"), QStringLiteral("{broken"))));
    // A failed run reports through failed and adds no value; the next value is therefore number
    // two.
    ASSERT_TRUE(waitUntil([&] { return rec.failures == 1; }));
    EXPECT_TRUE(rec.watch->error());
    // The same room and sequence number, so this replaces the broken message. The write triggers a
    // run that succeeds and clears the error.
    runTask(db->upsertMessage(messageOf(room, 1, QStringLiteral("u"), textContent(QStringLiteral("ok")))));
    ASSERT_TRUE(rec.waitFor(2));
    EXPECT_FALSE(rec.watch->error());
    EXPECT_EQ(rec.values[1].value(room), 1);
}

TEST_F(Watches, RoomsListOrder) {
    // Removes the room made in SetUp, which would otherwise appear in the list.
    runTask(db->wipeAll());
    const struct {
        const char* id;
        const char* name;
        std::optional<qint64> at;
    } rooms[] = {
        {"never", "A never", std::nullopt},  {"old", "Old", 1000}, {"new-b", "b", 5000}, {"new-B", "B", 5000},
        {"never2", "0 never", std::nullopt},
    };
    for (const auto& r : rooms) {
        RoomsCompanion c = roomNamed(QString::fromLatin1(r.id), QString::fromLatin1(r.name));
        c.lastActivityAt = r.at;
        runTask(db->upsertRoom(c));
    }
    QStringList order;
    for (const Room& r : runTask(db->watchRooms()->first()))
        order << r.id;
    // Latest activity comes first and rooms without any come last. Ties go by name in byte order:
    // "B" before "b" at 5000, and "0 never" before "A never".
    EXPECT_EQ(order, (QStringList{"new-B", "new-b", "old", "never2", "never"}));
}

TEST_F(Watches, MessagesKeepTheNewest300AndShowTombstones) {
    // One message more than the list holds, with a reaction as the second newest.
    QList<MessagesCompanion> batch;
    for (qint64 seq = 1; seq <= 301; ++seq)
        batch << messageOf(room, seq, QStringLiteral("u"),
                           seq == 300 ? reactionContent(2, "add") : textContent(QStringLiteral("m")));
    runTask(db->upsertMessages(batch));
    Recorder rec(db->watchMessages(room));
    ASSERT_TRUE(rec.waitFor(1));
    ASSERT_EQ(rec.values[0].size(), 300);
    // 301 down to 2 makes 300 entries, so the reaction takes a place and message 1 falls off the
    // end.
    EXPECT_EQ(rec.values[0].first().seq, 301);
    EXPECT_EQ(rec.values[0].last().seq, 2);

    runTask(db->upsertMessagesTombstone(room, 301));
    ASSERT_TRUE(rec.waitFor(2));
    // A deleted text message keeps its place, marked and without content.
    EXPECT_TRUE(rec.values[1].first().deleted);
    EXPECT_FALSE(rec.values[1].first().contentJson);
    runTask(db->upsertMessagesTombstone(room, 300)); // a reaction leaves the list
    ASSERT_TRUE(rec.waitFor(3));
    EXPECT_EQ(rec.values[2][1].seq, 299);
    // With the reaction gone a place is free, and message 1 moves in.
    EXPECT_EQ(rec.values[2].last().seq, 1);
}

TEST_F(Watches, UnreadCountsFollowMessagesAndReadMarkers) {
    runTask(db->upsertRoom(roomNamed(QStringLiteral("quiet"))));
    Recorder rec(db->watchVisibleUnreadCounts(QStringLiteral("me")));
    ASSERT_TRUE(rec.waitFor(1));
    addMessage(1);
    addMessage(2);
    addMessage(3, QStringLiteral("me"));
    // Looks at the latest value, not at how many there were, as runs for writes close together may
    // merge. Two of the three messages count; the third is the user's own.
    ASSERT_TRUE(waitUntil([&] { return rec.values.last().value(room) == 2; }));
    EXPECT_FALSE(rec.values.last().contains(QStringLiteral("quiet")));
    // Everything up to 2 is now read and message 3 is the user's own, so the room leaves the map
    // instead of staying with 0.
    runTask(db->setMyLastReadSeq(room, 2));
    ASSERT_TRUE(waitUntil([&] { return rec.values.last().isEmpty(); }));
}

// The lists read ahead at start, before the session names its user, are the first values of the
// rooms and unread watches; once anything has written after them, on this connection or another,
// the watches read the file instead.
TEST_F(Watches, ListsReadAheadAtStartAreTheFirstValuesUntilAWriteComesBetween) {
    const QString other = QStringLiteral("r2");
    runTask(db->upsertRoom(roomNamed(other, QStringLiteral("Other"))));
    addMessage(1);
    addMessage(2, QStringLiteral("me"));
    addMessage(3, QStringLiteral("m\u00e9")); // not "me": compared by its bytes
    // A reaction does not count as unread.
    runTask(db->upsertMessage(messageOf(room, 4, QStringLiteral("u"), reactionContent(1, "add"))));
    runTask(
        db->upsertMessage(messageOf(other, 1, QStringLiteral("me"), textContent(QStringLiteral("mine")))));
    // Makes new watches on each call, so no value is carried over from an earlier one.
    const auto firstValues = [&] {
        return std::pair(runTask(db->watchRooms()->first()),
                         runTask(db->watchVisibleUnreadCounts(QStringLiteral("me"))->first()));
    };
    // Taken before anything is read ahead, as the baseline. Of the four messages in the room only
    // 1 and 3 count.
    const auto fromFile = firstValues();
    ASSERT_EQ(fromFile.second, (QMap<QString, qint64>{{room, 2}}));

    struct Case {
        const char* name;
        // What happens between reading ahead and the first watch.
        std::function<void()> between;
        QString roomName;
        qint64 unread;
    };
    // A read marker of 1 leaves message 3 unread, so the count is 1; a marker of 3 leaves none.
    const std::vector<Case> cases = {
        {"nothing", [] {}, QStringLiteral("Room"), 2},
        {"a write here", [&] { runTask(db->setMyLastReadSeq(room, 1)); }, QStringLiteral("Room"), 1},
        {"a rename here", [&] { runTask(db->updateRoomName(room, QStringLiteral("Renamed"))); },
         QStringLiteral("Renamed"), 2},
        {"another connection's commit",
         [&] {
             // This commit does not go through db, so no write of its own tells it that the lists
             // are out of date.
             SqliteConnection elsewhere(path());
             elsewhere.run(
                 R"(UPDATE "rooms" SET "name" = 'Elsewhere', "my_last_read_seq" = 3 WHERE "id" = ?)", room);
         },
         QStringLiteral("Elsewhere"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the row back to the same start for each case. It has to come before the read-ahead,
        // as a later write would make the lists stale in every case.
        runTask(db->runRaw<void>(tables(TableId::Rooms), [](SqliteConnection& s) {
            s.run(R"(UPDATE "rooms" SET "name" = 'Room', "my_last_read_seq" = 0 WHERE "id" = 'r1')");
        }));
        // Takes no user: the counts must fit whichever user the unread watch names afterwards.
        db->readStartLists();
        c.between();
        const auto [rooms, unreads] = firstValues();
        ASSERT_EQ(rooms.size(), fromFile.first.size());
        const auto named =
            std::find_if(rooms.cbegin(), rooms.cend(), [&](const Room& r) { return r.id == room; });
        ASSERT_NE(named, rooms.cend());
        EXPECT_EQ(named->name, c.roomName);
        // A room missing from the map reads as 0 here, which is what the last case expects.
        EXPECT_EQ(unreads.value(room), c.unread);
        // That room holds nothing but the user's own message.
        EXPECT_FALSE(unreads.contains(other));
        // Taken once: the next watches read the file, and find the same.
        const auto [roomsAgain, unreadsAgain] = firstValues();
        EXPECT_TRUE(roomsAgain == rooms);
        EXPECT_EQ(unreadsAgain, unreads);
    }
}

TEST_F(Watches, PinMismatchFollowsPinsAndUnverifiedDevices) {
    Recorder rec(db->watchLeafPinMismatch(room));
    ASSERT_TRUE(rec.waitFor(1));
    EXPECT_FALSE(rec.values[0]);
    KeyPinsCompanion pin;
    pin.deviceId = QStringLiteral("d1");
    pin.userId = QStringLiteral("u");
    pin.publicKey = QStringLiteral("k");
    pin.firstSeenAt = 1;
    runTask(db->upsertKeyPin(pin));
    runTask(db->upsertUnverifiedLeaf(room, QStringLiteral("d1"), QStringLiteral("k2")));
    // A device of another room, which must not affect this one.
    runTask(db->upsertUnverifiedLeaf(QStringLiteral("elsewhere"), QStringLiteral("d2"), QStringLiteral("k")));
    // The writes before this one leave the result false and emit nothing, so the second value is
    // the change to true.
    runTask(db->markPinMismatch(QStringLiteral("d1")));
    ASSERT_TRUE(rec.waitFor(2));
    EXPECT_TRUE(rec.values[1]);
    // The pin stays marked, yet the result falls back to false: a mismatch counts for a room only
    // while the device is among its unverified leaves.
    runTask(db->removeUnverifiedLeaf(room, QStringLiteral("d1")));
    ASSERT_TRUE(rec.waitFor(3));
    EXPECT_FALSE(rec.values[2]);
}

TEST_F(Watches, ListsOfTheOtherTables) {
    PendingJoinsCompanion older;
    older.requestId = QStringLiteral("j-old");
    older.roomId = room;
    older.createdAt = 10;
    PendingJoinsCompanion newer = older;
    newer.requestId = QStringLiteral("j-new");
    newer.createdAt = 20;
    runTask(db->addPendingJoin(older));
    runTask(db->addPendingJoin(newer));
    runTask(db->closePendingJoin(QStringLiteral("j-old")));
    const QList<PendingJoin> joins = runTask(db->watchPendingJoins()->first());
    ASSERT_EQ(joins.size(), 2);
    // Newest first. The closed join stays in the list and only its status changes.
    EXPECT_EQ(joins[0].requestId, QStringLiteral("j-new"));
    EXPECT_EQ(joins[1].status, QStringLiteral("closed"));

    // Added in the wrong order on purpose: pending messages come oldest first by creation time,
    // not in the order of insertion.
    for (const auto& [id, at] : {std::pair{"late", 30}, {"early", 10}}) {
        PendingMessagesCompanion p;
        p.clientMsgId = QString::fromLatin1(id);
        p.roomId = room;
        p.contentJson = QStringLiteral("{}");
        p.createdAt = at;
        runTask(db->addPending(p));
    }
    const QList<PendingMessage> pending = runTask(db->watchPending(room)->first());
    ASSERT_EQ(pending.size(), 2);
    EXPECT_EQ(pending[0].clientMsgId, QStringLiteral("early"));

    runTask(db->upsertMember(memberOf(room, QStringLiteral("u2"))));
    // Belongs to another room, so the list below must still have one entry.
    runTask(db->upsertMember(memberOf(QStringLiteral("r2"), QStringLiteral("u3"))));
    EXPECT_EQ(runTask(db->watchMembers(room)->first()).size(), 1);
    runTask(db->upsertUnverifiedLeaf(room, QStringLiteral("d9"), QStringLiteral("k")));
    EXPECT_EQ(runTask(db->watchUnverifiedLeaves(room)->first()).size(), 1);
}

TEST_F(Watches, AWatchOutlivingItsDatabaseStopsQuietly) {
    auto watch = db->watchRooms();
    Recorder rec(watch);
    ASSERT_TRUE(rec.waitFor(1));
    // The watch and its listener are still held here, so both outlive the database.
    closeDatabase();
    // Asking a watch whose database is gone must end in an error; a task that never finished would
    // hang its caller.
    EXPECT_THROW(runTask(watch->first()), Error);
    // Leaves the fixture with an open database, as SetUp did.
    db = openDatabase();
}
