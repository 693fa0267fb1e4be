/*
 * Reduces a decoded message envelope to a short preview string. Both entry points walk from
 * content to "payload" to "type" through shared helpers, which give null or none at the first
 * missing or mistyped step, so a malformed envelope ends as an empty string. The room-card variant
 * handles reactions, system payloads and texts itself and leaves the other types to the plain one.
 */
#include "data/chat_repository/room_card_preview.h"

#include "core/reactions.h"
#include "data/db/system_preview.h"
#include "platform/error.h"

namespace zeltavo {

namespace {

// The result is borrowed, not owned: use it only while `content` lives.
const OrderedJsonObject* payloadOf(const OrderedJsonValue* content) {
    const OrderedJsonObject* envelope = content ? content->object() : nullptr;
    const OrderedJsonValue* payload = envelope ? envelope->firstMember("payload") : nullptr;
    return payload ? payload->object() : nullptr;
}

std::optional<QString> typeOf(const OrderedJsonObject& payload) {
    const OrderedJsonValue* type = payload.firstMember("type");
    return type ? type->string() : std::nullopt;
}

// The payload's "text": empty when absent or null; anything else but a text is a fault.
QString textOf(const OrderedJsonObject& payload) {
    const OrderedJsonValue* text = payload.firstMember("text");
    if (!text || text->isNull())
        return {};
    std::optional<QString> value = text->string();
    if (!value)
        throw FormatError(QStringLiteral("payload text is not a text"));
    return *value;
}

} // namespace

QString previewOf(const OrderedJsonValue* content) {
    const OrderedJsonObject* payload = payloadOf(content);
    if (!payload)
        return {};
    const std::optional<QString> type = typeOf(*payload);
    if (!type)
        return {};
    if (*type == QLatin1String("text") || *type == QLatin1String("system"))
        return textOf(*payload);
    if (*type == QLatin1String("image"))
        return QStringLiteral("[[image]]");
    if (*type == QLatin1String("sticker"))
        return QStringLiteral("[[sticker]]");
    if (*type == QLatin1String("file"))
        return QStringLiteral("[[file]]");
    // An unknown type gives no preview; a new type needs its own branch above.
    return {};
}

QString roomCardPreviewOf(const OrderedJsonValue* content, const std::optional<QString>& senderId) {
    const OrderedJsonObject* payload = payloadOf(content);
    if (!payload)
        return previewOf(content);
    if (isReactionPayload(*payload))
        return {};
    const std::optional<QString> type = typeOf(*payload);
    // A missing type equals neither literal, so it falls through to previewOf and ends empty.
    if (type == QLatin1String("system")) {
        return encodeSystemPreview(payload->toJsonObject(), senderId);
    }
    if (type == QLatin1String("text")) {
        const QString text = textOf(*payload);
        // A typed "[[image]]" gains U+2060 in front and no longer starts with "[[", unlike the
        // real token from previewOf. The two words must match whole: "사진 1" stays unchanged.
        if (text.startsWith(QLatin1String("[[")) || text == QStringLiteral("사진") ||
            text == QStringLiteral("스티커"))
            return QChar(0x2060) + text;
        return text;
    }
    return previewOf(content);
}

} // namespace zeltavo
