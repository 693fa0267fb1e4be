/*
 * Carries out the REST calls for join requests, MLS commits and device keys. Refusals that callers
 * have to expect are kept apart from real failures: sendOrNone() maps them to none where one empty
 * result is enough, and api::outcomeOf() keeps the error as a value where its status or code
 * decides the result. Other failures are thrown. Successful answers are unwrapped from a named
 * key, such as "join_request", "room" or "message". Nothing is remembered between calls, so the
 * caller passes the ids and the epoch number each time.
 */
#include "core/api/api_client.h"

#include "core/api/api_json.h"
#include "core/api/api_ops_support.h"
#include "core/api/api_records_joins.h"

namespace zeltavo {

namespace {

// The id is not checked as a UUID here, so the encoding is what keeps it in one segment: "a/b"
// becomes "a%2Fb". The action methods append their verb, such as "/claim", after it.
QString joinRequestPath(const QString& joinRequestId) {
    return QStringLiteral("/join-requests/") + pathSegment(joinRequestId);
}

// Used by getJoinRequest and claimJoinRequest, so a fetched and a claimed request come back in the
// same form.
QJsonObject joinRequestOf(const HttpResponse& response) {
    return api::objectAt(api::bodyObject(response), "join_request");
}

} // namespace

QCoro::Task<JoinRequestListing> ApiClient::listJoinRequests(QString roomId) const {
    HttpRequest request = HttpRequest::get(api::roomPath(roomId) + QStringLiteral("/join-requests"));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    const QJsonObject body = api::bodyObject(response);
    JoinRequestListing listing;
    // When the key is missing or null, inProgress keeps the value it has in a fresh
    // JoinRequestListing. A list is stored even when it is empty. The other two lists are read
    // without this test.
    const QJsonValue inProgress = body.value(QLatin1String("in_progress"));
    if (!inProgress.isUndefined() && !inProgress.isNull())
        listing.inProgress = api::objectList(inProgress, "in_progress");
    listing.orphaned = api::objectListAt(body, "orphaned");
    listing.pending = api::objectListAt(body, "join_requests");
    co_return listing;
}

QCoro::Task<QList<QJsonObject>> ApiClient::bootstrapJoinRequests(QString keyPackageB64,
                                                                 QStringList roomIds) const {
    // The ids keep the caller's order. An empty roomIds still sends a request, with an empty
    // "room_ids" list.
    OrderedJsonArray ids;
    for (const QString& id : roomIds)
        ids.append(id);
    HttpRequest request =
        api::withJson(HttpRequest::post(QStringLiteral("/join-requests/bootstrap")),
                      {{QStringLiteral("key_package"), keyPackageB64}, {QStringLiteral("room_ids"), ids}});
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::objectListAt(api::bodyObject(response), "join_requests");
}

QCoro::Task<std::optional<QJsonObject>> ApiClient::getJoinRequest(QString joinRequestId) const {
    HttpRequest request = HttpRequest::get(joinRequestPath(joinRequestId));
    // Await into a local: g++ 12 mis-builds a braced list inside a co_await.
    auto pending = sendOrNone(std::move(request), {404});
    const std::optional<HttpResponse> response = co_await std::move(pending);
    if (!response)
        co_return std::nullopt;
    co_return joinRequestOf(*response);
}

QCoro::Task<std::optional<QJsonObject>> ApiClient::claimJoinRequest(QString joinRequestId) const {
    HttpRequest request = HttpRequest::post(joinRequestPath(joinRequestId) + QStringLiteral("/claim"));
    // Someone else has it, it is gone, or it moved on: the admitter leaves it alone.
    auto pending = sendOrNone(std::move(request), {403, 404, 409});
    const std::optional<HttpResponse> response = co_await std::move(pending);
    if (!response)
        co_return std::nullopt;
    co_return joinRequestOf(*response);
}

QCoro::Task<std::optional<QString>> ApiClient::completeJoinRequest(QString joinRequestId,
                                                                   OrderedJsonObject commit, qint64 epochSeq,
                                                                   QString welcomeB64) const {
    HttpRequest request =
        api::withJson(HttpRequest::post(joinRequestPath(joinRequestId) + QStringLiteral("/complete")),
                      {{QStringLiteral("welcome"), welcomeB64},
                       {QStringLiteral("commit"), commit},
                       {QStringLiteral("epoch_seq"), epochSeq}});
    // sendOrNone() would drop the error, and its code is needed below, so outcomeOf() captures the
    // failure as a value instead.
    auto sent = send(std::move(request));
    auto pending = api::outcomeOf(std::move(sent));
    const api::Outcome outcome = co_await std::move(pending);
    // Beware of the reversed meaning: none is success here, while in claimJoinRequest or
    // relayCommit it stands for a refusal.
    if (!outcome.error)
        co_return std::nullopt;
    // A 409 whose body is {"error": "x"} returns "x". A 409 with a plain text body has no code and
    // falls through to the throw, as does a 500 even when it carries a code.
    if (outcome.status() == 409) {
        // The admitter decides what the code means; a 409 without one is a plain failure.
        if (std::optional<QString> code = _errorOf(*outcome.error))
            co_return code;
    }
    throw *outcome.error;
}

QCoro::Task<std::optional<RejectQuizState>>
ApiClient::rejectJoinRequest(QString joinRequestId, std::optional<QString> reason) const {
    HttpRequest request = HttpRequest::post(joinRequestPath(joinRequestId) + QStringLiteral("/reject"));
    // A reason that is present but empty is still sent, as {"reason": ""}.
    if (reason)
        request.jsonBody = OrderedJsonObject{{QStringLiteral("reason"), *reason}}.toJson();
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    // Only a JSON object with a "quiz" object says anything; any other success body (none,
    // text, HTML, another JSON value) is a plain rejection.
    if (!response.json.isObject())
        co_return std::nullopt;
    // {"quiz": {"misses": 2, "locked": false}} gives a state with 2 misses, not locked. {"quiz":
    // null} or a missing key gives none, which tells the caller that the rejection went through
    // without quiz news.
    const QJsonValue quiz = response.json.toObject().value(QLatin1String("quiz"));
    if (!quiz.isObject())
        co_return std::nullopt;
    RejectQuizState state;
    state.misses = api::integerAt(quiz.toObject(), "misses");
    state.locked = api::flagAt(quiz.toObject(), "locked");
    co_return state;
}

QCoro::Task<std::optional<QJsonObject>> ApiClient::ackJoinRequest(QString joinRequestId) const {
    HttpRequest request = HttpRequest::post(joinRequestPath(joinRequestId) + QStringLiteral("/ack"));
    // 404 and 409 need different results here, and sendOrNone() would turn both into the same
    // none, so the outcome is examined by hand.
    auto sent = send(std::move(request));
    auto pending = api::outcomeOf(std::move(sent));
    const api::Outcome outcome = co_await std::move(pending);
    if (outcome.error) {
        if (outcome.status() == 404)
            co_return std::nullopt;
        if (outcome.status() == 409)
            throw JoinClosed::instance();
        // Whatever is left, including a failure that never got a status, goes to the caller
        // unchanged.
        throw *outcome.error;
    }
    // The response may be read here because each error branch above has left the function.
    co_return api::objectAt(api::bodyObject(*outcome.response), "room");
}

QCoro::Task<> ApiClient::abandonJoinRequest(QString joinRequestId) const {
    HttpRequest request = HttpRequest::post(joinRequestPath(joinRequestId) + QStringLiteral("/abandon"));
    auto pending = send(std::move(request));
    co_await std::move(pending);
}

QCoro::Task<> ApiClient::resolveJoinRequest(QString joinRequestId) const {
    HttpRequest request = HttpRequest::post(joinRequestPath(joinRequestId) + QStringLiteral("/resolve"));
    // Gone already is as good as resolved.
    auto pending = sendOrNone(std::move(request), {404});
    // The result is dropped on purpose: an answer and a 404 both end the task normally, and the
    // caller cannot tell them apart.
    co_await std::move(pending);
}

QCoro::Task<std::optional<QJsonObject>> ApiClient::relayCommit(QString roomId, QString clientMsgId,
                                                               OrderedJsonObject content,
                                                               qint64 epochSeq) const {
    HttpRequest request =
        api::withJson(HttpRequest::post(api::roomPath(roomId) + QStringLiteral("/mls/commits")),
                      {{QStringLiteral("client_msg_id"), clientMsgId},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("epoch_seq"), epochSeq}});
    // Only 409 is an expected refusal. A 404 is thrown here, unlike in commitSeqByClientId, which
    // looks up a relayed commit by the same client message id.
    auto pending = sendOrNone(std::move(request), {409});
    const std::optional<HttpResponse> response = co_await std::move(pending);
    if (!response)
        co_return std::nullopt;
    co_return api::objectAt(api::bodyObject(*response), "message");
}

