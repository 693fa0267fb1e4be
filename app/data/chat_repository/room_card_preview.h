#pragma once

#include "core/json/ordered_json.h"

#include <QString>

#include <optional>

namespace zeltavo {

// The one-line previews of a stored message content (a decoded envelope; null for none).
// Pure and synchronous. A "text" or "system" payload whose "text" is neither a text nor null
// throws FormatError; callers that walk stored rows skip such a row.

// The plain preview: the text of a text or system payload, "[[image]]", "[[sticker]]" or
// "[[file]]", else empty.
QString previewOf(const OrderedJsonValue* content);

// The room-card preview: empty for a reaction; the system-line token for a system payload,
// with the sender as its actor; a user's text that the rooms list would read as a token is
// escaped with a leading word joiner. Empty means the message gives no card.
QString roomCardPreviewOf(const OrderedJsonValue* content, const std::optional<QString>& senderId);

} // namespace zeltavo
