/*
 * Runs the room, invite and join calls of ApiClient against canned replies and checks both the
 * request that goes out and the result that comes back. Most of the tests are tables handed to the
 * shared harness: a row pairs a call with a reply and the text expected from it. Each call goes
 * through rendered(), which turns results of different types into text so that they fit one table.
 * The tests that need a stalled server, a closed port or no request at all build their own clients
 * and compare outcome() strings, in which a failure shows as text too.
 */
#include "room_api_test.h"

#include <QTcpServer>

using namespace zeltavo;
using namespace zeltavo::test;
using namespace std::chrono_literals;

namespace {

using A = const ApiClient&;
// Holds a slash, a question mark and a hash, each of which would change the shape of a URL if it
// went in raw: the hash, for one, would cut off the rest as a fragment. The revoke row expects
// inv%2F1%3Fx%23y as a single path segment.
const QString kInvite = QStringLiteral("inv/1?x#y");

} // namespace

// The list rows fix the lenient parts of the answer: "ended" may be absent or null and then counts
// as empty, and the backend must be exactly "r2", so "R2" gives false. The ended ids are rendered
// sorted, b,a as a,b, so this table says nothing about their order.
TEST_F(RoomApiTest, RoomOperationsSendTheirRequestAndReadTheirAnswer) {
    // A row reads: name, call, reply body, then the expected method, path and request body, and
    // last the rendered result. "done" stands for a call that yields no value. In the messages row
    // the call passes only 41, so limit=200 in the path is the client's own addition.
    expectExchanges({
        {"list rooms", [](A a) { return rendered(a.listRooms()); },
         R"({"rooms":[{"id":"r1"}],"ended":["b","a"],"media_backend":"r2"})", "GET", "/v1/rooms", "",
         R"(ended=[a,b] r2=true rooms=[{"id":"r1"}])"},
        {"list rooms, no ended, other backend", [](A a) { return rendered(a.listRooms()); },
         R"({"rooms":[],"media_backend":"R2"})", "GET", "/v1/rooms", "", "ended=[] r2=false rooms=[]"},
        {"list rooms, ended null, no backend", [](A a) { return rendered(a.listRooms()); },
         R"({"rooms":[],"ended":null})", "GET", "/v1/rooms", "", "ended=[] r2=false rooms=[]"},
        {"create room",
         [](A a) { return rendered(a.createRoom(QStringLiteral("Café"), QStringLiteral("mls10"))); },
         R"({"room":{"id":"r"}})", "POST", "/v1/rooms", R"({"name":"Café","encryption_mode":"mls10"})",
         R"({"id":"r"})"},
        {"create room without mode", [](A a) { return rendered(a.createRoom(QStringLiteral("N"))); },
         R"({"room":{"id":"r"}})", "POST", "/v1/rooms", R"({"name":"N"})", R"({"id":"r"})"},
        {"rename", [](A a) { return rendered(a.renameRoom(kRoom, QStringLiteral("New"))); },
         R"({"room":{"name":"New"}})", "PATCH", kR, R"({"name":"New"})", R"({"name":"New"})"},
        {"leave", [](A a) { return rendered(a.leaveRoom(kRoom)); }, "", "POST", kR + "/leave", "", "done"},
        {"delete room avatar", [](A a) { return rendered(a.deleteRoomAvatar(kRoom)); },
         R"({"room":{"avatar_url":null}})", "DELETE", kR + "/avatar", "", R"({"avatar_url":null})"},
        {"mute", [](A a) { return rendered(a.setRoomMuted(kRoom, true)); }, "{}", "PATCH", kR + "/me",
         R"({"muted":true})", "done"},
        {"unmute", [](A a) { return rendered(a.setRoomMuted(kRoom, false)); }, "{}", "PATCH", kR + "/me",
         R"({"muted":false})", "done"},
        {"nickname", [](A a) { return rendered(a.setRoomNickname(kRoom, QStringLiteral("Zoë"))); },
         R"({"member":{"nickname":"Zoë"}})", "PATCH", kR + "/me", R"({"nickname":"Zoë"})",
         R"({"nickname":"Zoë"})"},
        {"nickname cleared", [](A a) { return rendered(a.setRoomNickname(kRoom, std::nullopt)); },
         R"({"member":{"nickname":null}})", "PATCH", kR + "/me", R"({"nickname":null})",
         R"({"nickname":null})"},
        {"delete member avatar", [](A a) { return rendered(a.deleteMemberAvatar(kRoom)); },
         R"({"member":{"id":"m"}})", "DELETE", kR + "/me/avatar", "", R"({"id":"m"})"},
        {"remove member", [](A a) { return rendered(a.removeMember(kRoom, kUser)); }, "", "DELETE",
         kR + "/members/5d7c2b4e-1a2b-4c3d-8e9f-0a1b2c3d4e5f", "", "done"},
        {"messages", [](A a) { return rendered(a.listMessages(kRoom, 41)); },
         R"({"messages":[{"seq":42},{"seq":43}]})", "GET", kR + "/messages?after_seq=41&limit=200", "",
         R"([{"seq":42},{"seq":43}])"},
        {"pin", [](A a) { return rendered(a.pinMessage(kRoom, 7)); },
         R"({"pinned_seq":7,"pinned":{"seq":7}})", "PUT", kR + "/pin", R"({"seq":7})",
         R"({"pinned":{"seq":7},"pinned_seq":7})"},
        {"unpin", [](A a) { return rendered(a.unpinMessage(kRoom)); }, "", "DELETE", kR + "/pin", "", "done"},
        {"invite, plain", [](A a) { return rendered(a.createInvite(kRoom, false, 5)); },
         R"({"invite":{"code":"c"}})", "POST", kR + "/invites", R"({"max_uses":5})", R"({"code":"c"})"},
        {"invite, quiz and lifetime", [](A a) { return rendered(a.createInvite(kRoom, true, 1, 7)); },
         R"({"invite":{"code":"c"}})", "POST", kR + "/invites",
         R"({"max_uses":1,"ttl_days":7,"has_quiz":true})", R"({"code":"c"})"},
        {"invites", [](A a) { return rendered(a.listInvites(kRoom)); }, R"({"invites":[{"id":"i"}]})", "GET",
         kR + "/invites", "", R"([{"id":"i"}])"},
        {"revoke invite, id encoded", [](A a) { return rendered(a.revokeInvite(kRoom, kInvite)); }, "",
         "DELETE", kR + "/invites/inv%2F1%3Fx%23y", "", "done"},
        {"probe, code trimmed, lowered, encoded",
         [](A a) { return rendered(a.inviteJoinedRoomId(QStringLiteral(" AB/Cd \n"))); },
         R"({"invite":{"joined_room_id":"r9"}})", "GET", "/v1/invites/ab%2Fcd", "", "r9"},
        {"probe, not joined", [](A a) { return rendered(a.inviteJoinedRoomId(QStringLiteral("abc"))); },
         R"({"invite":{"joined_room_id":null}})", "GET", "/v1/invites/abc", "", "none"},
        {"probe, no invite", [](A a) { return rendered(a.inviteJoinedRoomId(QStringLiteral("abc"))); },
         R"({"invite":null})", "GET", "/v1/invites/abc", "", "none"},
        {"probe, empty body", [](A a) { return rendered(a.inviteJoinedRoomId(QStringLiteral("abc"))); }, "",
         "GET", "/v1/invites/abc", "", "none"},
        {"join, only the code", [](A a) { return rendered(a.joinRoom(QStringLiteral("  XyZ-12 "))); },
         R"({"room":{"id":"r"}})", "POST", "/v1/rooms/join", R"({"invite_code":"xyz-12"})",
         R"(joinRequest=none room={"id":"r"})"},
        {"join with key package and sealed answer",
         [](A a) {
             // With all three arguments given, the body carries key_package and quiz_answer_sealed
             // beside the code; the row before, with the code alone, must send neither key. Here
             // the reply has a join request and a null room, and the result keeps the two apart
             // instead of treating the null room as malformed.
             return rendered(a.joinRoom(QStringLiteral("c"), QStringLiteral("S1A="), QStringLiteral("c2Vh")));
         },
         R"({"join_request":{"id":"j"},"room":null})", "POST", "/v1/rooms/join",
         R"({"invite_code":"c","key_package":"S1A=","quiz_answer_sealed":"c2Vh"})",
         R"(joinRequest={"id":"j"} room=none)"},
    });
}

