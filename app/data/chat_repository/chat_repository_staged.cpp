#include "data/chat_repository/chat_repository.h"

// Staged commits. Stubs until they are built.

namespace zeltavo {

QCoro::Task<bool> ChatRepository::_relayStagedRemove(QString, QString) {
    co_return false;
}

QCoro::Task<> ChatRepository::_resolveStagedOp(QString) {
    co_return;
}

} // namespace zeltavo
