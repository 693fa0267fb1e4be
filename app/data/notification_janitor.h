#pragma once

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zeltavo {

class AppDatabase;

// What the janitor needs of the push service: clearing one room's notifications (its
// `clearRoomNotifications`). The provider graph passes the push service's operation.
using ClearRoomNotifications = std::function<QCoro::Task<>(QString roomId)>;

// Clears the notifications of every room without visible unread messages for `userId`:
// takes the current unread counts, lists the rooms, and for each room not among the counts
// reads its count again just before clearing. Reads the database, never writes it.
QCoro::Task<> sweepStaleNotifications(std::shared_ptr<AppDatabase> db, ClearRoomNotifications clear,
                                      QString userId);

} // namespace zeltavo
