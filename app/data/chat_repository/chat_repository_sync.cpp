#include "data/chat_repository/chat_repository.h"

// Room sync: the room list from the server brought into the local database.

namespace zeltavo {

QCoro::Task<bool> ChatRepository::syncRooms() {
    co_return false; // TODO(sync helper)
}

QCoro::Task<> ChatRepository::_upsertRoomFromJson(QJsonObject, bool, std::optional<QSet<QString>>,
                                                  std::optional<qint64>) {
    co_return;
}

QCoro::Task<> ChatRepository::_repairRoomCard(QString, std::optional<qint64>) {
    co_return;
}

QCoro::Task<> ChatRepository::_sealRoom(QString) {
    co_return;
}

} // namespace zeltavo
