/*
 * Checks the join-request, commit and device-key calls of ApiClient against a local HTTP fixture.
 * Each call runs through rendered(), which turns its typed result into text, so that rows with
 * different result types fit in one table. The tables cover four sides of the same calls: the
 * exact request sent, the reading of a good answer, the meaning of error statuses, and the refusal
 * of answers with the wrong shape. The remaining tests look at rejecting, whose body is optional
 * in both directions, and at ids that must be refused before anything is sent.
 */
#include "room_api_test.h"

#include "core/json/ordered_json.h"

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

using A = const ApiClient&;
// Deliberately not a UUID: join-request ids are accepted in any form and percent-encoded into the
// path, unlike room, message and user ids.
const QString kJr = QStringLiteral("jr-1");

// Built as the MLS layer builds it: the envelope's key order is part of what is relayed.
OrderedJsonObject envelope() {
    // The order v, alg, hint, payload is not alphabetical, so a JSON type that sorts its keys, as
    // QJsonObject does, would put alg first and break the exact body comparisons below.
    return OrderedJsonObject{
        {QStringLiteral("v"), 2},
        {QStringLiteral("alg"), "mls10"},
        {QStringLiteral("hint"), "none"},
        {QStringLiteral("payload"), OrderedJsonObject{{QStringLiteral("ct"), "Q09NTUlU"}}}};
}

// The commit as completeJoinRequest takes it, with message id and envelope already joined.
// relayCommit takes the two separately and must put the same pair at the top level of its body,
// next to epoch_seq.
OrderedJsonObject commit() {
    return OrderedJsonObject{{QStringLiteral("client_msg_id"), kMsgId},
                             {QStringLiteral("content"), envelope()}};
}

} // namespace

