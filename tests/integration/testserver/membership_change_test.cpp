// Removing a member and cleaning up after a joiner that gave up: the events other devices
// need, in the order they need them, and the relayed commits that follow.
#include "server_fixture.h"

#include <QJsonArray>

namespace zeltavo::test {
namespace {

// The tests play both sides of an "mls10" room, where joining takes a request that a member claims
// and completes with a commit. The first test sets its people and room up through the server
// directly, the others go through the public requests. The content of the commits is made up by
// mlsEnvelope, so what is tested is who may send what, when, and who hears of it.
class MembershipChangeTest : public ServerFixture {
protected:
    static QString topic(const QString& roomId) { return "room:" + roomId; }
};

// Scenario 4: A removes B; B's sockets hear it and then hear nothing more of the room.
TEST_F(MembershipChangeTest, ARemovedMemberHearsTheRemovalAndIsThenCutOff) {
    const Person a = storyPerson("Ada");
    // A second device of the same person shows that a commit reaches the sender's other devices as
    // well as the socket of the device that relayed it.
    const Person aTablet = storyDevice(a);
    const Person b = storyPerson("Bea");
    const Person c = storyPerson("Cy");
    const QString roomId = server().createRoom(a.userId, "Secret", "mls10");
    server().addMember(roomId, b.userId);
    server().addMember(roomId, c.userId);
    auto aSocket = connectSocket(a);
    auto tabletSocket = connectSocket(aTablet);
    auto bSocket = connectSocket(b);
    for (RealtimeSocket* socket : {aSocket.get(), tabletSocket.get(), bSocket.get()})
        ASSERT_TRUE(socket->join(roomId));

    // The refusals come first, while B is still a member: 403 for a member who is not the owner,
    // 422 for the owner naming herself, 404 for a user who is not in the room.
    EXPECT_EQ(c.rest.del("/v1/rooms/" + roomId + "/members/" + b.userId).status, 403) << "owners remove";
    EXPECT_EQ(a.rest.del("/v1/rooms/" + roomId + "/members/" + a.userId).status, 422);
    EXPECT_EQ(a.rest.del("/v1/rooms/" + roomId + "/members/nobody").status, 404);
    ASSERT_EQ(a.rest.del("/v1/rooms/" + roomId + "/members/" + b.userId).status, 200);
    // B's own socket is in this loop on purpose: the removal has to be announced before B is cut
    // off from the topic, or B's device would never hear why the room went silent.
    for (RealtimeSocket* socket : {aSocket.get(), bSocket.get()}) {
        const auto removed = socket->waitEvent(topic(roomId), "member:removed");
        ASSERT_TRUE(removed);
        EXPECT_EQ(removed->value("user_id").toString(), b.userId);
    }
    const HttpResult bList = b.rest.get("/v1/rooms");
    EXPECT_TRUE(bList.json.value("rooms").toArray().isEmpty());
    // A removed member finds the room under "ended", which a member who left by choice does not.
    // The comparison is with the whole array, so the room must be there exactly once.
    EXPECT_EQ(bList.json.value("ended").toArray(), QJsonArray{roomId});
    EXPECT_EQ(b.rest.get("/v1/rooms/" + roomId + "/messages").status, 403);

    // A relays the removal commit; the devices still in the room hear the handshake.
    const QString cmid = newClientMsgId();
    const HttpResult relayed = a.rest.post("/v1/rooms/" + roomId + "/mls/commits",
                                           {{"client_msg_id", cmid},
                                            {"content", mlsEnvelope("remove B", "none")},
                                            {"epoch_seq", server().lastHandshakeSeq(roomId)}});
    ASSERT_EQ(relayed.status, 200);
    const qint64 seq = relayed.json.value("message").toObject().value("seq").toInt();
    // The predicate ties the event to this commit by its seq, so another message in the room would
    // not satisfy the wait.
    EXPECT_TRUE(tabletSocket->waitEvent(topic(roomId), "message:new",
                                        [&](const QJsonObject& m) { return m.value("seq").toInt() == seq; }));
    EXPECT_TRUE(aSocket->waitEvent(topic(roomId), "message:new"));
    // This runs after two other sockets have heard the commit, so the fan-out has already happened
    // and the 300 ms only allow for a late delivery to B.
    EXPECT_FALSE(waitUntil([&] { return bSocket->eventCount(topic(roomId), "message:new") > 0; },
                           std::chrono::milliseconds(300)));
    // Looking the commit up by its client_msg_id gives the seq of the relay's answer, so a sender
    // that lost the answer can still learn that the commit was stored.
    EXPECT_EQ(a.rest.get("/v1/rooms/" + roomId + "/mls/commits/" + cmid).json.value("seq").toInt(), seq);

    // The removed member's socket can neither push nor join again.
    EXPECT_EQ(bSocket
                  ->request(topic(roomId), "message:send",
                            {{"client_msg_id", newClientMsgId()}, {"content", mlsEnvelope("x")}})
                  .value("status")
                  .toString(),
              "error");
    // Both requests are answered with "error" rather than left without a reply, so B's connection
    // itself outlives the removal.
    EXPECT_EQ(bSocket->request(topic(roomId), "phx_join").value("status").toString(), "error");

    // Invited back, the room is no longer ended for B.
    const QString code = server().createInvite(roomId, a.deviceId, 1);
    ASSERT_EQ(b.rest.post("/v1/rooms/join", {{"invite_code", code}, {"key_package", "S1A="}}).status, 200);
    // Using the invite only opens a join request in this kind of room. Nobody has completed it
    // here, so B is not a member yet and the one ended room stays listed.
    EXPECT_EQ(b.rest.get("/v1/rooms").json.value("ended").toArray().size(), 1)
        << "still ended until B is let in";
}

TEST_F(MembershipChangeTest, RemovalClosesTheRemovedUsersOpenJoin) {
    const Person a = signUp("Ada");
    const QString roomId = createRoom(a, "Secret", "mls10");
    const Person b = signUp("Bea");
    const QString code = createInvite(a, roomId);
    // The answer carries a join request instead of a finished membership, and its id drives every
    // later step.
    const QString requestId = b.rest.post("/v1/rooms/join", {{"invite_code", code}, {"key_package", "S1A="}})
                                  .json.value("join_request")
                                  .toObject()
                                  .value("id")
                                  .toString();
    ASSERT_EQ(a.rest.post("/v1/join-requests/" + requestId + "/claim").status, 200);
    // The welcome for the joiner and the commit for the room travel in one call. An epoch_seq of 0
    // stands for a room without an earlier handshake.
    ASSERT_EQ(a.rest
                  .post("/v1/join-requests/" + requestId + "/complete",
                        {{"welcome", "Vw=="},
                         {"commit", QJsonObject{{"client_msg_id", newClientMsgId()},
                                                {"content", mlsEnvelope("add", "none")}}},
                         {"epoch_seq", 0}})
                  .status,
              200);
    // B is a member as soon as the request is completed, before any ack, which is why A can remove
    // B in the next step.
    ASSERT_TRUE(server().isMember(roomId, b.userId));
    ASSERT_EQ(a.rest.del("/v1/rooms/" + roomId + "/members/" + b.userId).status, 200);
    const HttpResult ack = b.rest.post("/v1/join-requests/" + requestId + "/ack");
    // The removal ended the request, so a late ack must be refused. Accepting it would tell B's
    // device that it is in a room it was just taken out of.
    EXPECT_EQ(ack.status, 409);
    EXPECT_FALSE(ack.error().isEmpty());
}

// Scenario 5: B gives up after A's commit; A takes B's device out again and resolves.
TEST_F(MembershipChangeTest, AJoinerThatAbandonsAfterTheCommitLeavesAnOrphanToResolve) {
    const Person a = signUp("Ada");
    const QString roomId = createRoom(a, "Secret", "mls10");
    auto aSocket = connectSocket(a);
    // A has to be on the topic before B gives up, since the orphan is announced there.
    ASSERT_TRUE(aSocket->join(roomId));
    const Person b = signUp("Bea");
    const QString code = createInvite(a, roomId, 1);
    const QString requestId = b.rest.post("/v1/rooms/join", {{"invite_code", code}, {"key_package", "S1A="}})
                                  .json.value("join_request")
                                  .toObject()
                                  .value("id")
                                  .toString();
    ASSERT_EQ(a.rest.post("/v1/join-requests/" + requestId + "/claim").status, 200);
    ASSERT_EQ(a.rest
                  .post("/v1/join-requests/" + requestId + "/complete",
                        {{"welcome", "Vw=="},
                         {"commit", QJsonObject{{"client_msg_id", newClientMsgId()},
                                                {"content", mlsEnvelope("add B", "none")}}},
                         {"epoch_seq", 0}})
                  .status,
              200);
    // A completed request is not an orphan until the joiner abandons it, so resolving it now is a
    // conflict.
    EXPECT_EQ(a.rest.post("/v1/join-requests/" + requestId + "/resolve").status, 409)
        << "nothing to resolve yet";

    EXPECT_EQ(a.rest.post("/v1/join-requests/" + requestId + "/abandon").status, 403)
        << "the joiner abandons";
    ASSERT_EQ(b.rest.post("/v1/join-requests/" + requestId + "/abandon").status, 200);
    // After the commit the abandoned request cannot simply fail, because the group already holds
    // B's device. The event names the request so that a member can clean up.
    const auto orphaned = aSocket->waitEvent(topic(roomId), "join:orphaned");
    ASSERT_TRUE(orphaned);
    EXPECT_EQ(orphaned->value("join_request_id").toString(), requestId);
    EXPECT_EQ(server().joinRequestStatus(requestId), "orphaned");
    EXPECT_FALSE(server().isMember(roomId, b.userId)) << "the join did not happen";
    EXPECT_TRUE(aSocket->waitEvent(topic(roomId), "member:left"));
    // The count stands at 0 after B gave up, so an abandoned join does not use up the invite.
    EXPECT_EQ(server().inviteUseCount(code), 0);

    // The list offers the same orphan over REST, so a device that was offline during the event can
    // still find it.
    const QJsonArray listed =
        a.rest.get("/v1/rooms/" + roomId + "/join-requests").json.value("orphaned").toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.at(0).toObject().value("id").toString(), requestId);
    const QJsonObject fetched =
        a.rest.get("/v1/join-requests/" + requestId).json.value("join_request").toObject();
    // The fetched request names the device, which is what the removing commit has to take out.
    EXPECT_EQ(fetched.value("device_id").toString(), b.deviceId);

