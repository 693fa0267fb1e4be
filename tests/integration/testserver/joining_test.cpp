// Joining by invite and admitting joiners into "mls10" rooms: the order in which a join is
// refused, the admission handshake, quiz invites and device joins. MLS content is opaque
// test bytes here: the server only relays it.
#include "server_fixture.h"

#include <QJsonArray>

#include <functional>

namespace zeltavo::test {
namespace {

// Plays joiners, admitters and bystanders against the test server over HTTP, and listens on a room
// socket for what the server announces. A join into a "plain" room succeeds at once, while one
// into an "mls10" room files a request that is pending until a member device claims it. The
// claimer then completes it, which makes it committed until the joiner's ack turns it active, or
// rejects it, which makes it failed. The tests follow that path in order, step out of it to check
// the refusals, and look into the server's state through server() where the replies do not show
// it.
class JoiningTest : public ServerFixture {
protected:
    // A's "mls10" room with A's socket joined, and an invite of A's device.
    struct SecretRoom {
        Person a;
        QString roomId;
        QString code;
        // Stays open as long as the struct lives, so events sent at any point of a test are still
        // heard.
        std::unique_ptr<RealtimeSocket> aSocket;
    };
    // Uses EXPECT and not ASSERT because gtest's fatal assertions return without a value, which
    // does not compile in a function that returns one. The socket joins the room before anyone
    // asks to enter, so the first "join:requested" cannot be missed.
    SecretRoom secretRoom(int maxUses = 5, bool quiz = false) {
        SecretRoom s{signUp("Ada"), {}, {}, {}};
        EXPECT_EQ(s.a.rest.put("/v1/devices/signing-key", {{"public_key", "QWRhS2V5"}}).status, 200);
        s.roomId = createRoom(s.a, "Secret", "mls10");
        s.code = createInvite(s.a, s.roomId, maxUses, quiz);
        s.aSocket = connectSocket(s.a);
        EXPECT_TRUE(s.aSocket->join(s.roomId));
        return s;
    }
    static QString topic(const QString& roomId) { return "room:" + roomId; }
};

// Each row puts an invite into one state, or into two at once, and the status shows which check
// wins. A code that is both used up and expired must give 410 and not 409.
TEST_F(JoiningTest, RefusalsComeInTheClientsOrder) {
    const struct Case {
        const char* name;
        QString mode;
        int maxUses;
        bool quiz;
        // Prepares the invite (and the server) before the join under test.
        std::function<void(JoiningTest&, const Person& owner, const QString& roomId, const QString& code)>
            setUp;
        // Further fields of the join body, such as the key package an "mls10" room asks for. The
        // invite code is inserted later.
        QJsonObject extraBody;
        bool useUnknownCode;
        int status;
        // Left empty where just the status is checked; a refusal must still carry some error text.
        QString error;
    } cases[] = {
        {"unknown code", "plain", 5, false, {}, {}, true, 404, {}},
        {"expired",
         "plain",
         5,
         false,
         [](JoiningTest& t, const Person&, const QString&, const QString& code) {
             t.server().expireInvite(code);
         },
         {},
         false,
         410,
         {}},
        {"revoked",
         "plain",
         5,
         false,
         [](JoiningTest& t, const Person& owner, const QString& roomId, const QString&) {
             // Revoking needs the invite's id, which the code does not give, so it is looked up.
             // The room is new and has one invite, hence at(0).
             const QJsonArray invites =
                 owner.rest.get("/v1/rooms/" + roomId + "/invites").json.value("invites").toArray();
             EXPECT_EQ(owner.rest
                           .del("/v1/rooms/" + roomId + "/invites/" +
                                invites.at(0).toObject().value("id").toString())
                           .status,
                       200);
             (void)t;
         },
         {},
         false,
         410,
         {}},
        {"expired beats full",
         "plain",
         1,
         false,
         [](JoiningTest& t, const Person&, const QString&, const QString& code) {
             // The single use is spent before the invite expires; the other way round this join
             // would itself be refused with 410.
             EXPECT_EQ(t.signUp("Other").rest.post("/v1/rooms/join", {{"invite_code", code}}).status, 200);
             t.server().expireInvite(code);
         },
         {},
         false,
         410,
         {}},
        {"full",
         "plain",
         1,
         false,
         [](JoiningTest& t, const Person&, const QString&, const QString& code) {
             EXPECT_EQ(t.signUp("Other").rest.post("/v1/rooms/join", {{"invite_code", code}}).status, 200);
         },
         {},
         false,
         409,
         "invite_full"},
        {"full even with a quiz answer missing",
         "plain",
         1,
         true,
         [](JoiningTest& t, const Person&, const QString&, const QString& code) {
             // This join has to bring an answer, or it would be refused and leave the use unspent.
             // The joiner under test then brings none and must hear "invite_full" and not
             // "quiz_required".
             EXPECT_EQ(
                 t.signUp("Other")
                     .rest.post("/v1/rooms/join", {{"invite_code", code}, {"quiz_answer_sealed", "c2VhbGVk"}})
                     .status,
                 200);
         },
         {},
         false,
         409,
         "invite_full"},
        {"quiz required", "plain", 5, true, {}, {}, false, 422, "quiz_required"},
        {"mls room without a key package", "mls10", 5, false, {}, {}, false, 422, {}},
        {"plain room lets in", "plain", 5, false, {}, {}, false, 200, {}},
        {"mls room files a request", "mls10", 5, false, {}, {{"key_package", "S1A="}}, false, 200, {}},
    };
    for (const Case& c : cases) {
        // New people, room and invite for each row, so a spent, expired or revoked invite stays
        // within its row.
        const Person owner = signUp("Owner");
        const QString roomId = createRoom(owner, "R", c.mode);
        const QString code = createInvite(owner, roomId, c.maxUses, c.quiz);
        // Rows with {} hold an empty std::function, and calling one would throw
        // std::bad_function_call.
        if (c.setUp)
            c.setUp(*this, owner, roomId, code);
        const Person joiner = signUp("Joiner");
        QJsonObject body = c.extraBody;
        body.insert("invite_code", c.useUnknownCode ? QString("zzzzzzzz") : code);
        const HttpResult r = joiner.rest.post("/v1/rooms/join", body);
        EXPECT_EQ(r.status, c.status) << c.name;
        // Holds for refusals too: the server answers them with a JSON object as well.
        EXPECT_TRUE(r.isObject) << c.name;
        if (!c.error.isEmpty()) {
            EXPECT_EQ(r.error(), c.error) << c.name;
        }
        if (c.status >= 400) {
            EXPECT_FALSE(r.error().isEmpty()) << c.name;
        }
    }
}

TEST_F(JoiningTest, AWaitingRequestConflictsBeforeTheInviteCountsAsFull) {
    // An invite with one use, so the first waiting request already takes all of it.
    SecretRoom s = secretRoom(1);
    const Person b = signUp("Bea");
    const HttpResult first =
        b.rest.post("/v1/rooms/join", {{"invite_code", s.code}, {"key_package", "S1A="}});
    ASSERT_EQ(first.status, 200);
    // The one use is held by the waiting request: B conflicts, C finds the invite full.
    const HttpResult again =
        b.rest.post("/v1/rooms/join", {{"invite_code", s.code}, {"key_package", "S1A="}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.error(), "join_request_conflict");
    const HttpResult other =
        signUp("Cy").rest.post("/v1/rooms/join", {{"invite_code", s.code}, {"key_package", "S1A="}});
    EXPECT_EQ(other.status, 409);
    // Both refusals are 409, so the error text is what tells a full invite from a request that is
    // already waiting.
    EXPECT_NE(other.error(), "join_request_conflict");

    // Codes are trimmed and lower-cased by the client; the server accepts them either way.
    const Person d = signUp("Dee");
    // A second invite, because the single use of the first is taken.
    const QString otherCode = createInvite(s.a, s.roomId);
    EXPECT_EQ(d.rest
                  .post("/v1/rooms/join",
                        {{"invite_code", "  " + otherCode.toUpper() + " "}, {"key_package", "S1A="}})
                  .status,
              200);
}

// Scenario 2: B asks to join A's "mls10" room; A claims, checks, completes; B acknowledges.
TEST_F(JoiningTest, AnAdmitterClaimsCompletesAndTheJoinerEnters) {
    SecretRoom s = secretRoom();
    const Person b = signUp("Bea");
    // Registered before the join, because the admitter later looks this key up and compares it.
    ASSERT_EQ(b.rest.put("/v1/devices/signing-key", {{"public_key", "QmVhS2V5PT0="}}).status, 200);

    const HttpResult joined =
        b.rest.post("/v1/rooms/join", {{"invite_code", s.code}, {"key_package", "S1AtQg=="}});
    ASSERT_EQ(joined.status, 200);
    // A room in the reply would mean that B was let in; for an "mls10" room there is just the
    // request.
    EXPECT_FALSE(joined.json.contains("room"));
    const QJsonObject request = joined.json.value("join_request").toObject();
    const QString requestId = request.value("id").toString();
    EXPECT_EQ(request.value("room_id").toString(), s.roomId);
    EXPECT_EQ(request.value("room_name").toString(), "Secret");
    EXPECT_EQ(b.rest.get("/v1/join-requests/" + requestId)
                  .json.value("join_request")
                  .toObject()
                  .value("status")
                  .toString(),
              "pending");
    EXPECT_FALSE(server().isMember(s.roomId, b.userId));

    // A learns of the request from the room's socket, and the id in the event is what it needs for
    // the claim.
    const auto announced = s.aSocket->waitEvent(topic(s.roomId), "join:requested");
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->value("join_request_id").toString(), requestId);
    const HttpResult list = s.a.rest.get("/v1/rooms/" + s.roomId + "/join-requests");
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.json.value("join_requests").toArray().size(), 1);
    // A join by code has the kind "invite"; requests filed by a further device of a member have
    // the kind "link".
    EXPECT_EQ(list.json.value("join_requests").toArray().at(0).toObject().value("kind").toString(), "invite");
    EXPECT_TRUE(list.json.value("orphaned").isArray());

