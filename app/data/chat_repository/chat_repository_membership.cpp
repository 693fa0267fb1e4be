#include "data/chat_repository/chat_repository.h"

// Membership work that later steps fill in: joining, admitting, key pins, staged commits. Each
// does nothing yet, so the paths that call them already run in their final order.

namespace zeltavo {

QCoro::Task<> ChatRepository::_resolveStagedOp(QString) {
    co_return;
}

QCoro::Task<> ChatRepository::_syncJoinRequests(QString) {
    co_return;
}

QCoro::Task<> ChatRepository::_resolveUnverifiedLeaves(QString) {
    co_return;
}

QCoro::Task<> ChatRepository::_requestDeviceJoins(QStringList) {
    co_return;
}

QCoro::Task<> ChatRepository::_handleJoinRequest(QString, QString) {
    co_return;
}

QCoro::Task<> ChatRepository::_handleOrphan(QString, QString) {
    co_return;
}

QCoro::Task<> ChatRepository::_resumeJoinPolling() {
    co_return;
}

QCoro::Task<> ChatRepository::_applyAsVerdicts(QString, QJsonObject, OrderedJsonObject&) {
    co_return;
}

} // namespace zeltavo