QCoro::Task<std::optional<qint64>> ApiClient::commitSeqByClientId(QString roomId, QString clientMsgId) const {
    HttpRequest request = HttpRequest::get(api::roomPath(roomId) + QStringLiteral("/mls/commits/") +
                                           pathSegment(requireUuid(clientMsgId, "client message id")));
    auto pending = sendOrNone(std::move(request), {404});
    const std::optional<HttpResponse> response = co_await std::move(pending);
    if (!response)
        co_return std::nullopt;
    const QJsonObject body = api::bodyObject(*response);
    // A success answer can still lack the number: {"seq": null} and a missing key give none, just
    // as a 404 does, while {"seq": 41} gives 41. A zero is returned as a number and must not be
    // taken for none.
    const QJsonValue seq = body.value(QLatin1String("seq"));
    if (seq.isUndefined() || seq.isNull())
        co_return std::nullopt;
    co_return api::integerAt(body, "seq");
}

QCoro::Task<QList<QJsonObject>> ApiClient::deviceKeys(QString userId) const {
    // The user id is checked while the path is put together, so a bad one throws before send() is
    // reached.
    HttpRequest request =
        HttpRequest::get(QStringLiteral("/users/") + pathSegment(requireUuid(userId, "user id")) +
                         QStringLiteral("/device-keys"));
    auto pending = send(std::move(request));
    const HttpResponse response = co_await std::move(pending);
    co_return api::objectListAt(api::bodyObject(response), "device_keys");
}

} // namespace zeltavo
