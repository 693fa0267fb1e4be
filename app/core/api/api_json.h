#pragma once

#include "core/api/api_errors.h"
#include "core/api/http_client.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

#include <optional>

namespace zeltavo::api {

// Readers for success answers. Each throws ResponseFormatError naming what was missing, so a
// bad server answer fails its call clearly instead of being taken as success.
QJsonObject bodyObject(const HttpResponse& response);
QJsonValue field(const QJsonObject& object, const char* key); // must be present (null allowed)
QJsonObject objectAt(const QJsonObject& object, const char* key);
QString textAt(const QJsonObject& object, const char* key);
std::optional<QString> optionalTextAt(const QJsonObject& object, const char* key); // absent or null: none
qint64 integerAt(const QJsonObject& object, const char* key);
bool flagAt(const QJsonObject& object, const char* key);
QList<QJsonObject> objectList(const QJsonValue& value, const char* what);
QList<QJsonObject> objectListAt(const QJsonObject& object, const char* key);

} // namespace zeltavo::api
