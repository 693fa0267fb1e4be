/*
 * Checks the models and streams that the providers build on the local database and the current
 * repository. Rows are written straight to the database, or created on the server and
 * synchronised, and the tests wait until the change reaches a model through the event loop.
 * Besides the final contents they check how a model gets there: which signals it emits, what stays
 * alive without a holder, and what a session change restarts or leaves alone.
 */
#include "data/streams/unread_count.h"
#include "spine_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class DataStreamsTest : public SpineFixture {
protected:
    // Without an activity time the room sorts after those that have one.
    void addRoom(const QString& id, const QString& name, std::optional<qint64> activity = std::nullopt) {
        Room room;
        room.id = id;
        room.name = name;
        room.encryptionMode = QStringLiteral("plain");
        room.lastActivityAt = activity;
        runTask(providers->db()->upsertRoom(room.toCompanion()));
    }
    // Writes the messages from..to, both ends included, in one call. The ids are made from seq
    // alone, so s1 and c1 occur in each room given a seq 1, and roomId is what tells such rows
    // apart.
    void addMessages(const QString& roomId, qint64 from, qint64 to, const QString& senderId) {
        QList<MessagesCompanion> rows;
        for (qint64 seq = from; seq <= to; ++seq) {
            Message m;
            m.roomId = roomId;
            m.seq = seq;
            m.serverId = QStringLiteral("s%1").arg(seq);
            m.senderId = senderId;
            m.clientMsgId = QStringLiteral("c%1").arg(seq);
            m.contentJson =
                QStringLiteral(R"({"v":1,"alg":"plain","payload":{"type":"text","text":"m%1"}})").arg(seq);
            m.insertedAt = 1700000000 + seq;
            rows.append(m.toCompanion());
        }
        runTask(providers->db()->upsertMessages(rows));
    }
    // An empty list and one that has not loaded both have no rows, so tests wait here before they
    // trust a count of 0. The result is false if the wait runs out.
    template <typename Model> bool loaded(Model& model) {
        return waitUntil([&] { return !model.loading(); });
    }
};

const QString roomA = QStringLiteral("00000000-0000-4000-8000-00000000000a");
const QString roomB = QStringLiteral("00000000-0000-4000-8000-00000000000b");
const QString other = QStringLiteral("00000000-0000-4000-8000-0000000000ff");

} // namespace

TEST_F(DataStreamsTest, SignedOutTheUnreadsAreEmptyAndTheConnectionStaysLoading) {
    Providers& p = start();
    // Checked without a wait: signed out, the empty map has to be there from the start.
    EXPECT_TRUE(p.visibleUnreads()->hasValue());
    EXPECT_TRUE(p.visibleUnreads()->value().isEmpty());
    EXPECT_EQ(p.visibleUnread(roomA)->count(), 0);
    EXPECT_TRUE(p.connection()->loading());
}