    // Only a member device other than the joiner's may claim, and only once.
    EXPECT_EQ(b.rest.post("/v1/join-requests/" + requestId + "/claim").status, 403);
    EXPECT_EQ(s.a.rest.post("/v1/join-requests/unknown/claim").status, 404);
    const HttpResult claim = s.a.rest.post("/v1/join-requests/" + requestId + "/claim");
    ASSERT_EQ(claim.status, 200);
    const QJsonObject claimed = claim.json.value("join_request").toObject();
    EXPECT_EQ(claimed.value("user_id").toString(), b.userId);
    EXPECT_EQ(claimed.value("device_id").toString(), b.deviceId);
    EXPECT_EQ(claimed.value("key_package").toString(), "S1AtQg==");
    // The default of -1 tells a missing field from a real 0. Nothing has been sent in the room
    // yet, so both numbers must be present and 0.
    EXPECT_EQ(claimed.value("room_last_seq").toInt(-1), 0);
    EXPECT_EQ(claimed.value("last_handshake_seq").toInt(-1), 0);
    EXPECT_FALSE(claimed.value("invite_id").toString().isEmpty());
    // The invite has no quiz, so the field must be absent and not merely empty.
    EXPECT_FALSE(claimed.contains("quiz_answer_sealed"));
    // A second device of A is a member device too, so 409 comes from the claim already held and
    // not from a lack of rights.
    EXPECT_EQ(storyDevice(s.a).rest.post("/v1/join-requests/" + requestId + "/claim").status, 409);

