/*
 * Runs one sweep as a single coroutine that awaits each read and each clear in turn, so an
 * exception from any step ends it with the remaining rooms untouched.
 */
#include "data/notification_janitor.h"

#include "core/push_service.h"
#include "data/db/app_database.h"

namespace zeltavo {

QCoro::Task<> sweepStaleNotifications(std::shared_ptr<AppDatabase> db, ClearRoomNotifications clear,
                                      QString userId) {
    const auto counts = db->watchVisibleUnreadCounts(userId);
    auto reading = counts->first();
    const QMap<QString, qint64> unread = co_await std::move(reading);
    auto listing = db->roomPresences();
    const QList<RoomPresence> rooms = co_await std::move(listing);
    QStringList ids;
    ids.reserve(rooms.size());
    for (const RoomPresence& room : rooms)
        ids.append(room.id);
    for (const QString& roomId : PushService::staleNotificationRooms(ids, unread)) {
        // Earlier clears were awaited since the counts were taken, so a room that gained an unread
        // message meanwhile reads 1 or more here and is kept.
        auto counting = db->visibleUnreadCountOf(userId, roomId);
        const qint64 count = co_await std::move(counting);
        if (count < 1) {
            auto clearing = clear(roomId);
            co_await std::move(clearing);
        }
    }
}

} // namespace zeltavo
