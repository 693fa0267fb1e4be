#include "data/chat_repository/chat_repository.h"

// Key pins and unverified devices. Stubs until the trust layer is built.

namespace zeltavo {

QCoro::Task<> ChatRepository::_applyAsVerdicts(QString, QJsonObject, OrderedJsonObject&) {
    co_return;
}

QCoro::Task<> ChatRepository::_verifyRoster(QString) {
    co_return;
}

QCoro::Task<> ChatRepository::_pinObserved(QString, QString, QString) {
    co_return;
}

QCoro::Task<> ChatRepository::_resolveUnverifiedLeaves(QString) {
    co_return;
}

QCoro::Task<bool> ChatRepository::_resolveLeavesOnce(QString) {
    co_return true;
}

QCoro::Task<QSet<QString>> ChatRepository::verifiedMemberIds(QString) {
    co_return QSet<QString>{};
}

} // namespace zeltavo