    // The admitter checks the key package against the directory.
    const QJsonArray keys =
        s.a.rest.get("/v1/users/" + b.userId + "/device-keys").json.value("device_keys").toArray();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys.at(0).toObject().value("public_key").toString(), "QmVhS2V5PT0=");

    // The same id goes into the stale attempt and into the valid one, so a refused completion must
    // not use it up.
    const QString commitId = newClientMsgId();
    const QJsonObject commitEnvelope = mlsEnvelope("commit adding B", "none");
    // The epoch_seq of 0 is the last_handshake_seq that the claim reported: the commit builds on a
    // room without any handshake.
    const QJsonObject completion{
        {"welcome", "V2VsY29tZQ=="},
        {"commit", QJsonObject{{"client_msg_id", commitId}, {"content", commitEnvelope}}},
        {"epoch_seq", 0}};
    EXPECT_EQ(storyDevice(s.a).rest.post("/v1/join-requests/" + requestId + "/complete", completion).status,
              403)
        << "only the claimer completes";
    // The room's last handshake is 0, so 3 is ahead of it and is refused like an outdated one. The
    // claim survives the refusal, as the same device completes right after.
    const HttpResult stale =
        s.a.rest.post("/v1/join-requests/" + requestId + "/complete",
                      {{"welcome", "V2VsY29tZQ=="},
                       {"commit", QJsonObject{{"client_msg_id", commitId}, {"content", commitEnvelope}}},
                       {"epoch_seq", 3}});
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.error(), "stale_epoch");
    const HttpResult complete = s.a.rest.post("/v1/join-requests/" + requestId + "/complete", completion);
    ASSERT_EQ(complete.status, 200);
    EXPECT_TRUE(complete.json.isEmpty());

    // The roster row arrives before the commit, and the admitter hears its own commit.
    ASSERT_TRUE(s.aSocket->waitEvent(topic(s.roomId), "message:new"));
    const QStringList order = s.aSocket->eventNames(topic(s.roomId));
    // Needed before the comparison: indexOf gives -1 for a missing name, and -1 would pass as
    // earlier than any index.
    ASSERT_TRUE(order.contains("member:joined"));
    EXPECT_LT(order.indexOf("member:joined"), order.indexOf("message:new"));
    const QJsonObject commit = *s.aSocket->waitEvent(topic(s.roomId), "message:new");
    EXPECT_EQ(commit.value("sender_id").toString(), s.a.userId);
    EXPECT_EQ(commit.value("client_msg_id").toString(), commitId);
    EXPECT_EQ(commit.value("content").toObject(), commitEnvelope);
    // The commit's own seq becomes the room's last handshake, the value the next commit has to
    // name as its epoch_seq.
    EXPECT_EQ(server().lastHandshakeSeq(s.roomId), commit.value("seq").toInt());
    // A sender can find the seq of its commit by the client_msg_id it chose, without having heard
    // the event.
    const HttpResult seq = s.a.rest.get("/v1/rooms/" + s.roomId + "/mls/commits/" + commitId);
    ASSERT_EQ(seq.status, 200);
    EXPECT_EQ(seq.json.value("seq").toInt(), commit.value("seq").toInt());

    // The joiner's poll shows the Welcome; nobody else gets it.
    const QJsonObject polled =
        b.rest.get("/v1/join-requests/" + requestId).json.value("join_request").toObject();
    EXPECT_EQ(polled.value("status").toString(), "committed");
    EXPECT_EQ(polled.value("welcome").toString(), "V2VsY29tZQ==");
    EXPECT_EQ(polled.value("room_id").toString(), s.roomId);
    // A may read the request as a member, but the reply leaves out the Welcome, which is meant for
    // the joiner's device.
    EXPECT_FALSE(s.a.rest.get("/v1/join-requests/" + requestId)
                     .json.value("join_request")
                     .toObject()
                     .contains("welcome"));
    EXPECT_EQ(signUp("Eve").rest.get("/v1/join-requests/" + requestId).status, 403);

    // The ack is tied to the device that asked to join, so another device of the same user is
    // refused.
    EXPECT_EQ(storyDevice(b).rest.post("/v1/join-requests/" + requestId + "/ack").status, 403);
    const HttpResult ack = b.rest.post("/v1/join-requests/" + requestId + "/ack");
    ASSERT_EQ(ack.status, 200);
    const QJsonObject room = ack.json.value("room").toObject();
    EXPECT_EQ(room.value("id").toString(), s.roomId);
    EXPECT_EQ(room.value("encryption_mode").toString(), "mls10");
    // A and B: the roster in the ack already includes the joiner.
    EXPECT_EQ(room.value("members").toArray().size(), 2);
    EXPECT_EQ(server().joinRequestStatus(requestId), "active");
    EXPECT_EQ(b.rest.post("/v1/join-requests/" + requestId + "/ack").status, 200) << "an ack may be repeated";
    EXPECT_EQ(b.rest.post("/v1/join-requests/unknown/ack").status, 404);

    // Messages travel as opaque version-2 envelopes; plain ones are kept out.
    auto bSocket = connectSocket(b);
    ASSERT_TRUE(bSocket->join(s.roomId));
    const QJsonObject page = b.rest.get("/v1/rooms/" + s.roomId + "/messages?after_seq=0&limit=200").json;
    // The one message is the commit at seq 1, so the next message gets seq 2.
    EXPECT_EQ(page.value("messages").toArray().size(), 1);
    const QJsonObject secret = mlsEnvelope("ciphertext from B");
    const QJsonObject sent = bSocket->request(topic(s.roomId), "message:send",
                                              {{"client_msg_id", newClientMsgId()}, {"content", secret}});
    ASSERT_EQ(sent.value("status").toString(), "ok");
    // The predicate passes over the commit at seq 1, which this socket has already heard under the
    // same event name.
    const auto heard = s.aSocket->waitEvent(topic(s.roomId), "message:new",
                                            [](const QJsonObject& m) { return m.value("seq").toInt() == 2; });
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->value("content").toObject(), secret);
    const QJsonObject plain =
        bSocket->request(topic(s.roomId), "message:send",
                         {{"client_msg_id", newClientMsgId()}, {"content", plainText("oops")}});
    EXPECT_EQ(plain.value("status").toString(), "error");
    // Still 2, the seq of B's secret message: the refused plain one was not stored and took no
    // number.
    EXPECT_EQ(server().lastSeq(s.roomId), 2);
}

