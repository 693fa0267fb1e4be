/*
 * Checks that the notification sweep clears the rooms without unread messages and leaves the
 * others alone. The sweep reads rooms and messages from the test database and awaits a callback
 * for each room to clear; the fixture's callback just notes the ids, so both the choice and the
 * order can be compared. The last test feeds the selection step its room list and counts directly,
 * without a database.
 */
#include "core/push_service.h"
#include "data/notification_janitor.h"
#include "db_test_support.h"

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class Janitor : public DbTest {
protected:
    // The coroutine takes the id by value, so its frame owns the text. It writes through the
    // captured fixture, which must outlive the sweep; runTask finishes the sweep inside the test.
    ClearRoomNotifications recorder() {
        return [this](QString roomId) -> QCoro::Task<> {
            cleared << roomId;
            co_return;
        };
    }
    QStringList cleared;
};

} // namespace

TEST_F(Janitor, ClearsEveryRoomWithoutUnreadMessagesInRoomListOrder) {
    for (const char* id : {"a", "b", "c"})
        runTask(db->upsertRoom(roomNamed(QString::fromLatin1(id))));
    runTask(db->upsertMessage(messageOf(QStringLiteral("b"), 1, QStringLiteral("other"), textContent("hi"))));
    // A message sent by "me" is not unread for "me", so room c is cleared like the empty room a;
    // only b is kept.
    runTask(db->upsertMessage(messageOf(QStringLiteral("c"), 1, QStringLiteral("me"), textContent("mine"))));

    // The expected order is read from the database, not assumed, so the test holds whatever order
    // allRooms uses for rooms that are otherwise alike.
    QStringList order;
    for (const Room& r : runTask(db->allRooms()))
        if (r.id != QLatin1String("b"))
            order << r.id;
    runTask(sweepStaleNotifications(db, recorder(), QStringLiteral("me")));
    EXPECT_EQ(cleared, order);
}

TEST_F(Janitor, DoesNothingWithoutRooms) {
    runTask(sweepStaleNotifications(db, recorder(), QStringLiteral("me")));
    EXPECT_TRUE(cleared.isEmpty());
}

TEST(StaleNotificationRooms, KeepsTheRoomsWithoutCountsInTheirOrder) {
    // Rooms without unread messages are missing from the map instead of being listed with zero.
    const QMap<QString, qint64> unread{{QStringLiteral("b"), 3}};
    EXPECT_EQ(PushService::staleNotificationRooms({"c", "b", "a"}, unread), (QStringList{"c", "a"}));
    EXPECT_TRUE(PushService::staleNotificationRooms({}, unread).isEmpty());
}