    // Order matters here: first the commit that takes the device out, then the resolve that closes
    // the orphan. The epoch_seq is asked from the server, as the completed join already brought a
    // commit into the room.
    ASSERT_EQ(a.rest
                  .post("/v1/rooms/" + roomId + "/mls/commits",
                        {{"client_msg_id", newClientMsgId()},
                         {"content", mlsEnvelope("remove B's device", "none")},
                         {"epoch_seq", server().lastHandshakeSeq(roomId)}})
                  .status,
              200);
    ASSERT_EQ(a.rest.post("/v1/join-requests/" + requestId + "/resolve").status, 200);
    EXPECT_EQ(server().joinRequestStatus(requestId), "resolved");
    // Resolving twice answers 200 again, so a repeated request does no harm.
    EXPECT_EQ(a.rest.post("/v1/join-requests/" + requestId + "/resolve").status, 200);
    EXPECT_TRUE(
        a.rest.get("/v1/rooms/" + roomId + "/join-requests").json.value("orphaned").toArray().isEmpty());
    // The joiner can still read the request, although B is not a member of the room.
    EXPECT_EQ(b.rest.get("/v1/join-requests/" + requestId)
                  .json.value("join_request")
                  .toObject()
                  .value("status")
                  .toString(),
              "resolved");
    EXPECT_EQ(a.rest.post("/v1/join-requests/unknown/resolve").status, 404);
}

TEST_F(MembershipChangeTest, AbandoningBeforeTheCommitSimplyFails) {
    const Person a = signUp("Ada");
    const QString roomId = createRoom(a, "Secret", "mls10");
    auto aSocket = connectSocket(a);
    ASSERT_TRUE(aSocket->join(roomId));
    const Person b = signUp("Bea");
    const QString requestId =
        b.rest.post("/v1/rooms/join", {{"invite_code", createInvite(a, roomId)}, {"key_package", "S1A="}})
            .json.value("join_request")
            .toObject()
            .value("id")
            .toString();
    ASSERT_EQ(b.rest.post("/v1/join-requests/" + requestId + "/abandon").status, 200);
    // No commit was made for B, so there is no device to take out and the request ends as "failed"
    // instead of "orphaned".
    EXPECT_EQ(server().joinRequestStatus(requestId), "failed");
    // A failed request can no longer be claimed, which keeps a member from committing a joiner who
    // has gone.
    EXPECT_EQ(a.rest.post("/v1/join-requests/" + requestId + "/claim").status, 409);
    EXPECT_FALSE(waitUntil([&] { return aSocket->eventCount(topic(roomId), "join:orphaned") > 0; },
                           std::chrono::milliseconds(200)));
}

} // namespace
} // namespace zeltavo::test
