/*
 * Moves media between local files and the server, either through the API itself or through
 * presigned URLs. For the presigned way, presignUpload asks for a target, and its put URL and
 * headers then go to putPresigned, which sends the file there without using this client's own
 * connection settings. The direct way, uploadImage and uploadFile, posts a multipart form to the
 * room's uploads route. A 404 from a presign route is reported as none and not as an error.
 */
#include "core/api/api_client.h"

#include "core/api/api_json.h"
#include "core/api/api_ops_support.h"
#include "core/api/api_records_media.h"

#include <QUrl>

namespace zeltavo {

namespace {

using namespace std::chrono_literals;

// A header that cannot smuggle further lines or a second header into the request.
bool isHeaderName(const QString& name) {
    // The allowed characters are those of an HTTP token, so "content-type" passes while "content
    // type" and "a:b" fail. An empty name is refused as well, since the loop alone would accept
    // it.
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool token = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           QStringView(u"!#$%&'*+-.^_`|~").contains(c);
        if (!token)
            return false;
    }
    return true;
}

bool isHeaderValue(const QString& value) {
    for (const QChar c : value) {
        const ushort u = c.unicode();
        // Line breaks fall under the control characters refused here; tab is the one exception.
        // The upper bound keeps the later toLatin1 free of loss: U+00E9 fits, U+20AC would turn
        // into a question mark. An empty value passes.
        if ((u < 0x20 && u != '\t') || u == 0x7f || u > 0xff)
            return false;
    }
    return true;
}

// Shared by uploadImage and uploadFile, which use the same route and differ only in the time
// allowed for sending, 60 against 120 seconds.
HttpRequest upload(const QString& roomId, QString filePath, QString mimeType,
                   std::chrono::milliseconds sendTimeout) {
    HttpRequest request = api::withFile(HttpRequest::post(api::roomPath(roomId) + QStringLiteral("/uploads")),
                                        std::move(filePath), std::move(mimeType));
    request.sendTimeout = sendTimeout;
    return request;
}

} // namespace

QCoro::Task<std::optional<PresignedUpload>> ApiClient::presignUpload(QString roomId, QString mimeType,
                                                                     qint64 size) const {
    HttpRequest request = HttpRequest::post(api::roomPath(roomId) + QStringLiteral("/uploads/presign"));
    request.jsonBody =
        OrderedJsonObject{{QStringLiteral("mime"), mimeType}, {QStringLiteral("size"), size}}.toJson();
    // Await into a local: g++ 12 mis-builds a braced list inside a co_await.
    auto pending = sendOrNone(std::move(request), {404});
    const std::optional<HttpResponse> response = co_await std::move(pending);
    if (!response)
        co_return std::nullopt;
    const QJsonObject body = api::bodyObject(*response);
    PresignedUpload result;
    // "headers" must be present even when there is nothing to send; an empty object is fine, an
    // absent key fails the call.
    const QJsonObject headers = api::objectAt(body, "headers");
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        // One bad entry rejects the whole answer. Dropping it quietly would send the upload
        // without a header that the server asked for.
        if (!it.value().isString() || !isHeaderName(it.key()) || !isHeaderValue(it.value().toString()))
            throw ResponseFormatError(
                QStringLiteral("answer: \"headers\" must map header names to header texts"));
        result.headers.insert(it.key(), it.value().toString());
    }
    result.putUrl = api::textAt(body, "put_url");
    result.url = api::textAt(body, "url");
    co_return result;
}

QCoro::Task<> ApiClient::putPresigned(QString putUrl, QString filePath, QMap<QString, QString> headers) {
    // Only a web URL: the network layer would also "PUT" to a file: URL, writing a local file.
    const QUrl url = QUrl::fromEncoded(putUrl.toUtf8());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        url.host().isEmpty())
        throw FormatError(QStringLiteral("the presigned upload URL is not an http(s) URL"));

    // The text is passed on as received, and url serves only for the check above. Writing the URL
    // out again from its parsed form could change the encoding of a signed query.
    HttpRequest request = HttpRequest::put(putUrl);
    request.absolute = true;
    request.uploadFile = std::move(filePath);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        // Checked again although presignUpload did so: the map arrives here as a plain argument
        // and may have been built or changed elsewhere.
        if (!isHeaderName(it.key()) || !isHeaderValue(it.value()))
            throw FormatError(QStringLiteral("not a header: %1").arg(it.key()));
        request.headers.append({it.key().toLatin1(), it.value().toLatin1()});
    }
    request.sendTimeout = 300s;

    // A client of its own for this one request: no base URL, no default headers. It goes when
    // this call ends, whichever way.
    const auto http = std::make_shared<HttpClient>(HttpClient::Options{QString(), 15s, 60s, {}});
    auto pending = http->send(std::move(request));
    // http is a local in the coroutine's frame, so the client stays alive while this call is
    // suspended.
    co_await std::move(pending);
}

QCoro::Task<QString> ApiClient::uploadImage(QString roomId, QString filePath, QString mimeType) const {
    HttpRequest request = upload(roomId, std::move(filePath), std::move(mimeType), 60s);
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::textAt(api::bodyObject(response), "url");
}

QCoro::Task<QString> ApiClient::uploadFile(QString roomId, QString filePath, QString mimeType) const {
    HttpRequest request = upload(roomId, std::move(filePath), std::move(mimeType), 120s);
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::textAt(api::bodyObject(response), "url");
}

// None means either a 404 or a success whose "url" is absent or null.
QCoro::Task<std::optional<QString>> ApiClient::presignDownload(QString mediaPath) const {
    HttpRequest request = HttpRequest::get(QStringLiteral("/media/presign"));
    request.query = {{QStringLiteral("url"), mediaPath}};
    auto pending = sendOrNone(std::move(request), {404});
    const std::optional<HttpResponse> response = co_await std::move(pending);
    if (!response)
        co_return std::nullopt;
    co_return api::optionalTextAt(api::bodyObject(*response), "url");
}

} // namespace zeltavo