TEST_F(JoiningTest, CommitsFollowTheEpochUnlessTheServerIsLenient) {
    SecretRoom s = secretRoom();
    const QString path = "/v1/rooms/" + s.roomId + "/mls/commits";
    // The epoch argument is the seq of the last handshake the sender knows, and it must match the
    // server's unless the server is lenient.
    const auto relay = [&](const QString& cmid, int epoch) {
        return s.a.rest.post(
            path, {{"client_msg_id", cmid}, {"content", mlsEnvelope("c", "none")}, {"epoch_seq", epoch}});
    };
    const QString first = newClientMsgId();
    const HttpResult accepted = relay(first, 0);
    ASSERT_EQ(accepted.status, 200);
    const QJsonObject message = accepted.json.value("message").toObject();
    EXPECT_EQ(message.value("client_msg_id").toString(), first);
    EXPECT_EQ(server().lastHandshakeSeq(s.roomId), message.value("seq").toInt());
    ASSERT_TRUE(s.aSocket->waitEvent(topic(s.roomId), "message:new"));

    // The first commit moved the last handshake from 0 to 1, so a new commit that still names 0
    // comes too late.
    const HttpResult stale = relay(newClientMsgId(), 0);
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.error(), "stale_epoch");
    // Epoch 0 is stale by now, yet the repeated client_msg_id is recognised first. A sender that
    // lost the reply can therefore post the same commit again.
    EXPECT_EQ(relay(first, 0).json.value("message").toObject(), message)
        << "the same commit again answers the stored one";
    EXPECT_EQ(relay(newClientMsgId(), 1).status, 200);
    // Exactly 2: neither the stale commit nor the repeated one took a number.
    EXPECT_EQ(server().lastHandshakeSeq(s.roomId), 2);

    server().setLenientEpoch(true);
    // The last handshake is 2 and the commit names 0; the lenient server accepts it and gives it
    // seq 3.
    EXPECT_EQ(relay(newClientMsgId(), 0).status, 200);
    EXPECT_EQ(server().lastHandshakeSeq(s.roomId), 3);

    EXPECT_EQ(s.a.rest.get("/v1/rooms/" + s.roomId + "/mls/commits/" + newClientMsgId()).status, 404);
    // A room without encryption takes no commits, even with a proper envelope and epoch 0.
    const QString plainRoom = createRoom(s.a, "Open");
    EXPECT_EQ(s.a.rest
                  .post("/v1/rooms/" + plainRoom + "/mls/commits", {{"client_msg_id", newClientMsgId()},
                                                                    {"content", mlsEnvelope("c", "none")},
                                                                    {"epoch_seq", 0}})
                  .status,
              422);
    // Epoch 3 is the current one, so the refusal is about the plain text content.
    EXPECT_EQ(
        s.a.rest
            .post(path, {{"client_msg_id", newClientMsgId()}, {"content", plainText("x")}, {"epoch_seq", 3}})
            .status,
        400);
}

