/*
 * Turns a system event into a text token and back. The encoder gathers five values into an ordered
 * object, writes it as JSON and appends the base64url form to a fixed prefix; the decoder undoes
 * these steps in reverse and gives no value at the first one that fails.
 */
#include "data/db/system_preview.h"

#include "core/base64.h"
#include "core/json/ordered_json.h"

#include <QJsonDocument>
#include <QStringDecoder>

namespace zeltavo {

QString encodeSystemPreview(const QJsonObject& payload, const std::optional<QString>& actorId) {
    const auto copied = [&](const char* key) {
        const QJsonValue v = payload.value(QLatin1String(key));
        // A missing key reads as undefined, which becomes null here so that the token carries all
        // five keys whatever the payload holds.
        return OrderedJsonValue(v.isUndefined() ? QJsonValue(QJsonValue::Null) : v);
    };
    OrderedJsonObject object;
    object.insert(QStringLiteral("event"), copied("event"));
    object.insert(QStringLiteral("actor"), copied("actor"));
    object.insert(QStringLiteral("detail"), copied("detail"));
    object.insert(QStringLiteral("text"), copied("text"));
    object.insert(QStringLiteral("actor_id"),
                  actorId ? OrderedJsonValue(*actorId) : OrderedJsonValue::null());
    return QString(systemPreviewPrefix) +
           QString::fromLatin1(object.toJson().toBase64(QByteArray::Base64UrlEncoding));
}

std::optional<QJsonObject> decodeSystemPreview(const QString& preview) {
    if (!preview.startsWith(systemPreviewPrefix))
        return std::nullopt;
    const QString encoded = preview.mid(systemPreviewPrefix.size());
    const std::optional<QByteArray> decoded = decodeBase64(encoded, Base64Alphabet::url);
    if (!decoded)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(*decoded);
    // Malformed bytes would otherwise turn into replacement characters, and the JSON could still
    // parse.
    if (utf8.hasError())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A top-level array parses without error, hence the separate object test.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace zeltavo
