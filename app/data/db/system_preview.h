#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zeltavo {

// The room-card token of a system event: "[[sys:v1]]" and padded base64url of the compact
// JSON object {"event", "actor", "detail", "text", "actor_id"}, in this key order.
inline constexpr QLatin1StringView systemPreviewPrefix("[[sys:v1]]");

// Copies the four keys from the payload unchanged (null when absent) and adds the actor id.
QString encodeSystemPreview(const QJsonObject& payload, const std::optional<QString>& actorId);

// The object of a token, or none for any other text or any decoding failure. Accepts base64url
// with or without padding.
std::optional<QJsonObject> decodeSystemPreview(const QString& preview);

} // namespace zeltavo
