#pragma once

#include "core/api/api_errors.h"
#include "core/api/http_client.h"
#include "core/session.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace zeltavo {

// Time-outs of the client; only tests change them.
struct ApiClientOptions {
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds receiveTimeout{std::chrono::seconds(10)};
};

// The REST client of one session: base URL Config::apiBase(), 10 s connect and receive
// time-outs, and the bearer authorization of the session when there is one. No retries and
// no token refresh here; those belong to the callers.
//
// An ApiClient is a cheap handle: copies share one HTTP client, and calls in flight finish
// even when every handle is gone. Operations copy `_http` before their first wait, never
// touching `this` after it.
class ApiClient {
public:
    explicit ApiClient(std::optional<Session> session = std::nullopt, ApiClientOptions options = {});

    // Process-wide headers for media downloads from the API host (the bearer authorization
    // while a session exists). Written and read on the event loop only.
    static inline QMap<QString, QString> mediaHeaders;

    // Process-wide: gives a presigned absolute URL for a media path, or none. Set by the room
    // sync while the server's media backend wants presigned downloads; empty otherwise.
    using PresignedDownloadHook = std::function<QCoro::Task<std::optional<QString>>(QString path)>;
    static inline PresignedDownloadHook presignedDownloadHook;

    // The server's error code of a failed request: the "error" text of a JSON-object body.
    static std::optional<QString> _errorOf(const HttpError& error) { return error.errorCode(); }

    // The frame every operation goes through.
    QCoro::Task<HttpResponse> send(HttpRequest request) const;
    // As send(), but a failure answered with one of `statuses` gives none.
    QCoro::Task<std::optional<HttpResponse>> sendOrNone(HttpRequest request, std::initializer_list<int> statuses) const;

    const HttpClient::Options& httpOptions() const { return _http->options(); }

private:
    std::shared_ptr<HttpClient> _http;
};

} // namespace zeltavo
