#pragma once

#include "platform/error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QUrl;

namespace zeltavo {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// Why a request failed.
enum class HttpFailure {
    BadResponse, // the server answered with a status outside 200-299
    Timeout,     // connecting, sending or receiving took longer than allowed
    Connection,  // no connection, or it broke before an answer
    Cancelled,
    Request, // the request could not be built (a file that does not open, a bad media type)
};

// A failed HTTP request. It carries the response (status, body, headers) only when the server
// answered; the server's error code is the "error" text of a JSON-object body.
class HttpError : public Error {
public:
    HttpError(HttpFailure failure, QString message);
    HttpError(int status, QByteArray body, HeaderList headers);

    HttpFailure failure() const { return _failure; }
    bool hasResponse() const { return _status.has_value(); }
    std::optional<int> status() const { return _status; }
    const QByteArray& body() const { return _body; }
    const HeaderList& headers() const { return _headers; }
    // The decoded body, undefined when there is none or it is not JSON.
    const QJsonValue& json() const { return _json; }
    // The server's "error" code: none without a JSON-object body or when the field is absent or
    // null. Throws FormatError when the field holds something other than a text.
    std::optional<QString> errorCode() const;

private:
    HttpFailure _failure;
    std::optional<int> _status;
    QByteArray _body;
    HeaderList _headers;
    QJsonValue _json;
};

// A file sent as one part of a multipart/form-data body.
struct MultipartFile {
    QString field = QStringLiteral("file");
    QString filePath;
    QString contentType;
    QString fileName;                          // defaults to the file's own name
    QList<std::pair<QString, QString>> fields; // plain form fields sent before the file
};

struct HttpRequest {
    QByteArray method = "GET";
    // Appended to the client's base URL, already percent-encoded where it holds data; or, with
    // `absolute`, the whole URL of another host (then no base URL and no default headers).
    QString path;
    bool absolute = false;
    QList<std::pair<QString, QString>> query; // encoded by the client
    std::optional<QByteArray> jsonBody;       // JSON text
    std::optional<QByteArray> rawBody;        // sent with `contentType`
    std::optional<MultipartFile> multipart;
    std::optional<QString> uploadFile; // streamed from disk with `contentType`
    QByteArray contentType;
    HeaderList headers;
    // The whole body, from its first byte until it is all sent; none: as long as it takes.
    std::optional<std::chrono::milliseconds> sendTimeout;
    // From the end of the body until the answer, and between its pieces; none: the client's.
    std::optional<std::chrono::milliseconds> receiveTimeout;
    bool wantBytes = false; // the body is bytes, not JSON
    // A successful body goes to this file (created or truncated) piece by piece as it arrives,
    // never held whole; the response's body is then empty. Failure bodies are kept as usual.
    std::optional<QString> downloadTo;

    static HttpRequest get(QString path) { return make("GET", std::move(path)); }
    static HttpRequest del(QString path) { return make("DELETE", std::move(path)); }
    static HttpRequest post(QString path) { return make("POST", std::move(path)); }
    static HttpRequest put(QString path) { return make("PUT", std::move(path)); }
    static HttpRequest patch(QString path) { return make("PATCH", std::move(path)); }
    static HttpRequest make(QByteArray method, QString path) {
        HttpRequest r;
        r.method = std::move(method);
        r.path = std::move(path);
        return r;
    }
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QJsonValue json; // undefined when empty, bytes were asked for, or the body is not JSON
    HeaderList headers;

    QByteArray header(const QByteArray& name) const;
};

// Same scheme, host and port: where a client's own headers may go.
bool sameOrigin(const QUrl& a, const QUrl& b);

// One configured HTTP client: base URL, default headers and time-outs, fixed at construction.
// Requests in flight finish even when the client is dropped.
//
// Redirects are never followed: a 3xx is a failed request like any other status outside
// 200-299. The default headers go only to the base URL's scheme, host and port. A POST, PUT,
// PATCH or DELETE is sent at most once: a connection that breaks before the answer fails it.
class HttpClient {
public:
    struct Options {
        QString baseUrl;
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
        std::chrono::milliseconds receiveTimeout{std::chrono::seconds(10)};
        HeaderList headers;
    };

    explicit HttpClient(Options options);
    ~HttpClient();

    const Options& options() const;

    // Sends one request. Statuses 200-299 give the response; anything else throws HttpError.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // Tests only: multiplies every time-out of every client (its own and those of each request)
    // by `factor`, so that a limit of minutes can be shown in a fraction of a second.
    static void scaleTimeoutsForTesting(double factor);

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace zeltavo
