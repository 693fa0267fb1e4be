/*
 * Carries out the REST calls for approvals and owner bindings. Ids are checked as UUIDs before a
 * request is sent, and signatures arrive ready-made as text and go into the JSON body unchanged.
 * Most answers are handed back as the whole JSON object, so reading their fields is left to the
 * caller; myBindings() instead picks out one list and checks its type.
 */
#include "core/api/api_client.h"

#include "core/api/api_json.h"
#include "core/api/url_path.h"
#include "core/json/ordered_json.h"

namespace zeltavo {

namespace {

// Approval ids arrive in other members' messages: only a canonical UUID may reach the URL.
QString approvalPath(const QString& approvalId) {
    // The check runs inside the path building, so getApproval, decideApproval and revokeApproval
    // cannot form a URL from an id that fails it.
    return QStringLiteral("/approvals/") + pathSegment(requireUuid(approvalId, "approval id"));
}

} // namespace

QCoro::Task<QJsonObject> ApiClient::getApproval(QString approvalId) const {
    HttpRequest request = HttpRequest::get(approvalPath(approvalId));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::bodyObject(response);
}

QCoro::Task<QJsonObject> ApiClient::decideApproval(QString approvalId, bool grant,
                                                   QString signatureB64) const {
    // The decision travels in the path alone: true ends it in "/grant", false in "/deny". The body
    // has the same shape for both, so the signature must match the chosen decision.
    HttpRequest request = HttpRequest::post(approvalPath(approvalId) +
                                            (grant ? QStringLiteral("/grant") : QStringLiteral("/deny")));
    request.jsonBody = OrderedJsonObject{{QStringLiteral("signature"), signatureB64}}.toJson();
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::bodyObject(response);
}

QCoro::Task<> ApiClient::revokeApproval(QString approvalId) const {
    HttpRequest request = HttpRequest::post(approvalPath(approvalId) + QStringLiteral("/revoke"));
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

QCoro::Task<QJsonObject> ApiClient::resolveBindCode(QString bindCode) const {
    // A bind code need not be a UUID. Encoding keeps it in one path segment, so a "/" inside it
    // becomes "%2F" and does not address another resource.
    HttpRequest request = HttpRequest::get(QStringLiteral("/owner-bindings/code/") + pathSegment(bindCode));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::bodyObject(response);
}

QCoro::Task<QJsonObject> ApiClient::acceptBinding(QString bindingId, QString signatureB64) const {
    // This id goes into the body, so it needs no path encoding, but it still has to pass the UUID
    // check.
    requireUuid(bindingId, "binding id");
    HttpRequest request = HttpRequest::post(QStringLiteral("/owner-bindings"));
    request.jsonBody = OrderedJsonObject{
        {QStringLiteral("binding_id"), bindingId},
        {QStringLiteral("signature"),
         signatureB64}}.toJson();
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::bodyObject(response);
}

QCoro::Task<QJsonArray> ApiClient::myBindings() const {
    HttpRequest request = HttpRequest::get(QStringLiteral("/owner-bindings/mine"));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    // A missing key and null both mean no bindings, while {"bindings": 3} throws. The elements are
    // not checked, so a caller must be ready for values that are not objects.
    const QJsonValue bindings = api::bodyObject(response).value(QLatin1String("bindings"));
    if (bindings.isUndefined() || bindings.isNull())
        co_return QJsonArray();
    if (!bindings.isArray())
        throw ResponseFormatError(QStringLiteral("answer: \"bindings\" must be a list or null"));
    co_return bindings.toArray();
}

QCoro::Task<> ApiClient::revokeBinding(QString bindingId) const {
    HttpRequest request = HttpRequest::del(QStringLiteral("/owner-bindings/") +
                                           pathSegment(requireUuid(bindingId, "binding id")));
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

} // namespace zeltavo
