#include "data/chat_repository/chat_repository.h"

// Joining rooms and devices. Stubs until they are built.

namespace zeltavo {

QCoro::Task<bool> ChatRepository::_requestDeviceJoins(QStringList) {
    co_return false;
}

QCoro::Task<> ChatRepository::_pollPendingJoin(QString) {
    co_return;
}

QCoro::Task<> ChatRepository::_resumeJoinPolling() {
    co_return;
}

QCoro::Task<> ChatRepository::_ackAndEnter(QString, QString) {
    co_return;
}

QCoro::Task<> ChatRepository::_refileDeviceJoinIfNeeded(QString) {
    co_return;
}

void ChatRepository::_scheduleRefileBackoff(const QString&) {}

void ChatRepository::_scheduleRefile(const QString&, std::chrono::milliseconds) {}

QCoro::Task<std::optional<JoinOutcome>> ChatRepository::joinRoom(QString, std::optional<QString>,
                                                                 std::optional<QByteArray>,
                                                                 std::optional<QString>) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<Room>> ChatRepository::joinedRoomForInvite(QString) {
    co_return std::nullopt;
}

QCoro::Task<> ChatRepository::dismissClosedJoin(QString) {
    co_return;
}

} // namespace zeltavo