TEST_F(RoomApiTest, JoinRequestOperationsSendTheirRequestAndReadTheirAnswer) {
    // Each row gives a name, the call, the server's answer, then the expected method, target, body
    // and rendered result. An empty body means that none is expected. An in_progress of null reads
    // as an empty list. The id "../x y" must arrive as ..%2Fx%20y, so that its slash can't open a
    // new path segment. The relay row passes epoch 0 and expects "epoch_seq":0 in the body, so
    // zero must not be treated as absent. A commit seq of null gives none, while 88 gives the
    // number.
    expectExchanges({
        {"list", [](A a) { return rendered(a.listJoinRequests(kRoom)); },
         R"({"join_requests":[{"id":"p"}],"orphaned":[{"id":"o"}],"in_progress":[{"id":"i"}]})", "GET",
         kR + "/join-requests", "", R"(inProgress=[{"id":"i"}] orphaned=[{"id":"o"}] pending=[{"id":"p"}])"},
        {"list, nothing in progress", [](A a) { return rendered(a.listJoinRequests(kRoom)); },
         R"({"join_requests":[],"orphaned":[],"in_progress":null})", "GET", kR + "/join-requests", "",
         "inProgress=[] orphaned=[] pending=[]"},
        {"bootstrap", [](A a) { return rendered(a.bootstrapJoinRequests(QStringLiteral("S1A="), {kRoom})); },
         R"({"join_requests":[{"id":"j"}]})", "POST", "/v1/join-requests/bootstrap",
         R"({"key_package":"S1A=","room_ids":["0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a11"]})", R"([{"id":"j"}])"},
        {"get, id encoded", [](A a) { return rendered(a.getJoinRequest(QStringLiteral("../x y"))); },
         R"({"join_request":{"status":"waiting"}})", "GET", "/v1/join-requests/..%2Fx%20y", "",
         R"({"status":"waiting"})"},
        {"claim", [](A a) { return rendered(a.claimJoinRequest(kJr)); }, R"({"join_request":{"id":"jr-1"}})",
         "POST", "/v1/join-requests/jr-1/claim", "", R"({"id":"jr-1"})"},
        {"complete",
         [](A a) { return rendered(a.completeJoinRequest(kJr, commit(), 17, QStringLiteral("V0VM"))); }, "{}",
         "POST", "/v1/join-requests/jr-1/complete",
         R"({"welcome":"V0VM","commit":{"client_msg_id":"c0ffee00-1234-4abc-9def-00112233aabb","content":{"v":2,"alg":"mls10","hint":"none","payload":{"ct":"Q09NTUlU"}}},"epoch_seq":17})",
         "none"},
        {"reject without reason", [](A a) { return rendered(a.rejectJoinRequest(kJr)); }, "", "POST",
         "/v1/join-requests/jr-1/reject", "", "none"},
        {"reject a wrong answer",
         [](A a) { return rendered(a.rejectJoinRequest(kJr, QStringLiteral("quiz_wrong"))); },
         R"({"quiz":{"misses":3,"locked":true}})", "POST", "/v1/join-requests/jr-1/reject",
         R"({"reason":"quiz_wrong"})", "locked=true misses=3"},
        {"reject, no quiz", [](A a) { return rendered(a.rejectJoinRequest(kJr)); }, R"({"ok":true})", "POST",
         "/v1/join-requests/jr-1/reject", "", "none"},
        {"reject, quiz not an object", [](A a) { return rendered(a.rejectJoinRequest(kJr)); },
         R"({"quiz":true})", "POST", "/v1/join-requests/jr-1/reject", "", "none"},
        {"ack", [](A a) { return rendered(a.ackJoinRequest(kJr)); }, R"({"room":{"id":"r"}})", "POST",
         "/v1/join-requests/jr-1/ack", "", R"({"id":"r"})"},
        {"abandon", [](A a) { return rendered(a.abandonJoinRequest(kJr)); }, "", "POST",
         "/v1/join-requests/jr-1/abandon", "", "done"},
        {"resolve", [](A a) { return rendered(a.resolveJoinRequest(kJr)); }, "", "POST",
         "/v1/join-requests/jr-1/resolve", "", "done"},
        {"relay commit", [](A a) { return rendered(a.relayCommit(kRoom, kMsgId, envelope(), 0)); },
         R"({"message":{"seq":88}})", "POST", kR + "/mls/commits",
         R"({"client_msg_id":"c0ffee00-1234-4abc-9def-00112233aabb","content":{"v":2,"alg":"mls10","hint":"none","payload":{"ct":"Q09NTUlU"}},"epoch_seq":0})",
         R"({"seq":88})"},
        {"commit seq", [](A a) { return rendered(a.commitSeqByClientId(kRoom, kMsgId)); }, R"({"seq":88})",
         "GET", kR + "/mls/commits/c0ffee00-1234-4abc-9def-00112233aabb", "", "88"},
        {"commit seq unknown", [](A a) { return rendered(a.commitSeqByClientId(kRoom, kMsgId)); },
         R"({"seq":null})", "GET", kR + "/mls/commits/c0ffee00-1234-4abc-9def-00112233aabb", "", "none"},
        {"device keys", [](A a) { return rendered(a.deviceKeys(kUser)); },
         R"({"device_keys":[{"device_id":"d","public_key":"cGs="}]})", "GET",
         "/v1/users/5d7c2b4e-1a2b-4c3d-8e9f-0a1b2c3d4e5f/device-keys", "",
         R"([{"device_id":"d","public_key":"cGs="}])"},
    });
}

TEST_F(RoomApiTest, RejectingWithoutAReasonSendsNoBodyAtAll) {
    fixture.enqueue(CannedResponse::json(204, ""));
    EXPECT_EQ(outcome(rendered(client().rejectJoinRequest(kJr))), QStringLiteral("none"));
    // Without a reason there is not even an empty JSON object, so no content type may be announced
    // either.
    EXPECT_FALSE(fixture.last().hasHeader("content-type"));
    // The POST still states its length as zero; leaving the header out would fail here.
    EXPECT_EQ(fixture.last().header("content-length"), "0");
}

