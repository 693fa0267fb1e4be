#include "data/chat_repository/chat_repository.h"

#include "data/chat_repository/room_card_preview.h"
#include "platform/error.h"

namespace zeltavo {

QString ChatRepository::previewOf(const OrderedJsonValue* content) {
    return zeltavo::previewOf(content);
}

QString ChatRepository::roomCardPreviewOf(const OrderedJsonValue* content,
                                          const std::optional<QString>& senderId) {
    return zeltavo::roomCardPreviewOf(content, senderId);
}

QString ChatRepository::_cardPreviewOrEmpty(const OrderedJsonValue* content,
                                            const std::optional<QString>& senderId) {
    // A member's malformed payload is stored as it came and simply gives no card.
    try {
        return zeltavo::roomCardPreviewOf(content, senderId);
    } catch (const Error&) {
        return {};
    }
}

} // namespace zeltavo