TEST_F(DataStreamsTest, RoomsFollowTheDatabaseInTheirOrder) {
    Providers& p = start();
    RoomsModel* rooms = p.rooms();
    // Watches the model's signals for the rest of the test and aborts on a breach of Qt's model
    // rules, such as a row count that does not fit the rows announced.
    QAbstractItemModelTester tester(rooms, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(loaded(*rooms));
    EXPECT_EQ(rooms->rowCount(), 0);
    addRoom(roomA, QStringLiteral("Alpha"));
    addRoom(roomB, QStringLiteral("Beta"), 1700000000);
    ASSERT_TRUE(waitUntil([&] { return rooms->rowCount() == 2; }));
    EXPECT_EQ(rooms->rows().at(0).id, roomB); // activity first, rooms without one after
    // The spies start after both rooms are in, so the insertions are not counted.
    QSignalSpy resets(rooms, &QAbstractItemModel::modelReset);
    QSignalSpy moves(rooms, &QAbstractItemModel::rowsMoved);
    // 1700000100 is later than Beta's 1700000000, so Alpha has to move from the second row to the
    // first.
    runTask(p.db()->setRoomCard(roomA, QStringLiteral("hi"), 1700000100));
    ASSERT_TRUE(waitUntil([&] { return rooms->rows().at(0).id == roomA; }));
    // A single move lets a view keep its items and position; a reset would make it start over.
    EXPECT_EQ(moves.count(), 1);
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(DataStreamsTest, ARoomShowsItsNewest300Messages) {
    Providers& p = start();
    addRoom(roomA, QStringLiteral("Alpha"));
    addMessages(roomA, 1, 301, other);
    const auto messages = p.messages(roomA);
    QAbstractItemModelTester tester(messages.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(loaded(*messages));
    ASSERT_EQ(messages->rowCount(), 300);
    EXPECT_EQ(messages->rows().first().seq, 301);
    // Newest first: of 301 messages the rows hold 301 down to 2, and message 1 falls outside the
    // 300.
    EXPECT_EQ(messages->rows().last().seq, 2);
    addMessages(roomA, 302, 302, other);
    ASSERT_TRUE(waitUntil([&] { return messages->rows().first().seq == 302; }));
    // Message 302 comes in at the top and pushes 2 out at the other end.
    EXPECT_EQ(messages->rowCount(), 300);
}

TEST_F(DataStreamsTest, AnUnknownRoomGivesNoneEmptyListsAndFalse) {
    Providers& p = start();
    const QString unknown = QStringLiteral("00000000-0000-4000-8000-000000000123");
    const auto room = p.room(unknown);
    ASSERT_TRUE(waitUntil([&] { return room->hasValue(); }));
    // The stream has a value, and that value is none: loaded and not found, which differs from
    // still loading.
    EXPECT_FALSE(room->value());
    EXPECT_FALSE(room->variantValue().isValid());
    const auto mismatch = p.leafPinMismatch(unknown);
    ASSERT_TRUE(waitUntil([&] { return mismatch->hasValue(); }));
    EXPECT_FALSE(mismatch->value());
    const auto members = p.members(unknown);
    const auto pending = p.pending(unknown);
    const auto invites = p.myInvites(unknown);
    const auto leaves = p.unverifiedLeaves(unknown);
    ASSERT_TRUE(loaded(*members) && loaded(*pending) && loaded(*invites) && loaded(*leaves));
    // Row counts are not negative here, so a sum of 0 means that all four lists are empty.
    EXPECT_EQ(members->rowCount() + pending->rowCount() + invites->rowCount() + leaves->rowCount(), 0);
}

TEST_F(DataStreamsTest, KeptFamiliesStayAndDroppedOnesStartFreshAfterTheirLastHolder) {
    Providers& p = start();
    {
        const std::weak_ptr<RoomStream> room = p.room(roomA);
        // Had the stream been dropped, lock() would give null and p.room() a new object, and the
        // two would differ.
        EXPECT_EQ(p.room(roomA), room.lock()); // kept though nobody holds it
    }
    // Declared outside the block so it can tell, after the last holder has gone, whether the model
    // went too.
    std::weak_ptr<MembersModel> released;
    {
        const auto members = p.members(roomA);
        EXPECT_EQ(p.members(roomA), members); // shared while held
        released = members;
        ASSERT_TRUE(loaded(*members));
    }
    EXPECT_TRUE(released.expired());
    const auto fresh = p.members(roomA);
    // The released model had finished loading, so a loading one cannot be the old one handed out
    // again.
    EXPECT_TRUE(fresh->loading()); // a new query
}

TEST_F(DataStreamsTest, ANewRepositoryRestartsTheRoomsAndTheConnection) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    server->createRoom(mine.userId(), QStringLiteral("Alpha")); // a local room the server lacks goes at sync
    Providers& p = start(mine);
    RoomsModel* rooms = p.rooms();
    ASSERT_TRUE(waitUntil([&] { return rooms->rowCount() == 1; }));
    // The connection has to be up before the rotation, or the loading state checked after it would
    // show nothing new.
    ASSERT_TRUE(waitUntil([&] { return p.connection()->hasValue() && p.connection()->value(); }));

    // A list emptied and filled again would also end with one row; removed rows would give that
    // away.
    QSignalSpy removes(rooms, &QAbstractItemModel::rowsRemoved);
    runTask(notifier().rotateToken(mine.accessToken()));
    EXPECT_TRUE(p.connection()->loading()); // follows the new repository from its next change
    ASSERT_TRUE(waitUntil([&] { return p.connection()->hasValue() && p.connection()->value(); }));
    EXPECT_EQ(rooms->rowCount(), 1); // the same rows: the restarted query changed nothing
    EXPECT_EQ(removes.count(), 0);
}

TEST_F(DataStreamsTest, OneRoomsUnreadNumberChangesOnlyWithItsOwnCountAndSurvivesASessionChange) {
    const Session mine = storyAccount(QStringLiteral("mina"));
    // The server chooses these ids; the local names hide the constants of the same name above.
    const QString roomA = server->createRoom(mine.userId(), QStringLiteral("Alpha"));
    const QString roomB = server->createRoom(mine.userId(), QStringLiteral("Beta"));
    Providers& p = start(mine);
    ASSERT_TRUE(waitUntil([&] { return p.rooms()->rowCount() == 2; })); // synchronised
    const auto unreadA = p.visibleUnread(roomA);
    addMessages(roomA, 1, 2, other);
    ASSERT_TRUE(waitUntil([&] { return unreadA->count() == 2; }));

    // Starts once the count has reached 2, so the final 0 covers room B's messages, the user's own
    // message and the profile change.
    QSignalSpy changes(unreadA.get(), &UnreadCount::countChanged);
    addMessages(roomB, 1, 3, other); // another room's count
    // Waiting for B's 3 proves that the shared map did change while A's number stayed still.
    ASSERT_TRUE(waitUntil([&] { return p.visibleUnreads()->value().value(roomB) == 3; }));
    addMessages(roomA, 3, 3, mine.userId()); // own messages are not unread
    runTask(notifier().updateProfile(std::nullopt, QStringLiteral("bio")));
    EXPECT_EQ(unreadA->count(), 2); // kept while the new map loads
    // The count is read again once the new map is there, since a wrong value could come in with
    // it.
    ASSERT_TRUE(waitUntil([&] { return p.visibleUnreads()->hasValue(); }));
    EXPECT_EQ(unreadA->count(), 2);
    EXPECT_EQ(changes.count(), 0);
}