// Scenario 3: the sealed answer goes only to the device that made the quiz invite.
TEST_F(JoiningTest, AQuizInviteLocksAfterRepeatedWrongAnswers) {
    // With a single use, the repeated joins below work because each rejection frees the use again.
    SecretRoom s = secretRoom(1, true);
    const Person aSecond = storyDevice(s.a);
    const Person b = signUp("Bea");
    const auto join = [&] {
        return b.rest.post(
            "/v1/rooms/join",
            {{"invite_code", s.code}, {"key_package", "S1AtQg=="}, {"quiz_answer_sealed", "U2VhbGVk"}});
    };
    // Refused before a request is filed; a waiting one would make the first join of the loop a
    // conflict. It is not counted as a miss either, as the count starts at 1 below.
    EXPECT_EQ(b.rest.post("/v1/rooms/join", {{"invite_code", s.code}, {"key_package", "S1AtQg=="}}).error(),
              "quiz_required");

    for (int miss = 1; miss <= 3; ++miss) {
        const HttpResult joined = join();
        ASSERT_EQ(joined.status, 200) << miss;
        const QString requestId = joined.json.value("join_request").toObject().value("id").toString();
        // Tried while the request is still unclaimed, so 403 speaks about the device; after A's
        // claim it could be mistaken for a lost race.
        EXPECT_EQ(aSecond.rest.post("/v1/join-requests/" + requestId + "/claim").status, 403)
            << "not the quiz's device";
        const HttpResult claim = s.a.rest.post("/v1/join-requests/" + requestId + "/claim");
        ASSERT_EQ(claim.status, 200);
        const QJsonObject claimed = claim.json.value("join_request").toObject();
        EXPECT_EQ(claimed.value("quiz_answer_sealed").toString(), "U2VhbGVk");
        EXPECT_FALSE(claimed.value("invite_id").toString().isEmpty());

        const HttpResult rejected =
            s.a.rest.post("/v1/join-requests/" + requestId + "/reject", {{"reason", "quiz_wrong"}});
        ASSERT_EQ(rejected.status, 200);
        const QJsonObject quiz = rejected.json.value("quiz").toObject();
        // Each round files a new request, yet the count runs 1, 2, 3, so misses are kept across
        // requests.
        EXPECT_EQ(quiz.value("misses").toInt(), miss);
        // The third miss locks the invite; after the first and the second it still lets B try
        // again.
        EXPECT_EQ(quiz.value("locked").toBool(), miss == 3);
        EXPECT_EQ(b.rest.get("/v1/join-requests/" + requestId)
                      .json.value("join_request")
                      .toObject()
                      .value("status")
                      .toString(),
                  "failed");
    }
    const QJsonArray invites =
        s.a.rest.get("/v1/rooms/" + s.roomId + "/invites").json.value("invites").toArray();
    ASSERT_EQ(invites.size(), 1);
    EXPECT_TRUE(invites.at(0).toObject().value("quiz_locked").toBool());
    // B's last request has failed, so nothing of B's is waiting and this 409 must not be the
    // conflict error.
    const HttpResult locked = join();
    EXPECT_EQ(locked.status, 409);
    EXPECT_NE(locked.error(), "join_request_conflict");
}

