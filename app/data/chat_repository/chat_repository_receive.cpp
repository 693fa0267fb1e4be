#include "data/chat_repository/chat_repository.h"

// The receive path: every server message turned into its stored form and applied.

namespace zeltavo {

QCoro::Task<> ChatRepository::_ingestMessage(QJsonObject, std::optional<OrderedJsonObject>) {
    co_return;
}

QCoro::Task<> ChatRepository::_applyMessage(QJsonObject, std::optional<OrderedJsonObject>) {
    co_return;
}

QCoro::Task<std::optional<StorableMessage>> ChatRepository::_storableJson(QJsonObject) {
    co_return std::nullopt;
}

OrderedJsonObject ChatRepository::_localStored(const OrderedJsonObject&) {
    return {};
}

MessagesCompanion ChatRepository::_messageCompanion(const StorableMessage&, qint64) {
    return {};
}

void ChatRepository::_autoReadHandshake(const QString&, qint64, const OrderedJsonValue&) {}

void ChatRepository::_bumpHandshakeSeq(const QString&, qint64) {}

} // namespace zeltavo
