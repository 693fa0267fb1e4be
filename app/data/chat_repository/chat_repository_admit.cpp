#include "data/chat_repository/chat_repository.h"

// Admitting joiners. Stubs until they are built.

namespace zeltavo {

QCoro::Task<> ChatRepository::_syncJoinRequests(QString) {
    co_return;
}

QCoro::Task<> ChatRepository::_handleJoinRequest(QString, QString) {
    co_return;
}

QCoro::Task<> ChatRepository::_handleOrphan(QString, QString) {
    co_return;
}

QCoro::Task<JoinDoorSummaries> ChatRepository::joinDoorSummaries(QString) {
    co_return JoinDoorSummaries{};
}

} // namespace zeltavo