TEST_F(JoiningTest, ARejectionWithoutAReasonNeedsNoBody) {
    SecretRoom s = secretRoom();
    const Person b = signUp("Bea");
    const QString requestId =
        b.rest.post("/v1/rooms/join", {{"invite_code", s.code}, {"key_package", "S1A="}})
            .json.value("join_request")
            .toObject()
            .value("id")
            .toString();
    // Uses send, which is given no body here, where the other tests post a JSON object. A pending
    // request cannot be rejected until it is claimed.
    EXPECT_EQ(s.a.rest.send("POST", "/v1/join-requests/" + requestId + "/reject").status, 409)
        << "claim first";
    ASSERT_EQ(s.a.rest.post("/v1/join-requests/" + requestId + "/claim").status, 200);
    const HttpResult rejected = s.a.rest.send("POST", "/v1/join-requests/" + requestId + "/reject");
    ASSERT_EQ(rejected.status, 200);
    // The invite has no quiz, so there is no count of misses to report.
    EXPECT_FALSE(rejected.json.contains("quiz"));
    EXPECT_EQ(server().joinRequestStatus(requestId), "failed");
    // A failed request is final for the joiner: an ack cannot turn it into a membership.
    EXPECT_EQ(b.rest.post("/v1/join-requests/" + requestId + "/ack").status, 409);
    EXPECT_EQ(server().inviteUseCount(s.code), 0) << "a failed request gives its use back";
}

