#include "data/db/system_preview.h"

#include "core/json/ordered_json.h"

#include <QJsonDocument>
#include <QStringDecoder>

namespace zeltavo {

QString encodeSystemPreview(const QJsonObject& payload, const std::optional<QString>& actorId) {
    const auto copied = [&](const char* key) {
        const QJsonValue v = payload.value(QLatin1String(key));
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
    for (QChar c : encoded) {
        const char16_t u = c.unicode();
        const bool alphabet = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                              u == '-' || u == '_' || u == '=';
        if (!alphabet)
            return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        encoded.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(decoded.decoded);
    if (utf8.hasError())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace zeltavo
