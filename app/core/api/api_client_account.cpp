/*
 * Carries out the account, profile, recovery e-mail and device operations as REST calls. An
 * operation builds an HttpRequest, hands it to send() and, where it has a result, unwraps the part
 * of the JSON answer its caller needs. Sign-up and linking take another route at both ends:
 * sessionless() builds their request and sessionFrom() turns the answer into a Session. Failures
 * are not handled here, so an HttpError from send() reaches the caller.
 */
#include "core/api/api_client.h"

#include "core/api/api_json.h"
#include "core/api/url_path.h"
#include "core/json/ordered_json.h"

namespace zeltavo {

namespace {

// Sign-up and linking answer a new session: no token of another one goes along, so these go
// out without the client's default headers.
HttpRequest sessionless(const HttpClient::Options& options, const QString& path,
                        const OrderedJsonObject& body) {
    // An absolute request has to carry its whole URL, so the base is put in front here instead of
    // being left to the client.
    HttpRequest request = HttpRequest::post(options.baseUrl + path);
    request.absolute = true;
    request.jsonBody = body.toJson();
    return request;
}

Session sessionFrom(const HttpResponse& response) {
    const QJsonObject body = api::bodyObject(response);
    // An object that does not make a valid Session is reported as ResponseFormatError, with
    // "answer: " ahead of the original message. The body is read before the try, so an error from
    // bodyObject passes unchanged.
    try {
        return Session::fromJson(body);
    } catch (const FormatError& error) {
        throw ResponseFormatError(QStringLiteral("answer: ") + error.message());
    }
}

// Takes the request by value and returns it, so that the verb, the path and the body fit into one
// expression.
HttpRequest withJson(HttpRequest request, const OrderedJsonObject& body) {
    request.jsonBody = body.toJson();
    return request;
}

// Shared by updateProfile, uploadAvatar and deleteAvatar, which all return the changed profile
// from the "user" key of the answer.
QJsonObject userOf(const HttpResponse& response) {
    return api::objectAt(api::bodyObject(response), "user");
}

} // namespace

QCoro::Task<Session> ApiClient::registerAnonymous(QString nickname) const {
    // The options are read through _http before the first wait, while this handle is sure to
    // exist.
    HttpRequest request =
        sessionless(_http->options(), QStringLiteral("/auth/anonymous"),
                    {{QStringLiteral("nickname"), nickname}, {QStringLiteral("platform"), "macos"}});
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return sessionFrom(response);
}

QCoro::Task<Session> ApiClient::linkDevice(QString code) const {
    HttpRequest request =
        sessionless(_http->options(), QStringLiteral("/auth/link"),
                    {{QStringLiteral("code"), code}, {QStringLiteral("platform"), "macos"}});
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return sessionFrom(response);
}

// The answer's body is not looked at: a task that finishes without an exception is the sign of
// success. The same holds for the other operations here that return nothing.
QCoro::Task<> ApiClient::deleteAccount() const {
    HttpRequest request = HttpRequest::del(QStringLiteral("/me"));
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

QCoro::Task<QJsonObject> ApiClient::updateProfile(std::optional<QString> nickname,
                                                  std::optional<QString> bio) const {
    // Presence decides, not content: a nickname "x" with no bio sends {"nickname": "x"}, while a
    // bio that is present but empty is sent as an empty text.
    OrderedJsonObject body;
    if (nickname)
        body.insert(QStringLiteral("nickname"), *nickname);
    if (bio)
        body.insert(QStringLiteral("bio"), *bio);
    HttpRequest request = withJson(HttpRequest::patch(QStringLiteral("/me")), body);
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return userOf(response);
}

QCoro::Task<QJsonObject> ApiClient::uploadAvatar(QString filePath, QString mimeType) const {
    HttpRequest request = HttpRequest::post(QStringLiteral("/me/avatar"));
    // The part takes the path and the content type as given; the file is neither opened nor
    // checked at this point.
    MultipartFile part;
    part.field = QStringLiteral("file");
    part.filePath = std::move(filePath);
    part.contentType = std::move(mimeType);
    request.multipart = std::move(part);
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return userOf(response);
}

QCoro::Task<QJsonObject> ApiClient::deleteAvatar() const {
    HttpRequest request = HttpRequest::del(QStringLiteral("/me/avatar"));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return userOf(response);
}

QCoro::Task<QJsonObject> ApiClient::getRecoveryEmail() const {
    HttpRequest request = HttpRequest::get(QStringLiteral("/me/recovery-email"));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::objectAt(api::bodyObject(response), "recovery_email");
}

QCoro::Task<> ApiClient::setRecoveryEmail(QString address) const {
    HttpRequest request = withJson(HttpRequest::put(QStringLiteral("/me/recovery-email")),
                                   {{QStringLiteral("email"), address}});
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

QCoro::Task<> ApiClient::verifyRecoveryEmail(QString code) const {
    HttpRequest request = withJson(HttpRequest::post(QStringLiteral("/me/recovery-email/verify")),
                                   {{QStringLiteral("code"), code}});
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

QCoro::Task<> ApiClient::deleteRecoveryEmail() const {
    HttpRequest request = HttpRequest::del(QStringLiteral("/me/recovery-email"));
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

QCoro::Task<QList<QJsonObject>> ApiClient::listMyDevices() const {
    HttpRequest request = HttpRequest::get(QStringLiteral("/me/devices"));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::objectListAt(api::bodyObject(response), "devices");
}

QCoro::Task<> ApiClient::revokeDevice(QString deviceId) const {
    // The check comes before the request is built, so a malformed id causes no traffic. As this is
    // a coroutine, the exception reaches the caller when the task is awaited.
    requireUuid(deviceId, "device id");
    HttpRequest request = HttpRequest::del(QStringLiteral("/me/devices/") + pathSegment(deviceId));
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

QCoro::Task<> ApiClient::setPreviewMode(QString mode) const {
    // The device changes its own setting under "/devices/me", not under the "/me/devices" path
    // that listing and revoking use. The mode is passed on as given.
    HttpRequest request =
        withJson(HttpRequest::patch(QStringLiteral("/devices/me")), {{QStringLiteral("preview_mode"), mode}});
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

} // namespace zeltavo
