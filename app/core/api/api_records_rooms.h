#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace zeltavo {

// The room listing: the rooms, the ids of rooms whose membership has ended, and whether the
// server's media backend takes presigned uploads and downloads.
struct RoomListing {
    QSet<QString> endedRoomIds;
    bool r2Enabled = false;
    QList<QJsonObject> rooms;
};

// What asking to join gives: the room when the user is in at once, else the join request that
// waits for an admitting device.
struct JoinRoomAnswer {
    std::optional<QJsonObject> joinRequest;
    std::optional<QJsonObject> room;
};

} // namespace zeltavo
