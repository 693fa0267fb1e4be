/*
 * Runs the signing-key, key-rotation, device-link and backup operations against the server's
 * "/devices" routes. Each operation builds an HttpRequest, starts send or sendOrNone into a local,
 * awaits it and, where a result is wanted, reads the answer with the api:: readers. The statuses
 * handed to sendOrNone are expected refusals: they come back as an empty optional, which the
 * operation turns into false or none. Parameters are taken by value because a coroutine can
 * outlive its caller's temporaries, and its frame keeps the copies.
 */
#include "core/api/api_client.h"

#include "core/api/api_json.h"
#include "core/api/cold_backup_blob.h"
#include "core/api/url_path.h"
#include "core/json/ordered_json.h"

#include <exception>

namespace zeltavo {

namespace {

using namespace std::chrono_literals;

// Backups are sealed blobs of a whole chat history: more time to send and to receive.
constexpr std::chrono::milliseconds backupSendTimeout = 60s;
constexpr std::chrono::milliseconds backupReceiveTimeout = 60s;

HttpRequest withJson(HttpRequest request, const OrderedJsonObject& body) {
    request.jsonBody = body.toJson();
    return request;
}

// One chunk with an explicit length, so that the body is never sent chunked.
HttpRequest byteUpload(const QString& path, QByteArray blob) {
    HttpRequest request = HttpRequest::put(path);
    // The size is read here, before the blob is moved into rawBody; after the move the count could
    // no longer be relied on.
    request.headers.append({QByteArrayLiteral("content-length"), QByteArray::number(blob.size())});
    request.contentType = QByteArrayLiteral("application/octet-stream");
    request.rawBody = std::move(blob);
    request.sendTimeout = backupSendTimeout;
    return request;
}

HttpRequest byteDownload(const QString& path) {
    HttpRequest request = HttpRequest::get(path);
    request.wantBytes = true;
    request.receiveTimeout = backupReceiveTimeout;
    return request;
}

// The server's revision: the plain decimal "etag"; anything else (absent, quoted) is 0.
qint64 revisionOf(const HttpResponse& response) {
    bool ok = false;
    // ok is true only when the whole text is a base-10 number: 17 gives 17, while W/17, 17abc or
    // an empty text give 0. So a result of 0 can also mean that no usable revision came with the
    // answer.
    const qint64 revision = response.header(QByteArrayLiteral("etag")).trimmed().toLongLong(&ok, 10);
    return ok ? revision : 0;
}

// Only the id passes through pathSegment; the action is appended as it is, so it must be a fixed
// word such as "otp" or "claim". Id 7 with "otp" gives /devices/rotate/7/otp.
QString rotationPath(const QString& rotationId, const char* action) {
    return QStringLiteral("/devices/rotate/") + pathSegment(rotationId) + QLatin1Char('/') +
           QLatin1String(action);
}

} // namespace

// False means that the server answered 409. No other status is listed as expected, and the body of
// a success is not read.
QCoro::Task<bool> ApiClient::putSigningKey(QString publicKeyB64) const {
    HttpRequest request = withJson(HttpRequest::put(QStringLiteral("/devices/signing-key")),
                                   {{QStringLiteral("public_key"), publicKeyB64}});
    // g++ 12 mishandles a braced list inside a co_await expression: start the call first.
    auto pending = sendOrNone(std::move(request), {409});
    const std::optional<HttpResponse> response = co_await std::move(pending);
    co_return response.has_value();
}

QCoro::Task<std::optional<QJsonObject>> ApiClient::activeRotation() const {
    HttpRequest request = HttpRequest::get(QStringLiteral("/devices/rotate/active"));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    const QJsonValue rotation = api::bodyObject(response).value(QLatin1String("rotation"));
    // An absent key and an explicit null both mean that no rotation is active. Any other
    // non-object, such as "rotation": 5, is a bad answer and must not pass for "none".
    if (rotation.isUndefined() || rotation.isNull())
        co_return std::nullopt;
    if (!rotation.isObject())
        throw ResponseFormatError(QStringLiteral("answer: \"rotation\" must be an object or null"));
    co_return rotation.toObject();
}

// Turns a 409 or 422 that carries an error code into RekeyConflict, so callers can branch on the
// code. The same statuses without a code, and other HTTP errors, leave as the original exception.
// Exceptions that are not HttpError pass straight through the try block.
QCoro::Task<QJsonObject> ApiClient::startRotation(QString newPublicKeyB64, QStringList keyPackagesB64) const {
    OrderedJsonArray packages;
    for (const QString& package : keyPackagesB64)
        packages.append(package);
    HttpRequest request = withJson(HttpRequest::post(QStringLiteral("/devices/rotate")),
                                   {{QStringLiteral("new_public_key"), newPublicKeyB64},
                                    {QStringLiteral("key_packages"), std::move(packages)}});
    std::optional<HttpResponse> response;
    std::optional<HttpError> failure;
    std::exception_ptr thrown;
    try {
        auto pending = send(std::move(request));
        response = co_await std::move(pending);
    } catch (const HttpError& error) {
        // The error is kept twice: the copy to read status and code from after the catch, the
        // exception_ptr to rethrow the original object unchanged.
        failure = error;
        thrown = std::current_exception();
    }
    if (failure) {
        const std::optional<int> status = failure->status();
        // An error without a status is an empty optional, which equals neither number, so it goes
        // on to the rethrow.
        if (status == 409 || status == 422) {
            // A code that is neither text nor null fails with a format error here.
            if (const std::optional<QString> code = failure->errorCode())
                throw RekeyConflict(*code);
        }
        std::rethrow_exception(thrown);
    }
    // The response is set here: had send thrown, this line would not be reached.
    co_return api::bodyObject(*response);
}

// None has two sources: the server's 422, or a success whose "access_token" is absent or null. A
// token of another type is a format error.
QCoro::Task<std::optional<QString>> ApiClient::rotationOtp(QString rotationId, QString code) const {
    HttpRequest request =
        withJson(HttpRequest::post(rotationPath(rotationId, "otp")), {{QStringLiteral("code"), code}});
    auto pending = sendOrNone(std::move(request), {422});
    const std::optional<HttpResponse> response = co_await std::move(pending);
    if (!response)
        co_return std::nullopt;
    co_return api::optionalTextAt(api::bodyObject(*response), "access_token");
}

QCoro::Task<QJsonObject> ApiClient::rotationClaim(QString rotationId) const {
    HttpRequest request = HttpRequest::post(rotationPath(rotationId, "claim"));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::bodyObject(response);
}

QCoro::Task<QString> ApiClient::linkCodeChallenge() const {
    HttpRequest request = HttpRequest::post(QStringLiteral("/devices/link-codes/challenge"));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    // textAt refuses an absent or null nonce, so the caller gets an error instead of an empty text
    // to work with.
    co_return api::textAt(api::bodyObject(response), "nonce");
}

QCoro::Task<QJsonObject> ApiClient::createLinkCode(std::optional<QString> nonce,
                                                   std::optional<QString> signatureB64) const {
    // A missing argument leaves its key out instead of sending null. With neither given, the
    // request still carries a JSON body, the empty object.
    OrderedJsonObject body;
    if (nonce)
        body.insert(QStringLiteral("nonce"), *nonce);
    if (signatureB64)
        body.insert(QStringLiteral("signature"), *signatureB64);
    HttpRequest request = withJson(HttpRequest::post(QStringLiteral("/devices/link-codes")), body);
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::bodyObject(response);
}

QCoro::Task<> ApiClient::uploadLinkBackup(QByteArray blob) const {
    HttpRequest request = byteUpload(QStringLiteral("/devices/link-backup"), std::move(blob));
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

// None means 404. A success with an empty body comes back as an empty byte array, not as none;
// downloadColdBackup is stricter about this.
QCoro::Task<std::optional<QByteArray>> ApiClient::downloadLinkBackup() const {
    HttpRequest request = byteDownload(QStringLiteral("/devices/link-backup"));
    auto pending = sendOrNone(std::move(request), {404});
    const std::optional<HttpResponse> response = co_await std::move(pending);
    if (!response)
        co_return std::nullopt;
    co_return response->body;
}

QCoro::Task<> ApiClient::deleteLinkBackup() const {
    HttpRequest request = HttpRequest::del(QStringLiteral("/devices/link-backup"));
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

QCoro::Task<QJsonObject> ApiClient::coldBackupStatus() const {
    HttpRequest request = HttpRequest::get(QStringLiteral("/devices/cold-backup/status"));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::bodyObject(response);
}

// A conditional write: expectedRevision goes out in "if-match", and a 409 comes back as none. On
// success the result is the revision from the answer's body, to be used for the next upload.
QCoro::Task<std::optional<qint64>> ApiClient::uploadColdBackup(QByteArray blob,
                                                               qint64 expectedRevision) const {
    HttpRequest request = byteUpload(QStringLiteral("/devices/cold-backup"), std::move(blob));
    // The revision is sent as a bare decimal without quotes, the same form that revisionOf
    // accepts.
    request.headers.append({QByteArrayLiteral("if-match"), QByteArray::number(expectedRevision)});
    auto pending = sendOrNone(std::move(request), {409});
    const std::optional<HttpResponse> response = co_await std::move(pending);
    if (!response)
        co_return std::nullopt;
    co_return api::integerAt(api::bodyObject(*response), "revision");
}

QCoro::Task<std::optional<ColdBackupBlob>> ApiClient::downloadColdBackup() const {
    HttpRequest request = byteDownload(QStringLiteral("/devices/cold-backup"));
    auto pending = sendOrNone(std::move(request), {404});
    const std::optional<HttpResponse> response = co_await std::move(pending);
    if (!response)
        co_return std::nullopt;
    // Zero bytes cannot be a backup, so they fail here. None stays reserved for the 404, where the
    // server has nothing stored.
    if (response->body.isEmpty())
        throw ResponseFormatError(QStringLiteral("answer: the cold backup has no bytes"));
    // The revision comes from the header because the body is the blob itself. It may be 0, see
    // revisionOf.
    co_return ColdBackupBlob{response->body, revisionOf(*response)};
}

QCoro::Task<> ApiClient::deleteColdBackup() const {
    HttpRequest request = HttpRequest::del(QStringLiteral("/devices/cold-backup"));
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

} // namespace zeltavo
