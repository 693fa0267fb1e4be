// Writes that name their rooms re-run the rooms list and the unread counts for those rooms only,
// and pass the watches of other rooms by. Whatever the order of such writes, the patched values
// equal a whole run's, and a list following them moves and changes only those rooms' rows.

#include "data/streams/row_models.h"
#include "db_test_support.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <atomic>
#include <functional>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

QString roomAt(int i) {
    return QStringLiteral("room-%1").arg(i, 2, 10, QLatin1Char('0'));
}

class PatchedWatches : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        for (int i = 0; i < 8; ++i) {
            RoomsCompanion c = roomNamed(roomAt(i), i % 3 ? QStringLiteral("Room %1").arg(i % 4) : QString());
            if (i % 4)
                c.lastActivityAt = 1000 + i % 3;
            runTask(db->upsertRoom(c));
        }
    }
    QList<Room> wholeRooms() { return runTask(db->watchRooms()->first()); }
    QMap<QString, qint64> wholeUnreads() { return runTask(db->watchVisibleUnreadCounts(me)->first()); }
    qint64 seq = 0;
    const QString me = QStringLiteral("me");
};

} // namespace

TEST_F(PatchedWatches, EveryStepEqualsAWholeRunAndMovesOnlyItsRows) {
    const auto message = [this](int room, const char* sender) {
        auto writing = db->upsertMessage(
            messageOf(roomAt(room), ++seq, QString::fromLatin1(sender), textContent(QStringLiteral("m"))));
        runTask(std::move(writing));
    };
    const struct Step {
        const char* what;
        std::function<void()> write;
        bool named; // the write names its rooms
    } steps[] = {
        {"news in a room at the bottom",
         [&] { runTask(db->bumpRoomActivity(roomAt(0), 1, QStringLiteral("p"), 5000)); }, true},
        {"a message from someone else", [&] { message(3, "ann"); }, true},
        {"two more, one own",
         [&] {
             message(3, "ann");
             message(5, "me");
         },
         true},
        {"read up", [&] { runTask(db->setMyLastReadSeq(roomAt(3), 2)); }, true},
        {"a tie on time and name", [&] { runTask(db->setRoomCard(roomAt(6), QStringLiteral("q"), 1001)); },
         true},
        {"back to no activity", [&] { runTask(db->setRoomCard(roomAt(0), std::nullopt, std::nullopt)); },
         true},
        {"an activity set only when none", [&] { runTask(db->touchRoomActivityIfNull(roomAt(0), 7000)); },
         true},
        {"the same again: nothing changes", [&] { runTask(db->touchRoomActivityIfNull(roomAt(0), 8000)); },
         true},
        {"a room renamed (whole run)", [&] { runTask(db->updateRoomName(roomAt(7), QStringLiteral("Aa"))); },
         false},
        {"a room goes (whole run)", [&] { runTask(db->deleteRoomData(roomAt(5))); }, false},
        {"news in two rooms at once",
         [&] {
             runTask(db->bumpRoomActivity(roomAt(1), 9, std::nullopt, 9000));
             runTask(db->bumpRoomActivity(roomAt(2), 9, std::nullopt, 9000));
             message(2, "bob");
         },
         true},
    };

    const std::shared_ptr<RoomsWatch> rooms = db->watchRooms();
    RoomsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.follow(rooms);
    UnreadCountsStream unreads;
    unreads.follow(db->watchVisibleUnreadCounts(me));
    ASSERT_TRUE(waitUntil([&] { return model.count() == 8 && unreads.hasValue(); }));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const quint64 before = rooms->version();
        step.write();
        const QList<Room> expected = wholeRooms();
        const QMap<QString, qint64> expectedUnreads = wholeUnreads();
        ASSERT_TRUE(
            waitUntil([&] { return model.rows() == expected && unreads.value() == expectedUnreads; }));
        EXPECT_EQ(rooms->value(), expected);
        if (rooms->version() != before) {
            EXPECT_EQ(rooms->lastPatch().has_value(), step.named);
        }
    }
    EXPECT_EQ(resets.size(), 0);
}

TEST_F(PatchedWatches, ANewMessageIsOneMoveAndOneChange) {
    const std::shared_ptr<RoomsWatch> rooms = db->watchRooms();
    RoomsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.follow(rooms);
    ASSERT_TRUE(waitUntil([&] { return model.count() == 8; }));
    const QString last = model.rows().last().id;
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    runTask(db->bumpRoomActivity(last, 1, QStringLiteral("hi"), 99999));
    ASSERT_TRUE(waitUntil([&] { return model.rows().first().id == last; }));
    EXPECT_EQ(moved.size(), 1);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 0);
    EXPECT_EQ(inserted.size() + removed.size(), 0);
    EXPECT_EQ(model.rows(), wholeRooms());
}

TEST_F(PatchedWatches, AWriteNamingItsRoomsPassesOtherRoomsWatchesBy) {
    const auto counting = [this](const QString& roomId, std::shared_ptr<std::atomic<int>> runs) {
        auto watch = db->watchQuery<qint64>(tableBit(TableId::Messages), [runs, roomId](SqliteConnection& c) {
            ++*runs;
            auto s = c.prepare(R"(SELECT COUNT(*) FROM "messages" WHERE "room_id" = ?)");
            s->bind(1, roomId);
            s->step();
            return s->integer(0);
        });
        watch->setRoom(roomId);
        return watch;
    };
    auto runsHere = std::make_shared<std::atomic<int>>(0);
    auto runsThere = std::make_shared<std::atomic<int>>(0);
    const auto here = counting(roomAt(1), runsHere);
    const auto there = counting(roomAt(2), runsThere);
    QObject context;
    QObject::connect(here.get(), &WatchBase::changed, &context, [] {});
    QObject::connect(there.get(), &WatchBase::changed, &context, [] {});
    ASSERT_TRUE(waitUntil([&] { return here->hasValue() && there->hasValue(); }));

    runTask(
        db->upsertMessage(messageOf(roomAt(1), 1, QStringLiteral("ann"), textContent(QStringLiteral("m")))));
    ASSERT_TRUE(waitUntil([&] { return here->value() == 1; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(runsHere->load(), 2);
    EXPECT_EQ(runsThere->load(), 1) << "a write in another room";

    // A write that does not name its rooms reaches every watch of its tables.
    runTask(db->upsertMessagesTombstone(roomAt(1), 1));
    ASSERT_TRUE(waitUntil([&] { return runsThere->load() == 2; }));
}
