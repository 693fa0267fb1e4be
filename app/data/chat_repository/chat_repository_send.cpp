#include "data/chat_repository/chat_repository.h"

// The send path: the outbox, the plain envelope, deletion and pins.

namespace zeltavo {

QCoro::Task<> ChatRepository::sendText(QString, QString, std::optional<qint64>) {
    co_return;
}

QCoro::Task<> ChatRepository::sendSticker(QString, QString, QString) {
    co_return;
}

QCoro::Task<> ChatRepository::sendReaction(QString, qint64, bool, QString) {
    co_return;
}

QCoro::Task<> ChatRepository::flushPending() {
    co_return;
}

QCoro::Task<> ChatRepository::discardPending(QString) {
    co_return;
}

QCoro::Task<> ChatRepository::deleteMessage(QString, qint64) {
    co_return;
}

QCoro::Task<> ChatRepository::pinMessage(QString, qint64) {
    co_return;
}

QCoro::Task<> ChatRepository::unpinMessage(QString) {
    co_return;
}

QCoro::Task<> ChatRepository::_pushPending(QString, QString, OrderedJsonObject, std::optional<qint64>) {
    co_return;
}

QCoro::Task<> ChatRepository::_flushPendingOnce() {
    co_return;
}

OrderedJsonObject ChatRepository::_plainEnvelope(OrderedJsonObject payload) {
    return OrderedJsonObject{{"v", 1}, {"alg", "plain"}, {"payload", std::move(payload)}};
}

} // namespace zeltavo