TEST_F(JoiningTest, AClaimLeftUnansweredIsOfferedAgain) {
    // Shortened before any claim is made, so the wait for the timeout below stays brief.
    server().setClaimTimeout(std::chrono::milliseconds(150));
    SecretRoom s = secretRoom();
    const Person b = signUp("Bea");
    const QString requestId =
        b.rest.post("/v1/rooms/join", {{"invite_code", s.code}, {"key_package", "S1A="}})
            .json.value("join_request")
            .toObject()
            .value("id")
            .toString();
    ASSERT_TRUE(s.aSocket->waitEvent(topic(s.roomId), "join:requested"));
    ASSERT_EQ(s.a.rest.post("/v1/join-requests/" + requestId + "/claim").status, 200);
    // The first event announced the join; the second can come just from the claim running out, as
    // nobody filed another request.
    EXPECT_TRUE(waitUntil([&] { return s.aSocket->eventCount(topic(s.roomId), "join:requested") == 2; }));
    EXPECT_EQ(server().joinRequestStatus(requestId), "pending");
    const Person aSecond = storyDevice(s.a);
    // A different device may take over, which shows that the expired claim no longer holds the
    // request.
    EXPECT_EQ(aSecond.rest.post("/v1/join-requests/" + requestId + "/claim").status, 200);
    // A claimed request is listed under in_progress. The new claim has the same 150 ms, so the
    // list has to be read before it runs out.
    EXPECT_EQ(
        s.a.rest.get("/v1/rooms/" + s.roomId + "/join-requests").json.value("in_progress").toArray().size(),
        1);
}

TEST_F(JoiningTest, ANewDeviceOfAMemberFilesOneRequestPerSecretRoom) {
    SecretRoom s = secretRoom();
    const QString plainRoom = createRoom(s.a, "Open");
    const Person outsiderRoomOwner = signUp("Cy");
    const QString foreignRoom = createRoom(outsiderRoomOwner, "Theirs", "mls10");
    const Person laptop = storyDevice(s.a);
    // Five entries of which one counts: the plain room, the room the user is not in and the
    // unknown id are skipped without an error, and the repeated room is filed once.
    const QJsonObject body{{"key_package", "TGFwdG9wS1A="},
                           {"room_ids", QJsonArray{s.roomId, plainRoom, foreignRoom, "unknown", s.roomId}}};
    const HttpResult filed = laptop.rest.post("/v1/join-requests/bootstrap", body);
    ASSERT_EQ(filed.status, 200);
    const QJsonArray requests = filed.json.value("join_requests").toArray();
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests.at(0).toObject();
    EXPECT_EQ(request.value("room_id").toString(), s.roomId);
    EXPECT_EQ(request.value("kind").toString(), "link");
    const auto announced = s.aSocket->waitEvent(topic(s.roomId), "join:requested");
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->value("join_request_id").toString(), request.value("id").toString());

    // Asking again gives back the waiting request with the same id, so a device can repeat the
    // call.
    const HttpResult again = laptop.rest.post("/v1/join-requests/bootstrap", body);
    EXPECT_EQ(again.json.value("join_requests").toArray().at(0).toObject().value("id"), request.value("id"))
        << "no duplicate";

    // The claimer is another device of the same user, which is allowed; it is the asking device
    // itself that may not claim.
    const HttpResult claim = s.a.rest.post("/v1/join-requests/" + request.value("id").toString() + "/claim");
    ASSERT_EQ(claim.status, 200);
    EXPECT_EQ(claim.json.value("join_request").toObject().value("device_id").toString(), laptop.deviceId);
    // No invite led to this request, so the claim must not name one.
    EXPECT_FALSE(claim.json.value("join_request").toObject().contains("invite_id"));

    // In turn: no key package, no room list, a list that is a string, and an entry that is a
    // number. An unknown id of the right type is skipped, but a wrong type fails the whole call.
    for (const QJsonObject& bad :
         {QJsonObject{{"room_ids", QJsonArray{s.roomId}}}, QJsonObject{{"key_package", "S1A="}},
          QJsonObject{{"key_package", "S1A="}, {"room_ids", "x"}},
          QJsonObject{{"key_package", "S1A="}, {"room_ids", QJsonArray{1}}}})
        EXPECT_EQ(laptop.rest.post("/v1/join-requests/bootstrap", bad).status, 400);
}

} // namespace
} // namespace zeltavo::test