// The same status can mean different things to different calls: a 404 gives "none" for a join but
// stays an HttpError for leaveRoom. For a join, a 409 is alreadyPending only when the error code
// is join_request_conflict; any other 409 in the table, even one with an HTML body, counts as
// full.
TEST_F(RoomApiTest, RoomStatusesAreMappedPerOperation) {
    const auto join = [](A a) { return rendered(a.joinRoom(QStringLiteral("code"))); };
    // The probe turns an error status into "none", a 500 as well as a 404, so its caller can't
    // tell a failed look-up from a room not joined.
    const auto probe = [](A a) { return rendered(a.inviteJoinedRoomId(QStringLiteral("code"))); };
    // Rows give name, call, status, reply body and expected outcome. Where no mapping applies, the
    // text is HttpError with the status and the server's error code, and a dash when the body has
    // no code, as in "HttpError 422 -".
    expectMappings({
        {"join: unknown invite", join, 404, R"({"error":"not_found"})", "none"},
        {"join: expired", join, 410, R"({"error":"gone"})", "InviteRejectReason.expired"},
        {"join: already pending", join, 409, R"({"error":"join_request_conflict"})",
         "InviteRejectReason.alreadyPending"},
        {"join: another conflict", join, 409, R"({"error":"room_full"})", "InviteRejectReason.full"},
        {"join: conflict without JSON", join, 409, "<html>conflict</html>", "InviteRejectReason.full"},
        {"join: quiz required", join, 422, R"({"error":"quiz_required"})", "QuizRequired"},
        {"join: another 422", join, 422, R"({"error":"bad_key_package"})", "HttpError 422 bad_key_package"},
        {"join: 422 without code", join, 422, "{}", "HttpError 422 -"},
        {"join: forbidden", join, 403, R"({"error":"banned"})", "HttpError 403 banned"},
        {"probe: any status", probe, 404, "{}", "none"},
        {"probe: server failure", probe, 500, "oops", "none"},
        {"unmapped status", [](A a) { return rendered(a.leaveRoom(kRoom)); }, 404, R"({"error":"not_found"})",
         "HttpError 404 not_found"},
        {"unauthorised", [](A a) { return rendered(a.listRooms()); }, 401, R"({"error":"unauthorized"})",
         "HttpError 401 unauthorized"},
    });
}