// Any success rejects the request; only a JSON object holding a "quiz" object tells more.
TEST_F(RoomApiTest, RejectingSucceedsWhateverTheSuccessBodyHolds) {
    struct Case {
        const char* name;
        CannedResponse answer;
        QString result;
    };
    // Unreadable or unexpected bodies all come out as "none", the same as a plain success, because
    // the status alone decides that the rejection worked. The list row holds a well-formed quiz
    // one level too deep and is still ignored; only the last row has it where it is looked for.
    const Case cases[] = {
        {"plain text", CannedResponse::bytes(200, "not json", "text/plain"), "none"},
        {"html", CannedResponse::bytes(200, "<html><body>rejected</body></html>", "text/html"), "none"},
        {"text labelled as JSON", CannedResponse::json(200, "ok"), "none"},
        {"truncated JSON", CannedResponse::json(200, R"({"quiz":{"misses":)"), "none"},
        {"created, text", CannedResponse::bytes(201, "rejected", "text/plain"), "none"},
        {"accepted, no body", CannedResponse::json(202, ""), "none"},
        {"JSON null", CannedResponse::json(200, "null"), "none"},
        {"JSON list", CannedResponse::json(200, R"([{"quiz":{"misses":1,"locked":true}}])"), "none"},
        {"JSON text", CannedResponse::json(200, R"("rejected")"), "none"},
        {"the quiz", CannedResponse::json(200, R"({"quiz":{"misses":2,"locked":false}})"),
         "locked=false misses=2"},
    };
    const ApiClient api = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous row recorded, so that the count of one and last() below speak of
        // this row alone.
        fixture.clear();
        fixture.enqueue(c.answer);
        EXPECT_EQ(outcome(rendered(api.rejectJoinRequest(kJr, QStringLiteral("quiz_wrong")))), c.result);
        // An ASSERT, so that last() is not read when no request arrived.
        ASSERT_EQ(fixture.requests().size(), 1);
        EXPECT_EQ(fixture.last().path, "/v1/join-requests/jr-1/reject");
    }
}

TEST_F(RoomApiTest, JoinRequestStatusesAreMappedPerOperation) {
    // The calls used by several rows are named once; they capture nothing, so each can be repeated
    // with a different status.
    const auto claim = [](A a) { return rendered(a.claimJoinRequest(kJr)); };
    const auto complete = [](A a) {
        return rendered(a.completeJoinRequest(kJr, commit(), 1, QStringLiteral("w")));
    };
    const auto ack = [](A a) { return rendered(a.ackJoinRequest(kJr)); };
    const auto resolve = [](A a) { return rendered(a.resolveJoinRequest(kJr)); };
    // Each row gives a name, the call, the status, the body and the expected outcome. The same
    // status means different things per call: 404 is "none" for claim and ack, "done" for resolve,
    // and an error for reject. A 409 from complete yields its error code as the result, but only
    // if there is one: the body "conflict" has none, so the HttpError passes through, with "-"
    // where the code would stand.
    expectMappings({
        {"get: gone", [](A a) { return rendered(a.getJoinRequest(kJr)); }, 404, "{}", "none"},
        {"claim: taken", claim, 403, R"({"error":"forbidden"})", "none"},
        {"claim: gone", claim, 404, "", "none"},
        {"claim: moved on", claim, 409, R"({"error":"claimed"})", "none"},
        {"claim: expired passes on", claim, 410, R"({"error":"expired"})", "HttpError 410 expired"},
        {"complete: refused with a code", complete, 409, R"({"error":"stale_epoch"})", "stale_epoch"},
        {"complete: 409 without a code", complete, 409, "conflict", "HttpError 409 -"},
        {"complete: other status", complete, 404, R"({"error":"stale_epoch"})", "HttpError 404 stale_epoch"},
        {"ack: gone", ack, 404, "{}", "none"},
        {"ack: closed", ack, 409, R"({"error":"closed"})", "JoinClosed"},
        {"ack: forbidden passes on", ack, 403, R"({"error":"forbidden"})", "HttpError 403 forbidden"},
        {"resolve: gone counts as done", resolve, 404, "{}", "done"},
        {"resolve: conflict passes on", resolve, 409, R"({"error":"busy"})", "HttpError 409 busy"},
        {"relay: epoch moved on", [](A a) { return rendered(a.relayCommit(kRoom, kMsgId, envelope(), 3)); },
         409, R"({"error":"stale_epoch"})", "none"},
        {"commit seq: unknown", [](A a) { return rendered(a.commitSeqByClientId(kRoom, kMsgId)); }, 404, "{}",
         "none"},
        {"reject: no mapping", [](A a) { return rendered(a.rejectJoinRequest(kJr)); }, 404, "{}",
         "HttpError 404 -"},
        {"device keys: no mapping", [](A a) { return rendered(a.deviceKeys(kUser)); }, 404, "{}",
         "HttpError 404 -"},
    });
}

