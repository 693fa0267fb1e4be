#pragma once

#include "core/api/api_client.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zeltavo {

// The push-notification service. This platform has no push: it asks for no permission,
// registers and shows nothing, but keeps the operations the rest of the app calls, the room on
// screen, and the two callbacks the app shell installs. Every operation completes at once and
// never fails.
class PushService {
public:
    // Gives the current API client; kept for platforms with push registration.
    using ApiClientSource = std::function<ApiClient()>;
    using OpenRoomCallback = std::function<void(const QString& roomId)>;
    using CatchUpCallback = std::function<void()>;

    explicit PushService(ApiClientSource apiClient = {}) : _apiClient(std::move(apiClient)) {}

    QCoro::Task<QString> permissionStatus() const;
    QCoro::Task<bool> requestPermission();
    // No shared container here: none, so the MLS store lives in application support.
    QCoro::Task<std::optional<QString>> appGroupContainerPath() const;
    // None when the room screen goes away.
    QCoro::Task<> setCurrentRoom(std::optional<QString> roomId);
    const std::optional<QString>& currentRoom() const { return _currentRoom; }
    QCoro::Task<> openNotificationSettings();
    QCoro::Task<> clearRoomNotifications(QString roomId);
    QCoro::Task<> clearKnockNotifications(QString roomId);
    QCoro::Task<> syncPreviewMode(QString previewMode);
    QCoro::Task<> unregister();

    // Never called on this platform; held for the app shell.
    void setOpenRoomCallback(OpenRoomCallback callback) { _openRoom = std::move(callback); }
    void setCatchUpCallback(CatchUpCallback callback) { _catchUp = std::move(callback); }
    bool hasOpenRoomCallback() const { return bool(_openRoom); }
    bool hasCatchUpCallback() const { return bool(_catchUp); }

    // The room ids, in their order, that are not keys of `unreadCounts`.
    static QStringList staleNotificationRooms(const QStringList& roomIds,
                                              const QMap<QString, qint64>& unreadCounts);

private:
    ApiClientSource _apiClient;
    std::optional<QString> _currentRoom;
    OpenRoomCallback _openRoom;
    CatchUpCallback _catchUp;
};

} // namespace zeltavo
