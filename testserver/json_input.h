#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <limits>
#include <optional>

// Reading request bodies: every helper refuses what does not fit with a RequestError (400),
// naming the field, so that no handler works on a value of the wrong kind.
namespace zeltavo::testserver {

// The body as a JSON object. An empty body counts as {} only when `emptyIsObject`.
QJsonObject bodyObject(const QByteArray& body, bool emptyIsObject = false);

std::optional<qint64> toInteger(const QJsonValue& value);

QString requireString(const QJsonObject& object, const QString& key, int maxLength = 4096);
// Absent or null gives none.
std::optional<QString> optionalString(const QJsonObject& object, const QString& key, int maxLength = 4096);
qint64 requireInteger(const QJsonObject& object, const QString& key, qint64 min = 0,
                      qint64 max = std::numeric_limits<int>::max());
std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key, qint64 min = 0,
                                      qint64 max = std::numeric_limits<int>::max());
std::optional<bool> optionalBool(const QJsonObject& object, const QString& key);
QJsonObject requireObject(const QJsonObject& object, const QString& key);

// A fresh lower-case UUID text without braces.
QString newId();
// A fresh access token: 32 random bytes in unpadded URL-safe base64.
QString newToken();
// `bytes` random bytes in standard base64, for challenges.
QString randomBase64(int bytes);
// 8 random characters from a-z and 2-7, the alphabet of invite and link codes.
QString newCode();
// ISO-8601 in UTC with milliseconds, as the server writes every time.
QString isoTime(const QDateTime& time);

} // namespace zeltavo::testserver
