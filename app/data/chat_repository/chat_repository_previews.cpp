/*
 * Turns message content into preview text and searches a room's stored messages for the newest one
 * that yields a card. The search reads each row through _cardOfStored, which parses the text and
 * calls _cardPreviewOrEmpty, so an empty string means "try the next message".
 */
#include "data/chat_repository/chat_repository.h"

#include "data/chat_repository/room_card_preview.h"
#include "data/db/app_database.h"
#include "platform/error.h"

namespace zeltavo {

QString ChatRepository::previewOf(const OrderedJsonValue* content) {
    return zeltavo::previewOf(content);
}

QString ChatRepository::roomCardPreviewOf(const OrderedJsonValue* content,
                                          const std::optional<QString>& senderId) {
    return zeltavo::roomCardPreviewOf(content, senderId);
}

// Only Error becomes an empty preview; other exceptions still reach the caller.
QString ChatRepository::_cardPreviewOrEmpty(const OrderedJsonValue* content,
                                            const std::optional<QString>& senderId) {
    // A member's malformed payload is stored as it came and simply gives no card.
    try {
        return zeltavo::roomCardPreviewOf(content, senderId);
    } catch (const Error&) {
        return {};
    }
}

QCoro::Task<std::optional<ChatRepository::StoredCard>>
ChatRepository::_newestStoredCard(QString roomId, std::optional<qint64> passOver) {
    auto self = shared_from_this();
    // At most four pages of 50: a room whose newest 200 messages give no card has none to show.
    std::optional<qint64> before;
    for (int page = 0; page < 4; ++page) {
        auto paging = _db->latestMessages(roomId, before);
        const QList<Message> messages = co_await std::move(paging);
        // Dispose also ends in nullopt, so callers cannot tell it from a room without a card.
        if (self->_disposed || messages.isEmpty())
            break;
        for (const Message& message : messages) {
            // An empty passOver equals no seq, so nothing is skipped then.
            if (message.seq == passOver)
                continue;
            QString preview = _cardOfStored(message.contentJson, message.senderId);
            if (!preview.isEmpty()) {
                std::optional<StoredCard> card =
                    StoredCard{message.seq, std::move(preview), message.insertedAt};
                co_return card;
            }
        }
        // Relies on newest-first rows: if the page ends at seq 151, the next call passes 151.
        before = messages.last().seq;
    }
    co_return std::nullopt;
}

} // namespace zeltavo
