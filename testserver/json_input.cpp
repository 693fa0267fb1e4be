/*
 * Parses a request body into a QJsonObject, then takes single members out of it by key and checks
 * their kind and range before a handler works on them. A failed check throws, so control leaves
 * the handler at once. The optional readers give nullopt just for an absent or null member; one of
 * the wrong kind still throws. The remaining functions make random ids, tokens and codes and
 * format times, and share nothing with the readers.
 */
#include "json_input.h"

#include "request_error.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QUuid>

#include <cmath>

namespace zeltavo::testserver {

namespace {

// Being noreturn, it lets the callers go on to use the value with no return of their own. The
// resulting body is {"field": key, "error": code}.
[[noreturn]] void refuse(const char* code, const QString& key) {
    throw RequestError(400, QString::fromLatin1(code), QJsonObject{{QStringLiteral("field"), key}});
}

} // namespace

QJsonObject bodyObject(const QByteArray& body, bool emptyIsObject) {
    // Without the flag an empty body goes on to the parser, which fails on it and so ends as
    // invalid_json.
    if (body.trimmed().isEmpty() && emptyIsObject)
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw RequestError(400, QStringLiteral("invalid_json"));
    return document.object();
}

std::optional<qint64> toInteger(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Beyond 2^53 a double no longer holds every integer; nothing the client sends comes near.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9007199254740992.0)
        return std::nullopt;
    // Exact, since the value is whole and within 2^53: 3.0 gives 3, while 3.5 has already given
    // none.
    return qint64(d);
}

QString requireString(const QJsonObject& object, const QString& key, int maxLength) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        refuse("missing_field", key);
    // The length counts UTF-16 units, so an emoji outside the basic plane counts as two. An empty
    // string passes.
    if (!value.isString() || value.toString().size() > maxLength)
        refuse("invalid_field", key);
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject& object, const QString& key, int maxLength) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString() || value.toString().size() > maxLength)
        refuse("invalid_field", key);
    return value.toString();
}

qint64 requireInteger(const QJsonObject& object, const QString& key, qint64 min, qint64 max) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        refuse("missing_field", key);
    const auto number = toInteger(value);
    // Both bounds are inclusive, and a fraction gets the same code as a number out of range.
    if (!number || *number < min || *number > max)
        refuse("invalid_field", key);
    return *number;
}

std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key, qint64 min, qint64 max) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // The member is known to be present here, so just invalid_field can still be thrown.
    return requireInteger(object, key, min, max);
}

std::optional<bool> optionalBool(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isBool())
        refuse("invalid_field", key);
    return value.toBool();
}

QJsonObject requireObject(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        refuse("missing_field", key);
    if (!value.isObject())
        refuse("invalid_field", key);
    return value.toObject();
}

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString newToken() {
    QByteArray bytes(32, Qt::Uninitialized);
    // Fills whole 32-bit words, here 32 / 4 = 8. The size must stay a multiple of four, or the
    // last bytes would be left uninitialized.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomBase64(int bytes) {
    QByteArray data(bytes, Qt::Uninitialized);
    // Goes byte by byte, so lengths that are not a multiple of four are filled too.
    for (char& c : data)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(data.toBase64());
}

QString newCode() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    QString code;
    // The bound equals the 26 letters plus 6 digits, so the terminating NUL is never picked.
    for (int i = 0; i < 8; ++i)
        code.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(32)]));
    return code;
}

QString isoTime(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace zeltavo::testserver
