/*
 * Sets up the shared HTTP client and the two ways of sending that the operations build on. send()
 * lets a failure out as an exception, while sendOrNone() turns chosen statuses into an empty
 * optional. Both hold their own reference to the HTTP client while they wait.
 */
#include "core/api/api_client.h"

#include "core/config.h"

#include <QUrl>

#include <algorithm>
#include <vector>

namespace zeltavo {

ApiClient::ApiClient(std::optional<Session> session, ApiClientOptions options) {
    HttpClient::Options http;
    http.baseUrl = Config::apiBase();
    http.connectTimeout = options.connectTimeout;
    http.receiveTimeout = options.receiveTimeout;
    if (session)
        http.headers.append(
            {QByteArrayLiteral("authorization"), "Bearer " + session->accessToken().toUtf8()});
    _http = std::make_shared<HttpClient>(std::move(http));
}

HeaderList ApiClient::mediaHeadersFor(const QString& url) {
    HeaderList headers;
    if (!sameOrigin(QUrl(url), QUrl(Config::apiBase())))
        return headers;
    for (auto it = mediaHeaders.cbegin(); it != mediaHeaders.cend(); ++it)
        headers.append({it.key().toUtf8(), it.value().toUtf8()});
    return headers;
}

QCoro::Task<HttpResponse> ApiClient::send(HttpRequest request) const {
    const std::shared_ptr<HttpClient> http = _http;
    auto pending = http->send(std::move(request));
    co_return co_await std::move(pending);
}

QCoro::Task<std::optional<HttpResponse>> ApiClient::sendOrNone(HttpRequest request,
                                                               std::initializer_list<int> statuses) const {
    const std::shared_ptr<HttpClient> http = _http;
    // The initializer_list does not own its numbers, and they may be gone once this coroutine
    // suspends, so they are copied first.
    const std::vector<int> mapped(statuses);
    try {
        auto pending = http->send(std::move(request));
        co_return co_await std::move(pending);
    } catch (const HttpError& error) {
        // A failure without a status is rethrown. With {404}, a 404 gives none and a 409 is
        // rethrown.
        if (error.status() && std::find(mapped.begin(), mapped.end(), *error.status()) != mapped.end())
            co_return std::nullopt;
        throw;
    }
}

} // namespace zeltavo
