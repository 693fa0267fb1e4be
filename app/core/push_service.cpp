/*
 * Answers the push operations with fixed results and contacts no notification system. Of the
 * coroutines here, only setCurrentRoom changes state.
 */
#include "core/push_service.h"

namespace zeltavo {

QCoro::Task<QString> PushService::permissionStatus() const {
    co_return QStringLiteral("notDetermined");
}

QCoro::Task<bool> PushService::requestPermission() {
    co_return false;
}

QCoro::Task<std::optional<QString>> PushService::appGroupContainerPath() const {
    co_return std::nullopt;
}

QCoro::Task<> PushService::setCurrentRoom(std::optional<QString> roomId) {
    // A QCoro task starts running when called, so the room is already stored when the call
    // returns, awaited or not.
    _currentRoom = std::move(roomId);
    co_return;
}

QCoro::Task<> PushService::openNotificationSettings() {
    co_return;
}

QCoro::Task<> PushService::clearRoomNotifications(QString) {
    co_return;
}

QCoro::Task<> PushService::clearKnockNotifications(QString) {
    co_return;
}

QCoro::Task<> PushService::syncPreviewMode(QString) {
    co_return;
}

QCoro::Task<> PushService::unregister() {
    co_return;
}

QStringList PushService::staleNotificationRooms(const QStringList& roomIds,
                                                const QMap<QString, qint64>& unreadCounts) {
    QStringList stale;
    // Only the key counts, not its value: rooms a, b with counts {b: 0} give a.
    for (const QString& id : roomIds)
        if (!unreadCounts.contains(id))
            stale.append(id);
    return stale;
}

} // namespace zeltavo