TEST_F(RoomApiTest, NoAnswerIsNotAStatus) {
    // A join that times out is a time-out, not a refused invite; the probe shrugs it off.
    fixture.setHandler([](const auto&) { return CannedResponse::stalled(); });
    // The handler never completes its reply, so the client's own limits have to end the call. At
    // 300 ms each they keep the test short.
    const ApiClient quick = client(ApiClientOptions{300ms, 300ms});
    EXPECT_EQ(outcome(rendered(quick.joinRoom(QStringLiteral("c")))), QStringLiteral("HttpError timeout"));
    EXPECT_EQ(outcome(rendered(quick.inviteJoinedRoomId(QStringLiteral("c")))), QStringLiteral("none"));

    // Listening on port 0 lets the system pick a free port, and closing the server again leaves a
    // local port where a connection is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read while the server still listens: after close() the port is reported as 0.
    const quint16 closedPort = probe.serverPort();
    probe.close();
    // Set before the next client is made, so that its calls go to the closed port and no longer to
    // the fixture.
    Config::overrideHostForTesting(QStringLiteral("localhost:%1").arg(closedPort));
    const ApiClient unreachable = client();
    EXPECT_EQ(outcome(rendered(unreachable.inviteJoinedRoomId(QStringLiteral("c")))), QStringLiteral("none"));
    // A refused connection has to be told apart from the time-out above, and from every
    // InviteRejectReason.
    EXPECT_EQ(outcome(rendered(unreachable.joinRoom(QStringLiteral("c")))),
              QStringLiteral("HttpError connection"));
}

