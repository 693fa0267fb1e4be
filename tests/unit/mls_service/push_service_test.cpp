// The push-service stub of this platform.

#include "core/push_service.h"
#include "run_task.h"

#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::runTask;

namespace {

// Runs the push service's calls to completion and checks that they grant nothing and fire no
// callback. The permission state stays at notDetermined even after a request, the room on screen
// is plain state that can be set and cleared, and the stale-room filter is a static function that
// needs no object. Each task goes through runTask, so the check after it sees the finished result.
TEST(PushServiceTest, AsksForNothingAndOffersNoContainer) {
    PushService push;
    EXPECT_EQ(runTask(push.permissionStatus()), QStringLiteral("notDetermined"));
    EXPECT_FALSE(runTask(push.requestPermission()));
    EXPECT_EQ(runTask(push.permissionStatus()), QStringLiteral("notDetermined"));
    EXPECT_EQ(runTask(push.appGroupContainerPath()), std::nullopt);
    runTask(push.openNotificationSettings());
    runTask(push.clearRoomNotifications(QStringLiteral("r1")));
    runTask(push.clearKnockNotifications(QStringLiteral("r1")));
    runTask(push.syncPreviewMode(QStringLiteral("hidden")));
    runTask(push.unregister());
}

TEST(PushServiceTest, RemembersTheRoomOnScreenAndHoldsCallbacks) {
    bool called = false;
    // The client factory and both callbacks share one flag, so the last check shows that neither
    // storing them nor clearing a room runs one of them.
    PushService push([&called] {
        called = true;
        return ApiClient();
    });
    EXPECT_EQ(push.currentRoom(), std::nullopt);
    runTask(push.setCurrentRoom(QStringLiteral("r1")));
    EXPECT_EQ(push.currentRoom(), QStringLiteral("r1"));
    runTask(push.setCurrentRoom(std::nullopt));
    EXPECT_EQ(push.currentRoom(), std::nullopt);

    push.setOpenRoomCallback([&called](const QString&) { called = true; });
    push.setCatchUpCallback([&called] { called = true; });
    EXPECT_TRUE(push.hasOpenRoomCallback());
    EXPECT_TRUE(push.hasCatchUpCallback());
    runTask(push.clearRoomNotifications(QStringLiteral("r1")));
    EXPECT_FALSE(called);
}

TEST(PushServiceTest, StaleRoomsAreThoseWithoutUnreadCountsInTheirOrder) {
    struct Case {
        QStringList rooms;
        QMap<QString, qint64> unread;
        QStringList stale;
    };
    // The first case fails if the result is sorted: "c" and "b" must keep their places around "a".
    // In the last, "z" has unread messages but is not among the rooms, so it must not appear.
    const Case cases[] = {
        {{"c", "a", "b"}, {{"a", 2}}, {"c", "b"}},
        {{}, {{"a", 1}}, {}},
        {{"a", "b"}, {}, {"a", "b"}},
        {{"a"}, {{"a", 1}, {"z", 3}}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PushService::staleNotificationRooms(c.rooms, c.unread), c.stale) << c.rooms.join(',').toStdString();
}

} // namespace