TEST_F(RoomApiTest, JoinRequestAnswersOfTheWrongShapeFail) {
    // Here the status is a success and only the body is at fault. Leniency has narrow limits:
    // in_progress may be null but not a list holding a number, and a quiz that is not an object is
    // ignored, while a quiz object must be complete, so misses of 1.5 or a missing locked fails. A
    // seq sent as the text "88" is refused, not converted. One null among the device keys fails
    // the whole list.
    expectMalformed({
        {[](A a) { return rendered(a.listJoinRequests(kRoom)); }, R"({"join_requests":[]})"},
        {[](A a) { return rendered(a.listJoinRequests(kRoom)); }, R"({"orphaned":[]})"},
        {[](A a) { return rendered(a.listJoinRequests(kRoom)); },
         R"({"join_requests":[],"orphaned":[],"in_progress":[1]})"},
        {[](A a) { return rendered(a.bootstrapJoinRequests(QStringLiteral("k"), {})); }, "[]"},
        {[](A a) { return rendered(a.getJoinRequest(kJr)); }, R"({"join_request":null})"},
        {[](A a) { return rendered(a.claimJoinRequest(kJr)); }, "{}"},
        {[](A a) { return rendered(a.rejectJoinRequest(kJr)); }, R"({"quiz":{"misses":1.5,"locked":false}})"},
        {[](A a) { return rendered(a.rejectJoinRequest(kJr)); }, R"({"quiz":{"misses":1}})"},
        {[](A a) { return rendered(a.ackJoinRequest(kJr)); }, R"({"room":[]})"},
        {[](A a) { return rendered(a.relayCommit(kRoom, kMsgId, envelope(), 0)); }, R"({"seq":1})"},
        {[](A a) { return rendered(a.commitSeqByClientId(kRoom, kMsgId)); }, R"({"seq":"88"})"},
        {[](A a) { return rendered(a.commitSeqByClientId(kRoom, kMsgId)); }, "7"},
        {[](A a) { return rendered(a.deviceKeys(kUser)); }, R"({"device_keys":[{"device_id":"d"},null]})"},
    });
}

TEST_F(RoomApiTest, CommitAndDeviceKeyPathsTakeOnlyUuids) {
    // Each call has one id that is not a UUID, in turn the room, the room again, the message and
    // the user. The ids with ../ would change the path if they were pasted in as they are.
    const Call calls[] = {
        [](A a) { return rendered(a.listJoinRequests(QStringLiteral("room-1"))); },
        [](A a) { return rendered(a.relayCommit(QStringLiteral("room-1"), kMsgId, envelope(), 0)); },
        [](A a) { return rendered(a.commitSeqByClientId(kRoom, QStringLiteral("../../rooms"))); },
        [](A a) { return rendered(a.deviceKeys(QStringLiteral("u/../../admin"))); },
    };
    const ApiClient api = client();
    for (const Call& call : calls)
        EXPECT_EQ(outcome(call(api)), QStringLiteral("FormatError"));
    // No answer was queued and no request may have been recorded: the ids are refused before the
    // network is touched.
    EXPECT_TRUE(fixture.requests().isEmpty());
}
