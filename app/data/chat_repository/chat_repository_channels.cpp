#include "data/chat_repository/chat_repository.h"

// Room channels: joining and leaving room topics, catch-up, realtime room events, read markers.

namespace zeltavo {

QCoro::Task<> ChatRepository::markRead(QString, qint64) {
    co_return;
}

QCoro::Task<> ChatRepository::_joinRoomChannel(QString) {
    co_return;
}

QCoro::Task<> ChatRepository::_leaveRoomChannel(QString) {
    co_return;
}

QCoro::Task<bool> ChatRepository::_joinAndCatchUp(QString, std::optional<qint64>) {
    co_return false;
}

QCoro::Task<bool> ChatRepository::_catchUpRoom(QString, std::optional<qint64>) {
    co_return false;
}

QCoro::Task<> ChatRepository::_removePendingFor(QList<QJsonObject>) {
    co_return;
}

QCoro::Task<> ChatRepository::_onRoomEvent(QString, PhoenixEvent) {
    co_return;
}

void ChatRepository::_pushRead(const QString&, qint64) {}

QCoro::Task<> ChatRepository::_refreshCardAfterTombstone(QString, qint64) {
    co_return;
}

} // namespace zeltavo
