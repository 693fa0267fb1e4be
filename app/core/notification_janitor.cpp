/*
 * Clears the notifications of rooms in which a user has nothing unread. Rooms missing from the
 * unread map are only candidates; each is counted again before it is cleared.
 */
#include "core/notification_janitor.h"

#include "data/db/app_database.h"

namespace zeltavo {

// Tests for the key, not the number: a room listed with a count of 0 is not stale.
QStringList staleNotificationRooms(const QStringList& roomIds, const QMap<QString, qint64>& unreadCounts) {
    QStringList stale;
    for (const QString& id : roomIds)
        if (!unreadCounts.contains(id))
            stale.append(id);
    return stale;
}

QCoro::Task<> sweepStaleNotifications(std::shared_ptr<AppDatabase> db, ClearRoomNotifications clear,
                                      QString userId) {
    const auto counts = db->watchVisibleUnreadCounts(userId);
    auto reading = counts->first();
    const QMap<QString, qint64> unread = co_await std::move(reading);
    auto listing = db->allRooms();
    const QList<Room> rooms = co_await std::move(listing);
    QStringList ids;
    for (const Room& room : rooms)
        ids.append(room.id);
    for (const QString& roomId : staleNotificationRooms(ids, unread)) {
        // The map may be out of date after the waits for earlier rooms, so a message that arrived
        // meanwhile keeps its notification.
        auto counting = db->visibleUnreadCountOf(userId, roomId);
        const qint64 count = co_await std::move(counting);
        if (count < 1) {
            auto clearing = clear(roomId);
            co_await std::move(clearing);
        }
    }
}

} // namespace zeltavo