// Shows where leniency ends. The probe takes a null invite or an empty body as "none", but an
// invite that is a string, or a room id that is a number, is malformed. A join has no such empty
// case, so its empty body fails.
TEST_F(RoomApiTest, RoomAnswersOfTheWrongShapeFail) {
    // One bad element spoils a whole list: "r2" beside a good room, or 3 beside a good ended id,
    // must fail the call and not be skipped.
    expectMalformed({
        {[](A a) { return rendered(a.listRooms()); }, "not json"},
        {[](A a) { return rendered(a.listRooms()); }, R"({"ended":[]})"},
        {[](A a) { return rendered(a.listRooms()); }, R"({"rooms":[{"id":"r"},"r2"]})"},
        {[](A a) { return rendered(a.listRooms()); }, R"({"rooms":[],"ended":["a",3]})"},
        {[](A a) { return rendered(a.listRooms()); }, R"({"rooms":[],"ended":"a"})"},
        {[](A a) { return rendered(a.createRoom(QStringLiteral("n"))); }, R"({"id":"r"})"},
        {[](A a) { return rendered(a.renameRoom(kRoom, QStringLiteral("n"))); }, R"({"room":null})"},
        {[](A a) { return rendered(a.setRoomNickname(kRoom, std::nullopt)); }, R"({"member":[]})"},
        {[](A a) { return rendered(a.listMessages(kRoom, 0)); }, R"({"messages":[1]})"},
        {[](A a) { return rendered(a.pinMessage(kRoom, 1)); }, R"([{"seq":1}])"},
        {[](A a) { return rendered(a.createInvite(kRoom, false, 1)); }, "{}"},
        {[](A a) { return rendered(a.listInvites(kRoom)); }, R"({"invites":{}})"},
        {[](A a) { return rendered(a.inviteJoinedRoomId(QStringLiteral("c"))); }, R"({"invite":"r1"})"},
        {[](A a) { return rendered(a.inviteJoinedRoomId(QStringLiteral("c"))); },
         R"({"invite":{"joined_room_id":5}})"},
        {[](A a) { return rendered(a.inviteJoinedRoomId(QStringLiteral("c"))); }, "<html>"},
        {[](A a) { return rendered(a.joinRoom(QStringLiteral("c"))); }, R"({"room":"r1"})"},
        {[](A a) { return rendered(a.joinRoom(QStringLiteral("c"))); }, ""},
    });
}

TEST_F(RoomApiTest, RoomAndUserIdsMustBeUuidsBeforeAnythingIsSent) {
    // Put into a path as it stands, this would lead out of the rooms: /v1/rooms/../../me resolves
    // to /me.
    const QString bad = QStringLiteral("../../me");
    const Call calls[] = {
        [&](A a) { return rendered(a.renameRoom(bad, QStringLiteral("n"))); },
        [&](A a) { return rendered(a.leaveRoom(bad)); },
        [&](A a) { return rendered(a.listMessages(bad, 0)); },
        [&](A a) {
            // This is kRoom without its last digit, so the final group has 11 digits instead of
            // 12. It has only legal characters and fails on length alone.
            return rendered(a.createInvite(QStringLiteral("0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a1"), false, 1));
        },
        [&](A a) { return rendered(a.removeMember(kRoom, bad)); },
        [&](A a) {
            // No avatar file is needed, since the bad room id alone has to end the call.
            return rendered(
                a.uploadRoomAvatar(bad, QStringLiteral("/nonexistent"), QStringLiteral("image/png")));
        },
    };
    // One client and one fixture serve all the rows, so the recorded requests add up over the
    // loop.
    const ApiClient api = client();
    for (const Call& call : calls)
        EXPECT_EQ(outcome(call(api)), QStringLiteral("FormatError"));
    // One check after the loop is enough: a request sent by any of the rows would still be in the
    // list.
    EXPECT_TRUE(fixture.requests().isEmpty());

    // An empty invite code names no invite: the probe does not ask.
    EXPECT_EQ(outcome(rendered(api.inviteJoinedRoomId(QStringLiteral("  ")))), QStringLiteral("none"));
    // The outcome "none" proves little here, because a probe that was sent and failed gives the
    // same. Only the empty request list shows that the blank code, trimmed to nothing, was not
    // asked about.
    EXPECT_TRUE(fixture.requests().isEmpty());
}
