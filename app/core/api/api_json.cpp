/*
 * Reads typed values out of success answers and throws ResponseFormatError as soon as the shape is
 * wrong. Values are not converted: a number given as text does not pass for an integer. An absent
 * key yields an undefined value, which fails the type tests, so the strict readers need no
 * separate check for it.
 */
#include "core/api/api_json.h"

#include <cmath>

namespace zeltavo::api {

namespace {
[[noreturn]] void missing(const char* key, const char* wanted) {
    throw ResponseFormatError(
        QStringLiteral("answer: \"%1\" must be %2").arg(QLatin1String(key), QLatin1String(wanted)));
}
} // namespace

QJsonObject bodyObject(const HttpResponse& response) {
    if (!response.json.isObject())
        throw ResponseFormatError(QStringLiteral("answer is not a JSON object"));
    return response.json.toObject();
}

QJsonValue field(const QJsonObject& object, const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined())
        missing(key, "present");
    return v;
}

QJsonObject objectAt(const QJsonObject& object, const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isObject())
        missing(key, "an object");
    return v.toObject();
}

QString textAt(const QJsonObject& object, const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isString())
        missing(key, "a text");
    return v.toString();
}

std::optional<QString> optionalTextAt(const QJsonObject& object, const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        missing(key, "a text or null");
    return v.toString();
}

qint64 integerAt(const QJsonObject& object, const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    const double d = v.toDouble(std::nan(""));
    // A JSON number is held as a double here, exact for whole numbers up to 2 to the 53rd, the
    // bound used. So 3.0 gives 3, while 3.5 and 1e17 fail; the test also keeps the cast in range.
    if (!v.isDouble() || d != std::floor(d) || std::fabs(d) > 9007199254740992.0)
        missing(key, "an integer");
    return static_cast<qint64>(d);
}

bool flagAt(const QJsonObject& object, const char* key) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isBool())
        missing(key, "a flag");
    return v.toBool();
}

QList<QJsonObject> objectList(const QJsonValue& value, const char* what) {
    if (!value.isArray())
        missing(what, "a list");
    QList<QJsonObject> result;
    const QJsonArray array = value.toArray();
    result.reserve(array.size());
    for (const QJsonValue& item : array) {
        // One wrong element fails the whole list, so a caller cannot mistake a shortened list for
        // a complete one. An empty array is valid.
        if (!item.isObject())
            throw ResponseFormatError(
                QStringLiteral("answer: an element of \"%1\" is not an object").arg(QLatin1String(what)));
        result.append(item.toObject());
    }
    return result;
}

QList<QJsonObject> objectListAt(const QJsonObject& object, const char* key) {
    return objectList(object.value(QLatin1String(key)), key);
}

} // namespace zeltavo::api
