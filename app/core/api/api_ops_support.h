#pragma once

#include "core/api/api_errors.h"
#include "core/api/http_client.h"
#include "core/api/url_path.h"
#include "core/json/ordered_json.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace zeltavo::api {

// How one request ended: its response, or the HTTP client's error. Operations that map
// statuses look at it after the catch, so that nothing waits inside a catch block.
struct Outcome {
    std::optional<HttpResponse> response;
    std::optional<HttpError> error;

    std::optional<int> status() const { return error ? error->status() : std::nullopt; }
};

inline QCoro::Task<Outcome> outcomeOf(QCoro::Task<HttpResponse> task) {
    Outcome outcome;
    try {
        outcome.response = co_await std::move(task);
    } catch (const HttpError& error) {
        outcome.error = error;
    }
    co_return outcome;
}

// A body the operation may do without: none when it is empty or JSON null. A body that is
// there but is not JSON is a bad answer, not an absent one.
inline std::optional<QJsonValue> optionalBody(const HttpResponse& response) {
    if (response.body.trimmed().isEmpty() || response.json.isNull())
        return std::nullopt;
    if (response.json.isUndefined())
        throw ResponseFormatError(QStringLiteral("answer is not JSON"));
    return response.json;
}

// "/rooms/<id>": room ids are UUIDs, so anything else is refused before it reaches a URL.
inline QString roomPath(const QString& roomId) {
    return QStringLiteral("/rooms/") + pathSegment(requireUuid(roomId, "room id"));
}

inline HttpRequest withJson(HttpRequest request, const OrderedJsonObject& body) {
    request.jsonBody = body.toJson();
    return request;
}

// One multipart form field, "file": the file's content and the given type, under a neutral
// name with the file's extension (the server picks the kind by it). The local name can say
// more than the user means to share; a message carries the name the user gave.
inline HttpRequest withFile(HttpRequest request, QString filePath, QString mimeType) {
    MultipartFile part;
    part.field = QStringLiteral("file");
    const QString suffix = QFileInfo(filePath).suffix().toLower();
    part.fileName = suffix.isEmpty() ? QStringLiteral("file") : QStringLiteral("file.") + suffix;
    part.filePath = std::move(filePath);
    part.contentType = std::move(mimeType);
    request.multipart = std::move(part);
    return request;
}

// A JSON object, or none when the key is absent or null.
inline std::optional<QJsonObject> optionalObjectAt(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isObject())
        throw ResponseFormatError(
            QStringLiteral("answer: \"%1\" must be an object or null").arg(QLatin1String(key)));
    return value.toObject();
}

} // namespace zeltavo::api
