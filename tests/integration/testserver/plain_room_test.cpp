// Plain rooms end to end at the protocol level: listing, joining by invite, messages, reads,
// pins, deletions, renames and leaving, with the realtime fan-out each one causes.
#include "server_fixture.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace zeltavo::test {
namespace {

// Adds nothing to the fixture, so these tests run under its default limits. The first test walks
// the whole story through public requests; the others mostly seed people, rooms and messages
// through the server and then check one rule each. The usual pattern is a request by one person,
// its answer, and the event that another socket hears because of it.
class PlainRoomTest : public ServerFixture {};

// Searches the room's member list and gives the first entry with this user id. Without a match the
// result is an empty object, whose fields read as empty strings or zero, so a check on a role or
// name fails instead of crashing.
QJsonObject memberOf(const QJsonObject& room, const QString& userId) {
    for (const QJsonValue& m : room.value("members").toArray())
        if (m.toObject().value("user_id").toString() == userId)
            return m.toObject();
    return {};
}

// Scenario 1: A creates a room and invites B; B joins, catches up, and they talk and read.
TEST_F(PlainRoomTest, TwoPeopleMeetThroughAnInviteAndTalk) {
    const Person a = signUp("Ada");
    ASSERT_EQ(a.rest.put("/v1/devices/signing-key", {{"public_key", "QUtleQ=="}}).status, 200);
    const HttpResult empty = a.rest.get("/v1/rooms");
    ASSERT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.json.value("rooms").toArray().isEmpty());
    EXPECT_TRUE(empty.json.value("ended").toArray().isEmpty());
    EXPECT_EQ(empty.json.value("media_backend").toString(), "local");
    // Connecting alone subscribes to nothing. The socket is opened before the room exists and
    // hears of it only after the join below.
    auto aSocket = connectSocket(a);

    const HttpResult created = a.rest.post("/v1/rooms", {{"name", "Garden"}});
    ASSERT_EQ(created.status, 200);
    const QJsonObject room = created.json.value("room").toObject();
    const QString roomId = room.value("id").toString();
    EXPECT_EQ(roomId, roomId.toLower());
    // 36 lower-case characters are the shape that the media paths need for their room part.
    EXPECT_EQ(roomId.size(), 36);
    EXPECT_EQ(room.value("encryption_mode").toString(), "plain") << "always sent, also when not asked for";
    // The default of -1 matters: a missing field would otherwise read as 0 and pass. The use count
    // below does the same, and quiz_locked uses a default of true for the same reason.
    EXPECT_EQ(room.value("last_seq").toInt(-1), 0);
    ASSERT_TRUE(aSocket->join(roomId));

    const HttpResult invite =
        a.rest.post("/v1/rooms/" + roomId + "/invites", {{"max_uses", 2}, {"ttl_days", 3}});
    ASSERT_EQ(invite.status, 200);
    const QJsonObject inviteJson = invite.json.value("invite").toObject();
    const QString code = inviteJson.value("code").toString();
    // Eight characters from a to z and 2 to 7, the lower-case base32 alphabet, which leaves out 0
    // and 1.
    EXPECT_TRUE(QRegularExpression("^[a-z2-7]{8}$").match(code).hasMatch()) << qPrintable(code);
    EXPECT_EQ(inviteJson.value("use_count").toInt(-1), 0);
    EXPECT_EQ(inviteJson.value("max_uses").toInt(), 2);
    EXPECT_EQ(inviteJson.value("created_by").toString(), a.userId);
    EXPECT_FALSE(inviteJson.value("quiz_locked").toBool(true));

    const Person b = signUp("Bea");
    const HttpResult probe = b.rest.get("/v1/invites/" + code);
    ASSERT_EQ(probe.status, 200);
    // Qt treats a missing key as undefined, not as null, so this also demands that the key is
    // present. After the join the same request must answer the room's id.
    EXPECT_TRUE(probe.json.value("invite").toObject().value("joined_room_id").isNull());

    const HttpResult joined = b.rest.post("/v1/rooms/join", {{"invite_code", code}});
    ASSERT_EQ(joined.status, 200);
    // A plain room lets the joiner in at once, so the answer holds the room itself and no request
    // that a member would have to complete.
    EXPECT_FALSE(joined.json.contains("join_request"));
    const QJsonObject bRoom = joined.json.value("room").toObject();
    EXPECT_EQ(bRoom.value("id").toString(), roomId);
    EXPECT_EQ(memberOf(bRoom, b.userId).value("role").toString(), "member");
    EXPECT_EQ(server().inviteUseCount(code), 1);
    EXPECT_EQ(
        b.rest.get("/v1/invites/" + code).json.value("invite").toObject().value("joined_room_id").toString(),
        roomId);

    const auto memberJoined = aSocket->waitEvent("room:" + roomId, "member:joined");
    ASSERT_TRUE(memberJoined);
    EXPECT_EQ(memberJoined->value("user_id").toString(), b.userId);
    EXPECT_EQ(memberJoined->value("nickname").toString(), "Bea");
    EXPECT_EQ(memberJoined->value("role").toString(), "member");
    // Only the presence of the keys is checked, since some of them may well be null for a new
    // member.
    for (const char* key : {"room_nickname", "avatar_url", "bio", "last_read_seq"})
        EXPECT_TRUE(memberJoined->contains(key)) << key;

    auto bSocket = connectSocket(b);
    // B joins the topic first and fetches the page second. The other way round, a message stored
    // between the two steps would be in neither the page nor the events.
    ASSERT_TRUE(bSocket->join(roomId));
    const HttpResult page = b.rest.get("/v1/rooms/" + roomId + "/messages?after_seq=0&limit=200");
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.json.value("messages").toArray().isEmpty());

    const QString cmid = newClientMsgId();
    const QJsonObject sent = bSocket->request("room:" + roomId, "message:send",
                                              {{"client_msg_id", cmid}, {"content", plainText("hello")}});
    ASSERT_EQ(sent.value("status").toString(), "ok");
    const QJsonObject message = sent.value("response").toObject();
    EXPECT_EQ(message.value("room_id").toString(), roomId);
    // The room started with a last_seq of 0, so the first message takes 1.
    EXPECT_EQ(message.value("seq").toInt(), 1);
    EXPECT_EQ(message.value("sender_id").toString(), b.userId);
    EXPECT_EQ(message.value("client_msg_id").toString(), cmid);
    EXPECT_TRUE(message.value("reply_to_seq").isNull());
    EXPECT_FALSE(message.value("deleted").toBool(true));
    EXPECT_EQ(message.value("content").toObject(), plainText("hello"));
    EXPECT_TRUE(QDateTime::fromString(message.value("inserted_at").toString(), Qt::ISODateWithMs).isValid());

    // Both sockets hear it, the sender's own included, with the same object.
    for (RealtimeSocket* socket : {aSocket.get(), bSocket.get()}) {
        const auto heard = socket->waitEvent("room:" + roomId, "message:new");
        ASSERT_TRUE(heard);
        // The event must equal the sender's answer in every field, so a client can handle both
        // with the same code and recognise its own message by the client_msg_id.
        EXPECT_EQ(*heard, message);
    }
    // Pushed events carry the topic's join ref and no ref of their own.
    for (const QJsonArray& frame : bSocket->frames()) {
        // A frame is an array of join ref, ref, topic, event and payload, as in Phoenix channels,
        // so index 3 is the event's name. Replies to requests are passed over.
        if (frame.at(3).toString() == "message:new") {
            EXPECT_EQ(frame.at(0).toString(), bSocket->joinRef("room:" + roomId));
            EXPECT_TRUE(frame.at(1).isNull());
        }
    }

    const QJsonObject reply = aSocket->request(
        "room:" + roomId, "message:send",
        {{"client_msg_id", newClientMsgId()}, {"content", plainText("hi Bea")}, {"reply_to_seq", 1}});
    ASSERT_EQ(reply.value("status").toString(), "ok");
    EXPECT_EQ(reply.value("response").toObject().value("reply_to_seq").toInt(), 1);

    EXPECT_EQ(aSocket->request("room:" + roomId, "read:mark", {{"seq", 2}}).value("status").toString(), "ok");
    const auto read = bSocket->waitEvent("room:" + roomId, "read:update");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value("user_id").toString(), a.userId);
    EXPECT_EQ(read->value("last_read_seq").toInt(), 2);
    // Read markers only move forward.
    EXPECT_EQ(aSocket->request("room:" + roomId, "read:mark", {{"seq", 1}}).value("status").toString(), "ok");

    // Ada has one room, so the first entry is the one. An empty list would give an empty object
    // here and fail the checks below.
    const QJsonObject listed = a.rest.get("/v1/rooms").json.value("rooms").toArray().at(0).toObject();
    EXPECT_EQ(listed.value("last_seq").toInt(), 2);
    EXPECT_EQ(listed.value("my_last_read_seq").toInt(), 2);
    // The reader's position appears twice, as my_last_read_seq of the room and in the reader's own
    // member entry, and the two must agree.
    EXPECT_EQ(memberOf(listed, a.userId).value("last_read_seq").toInt(), 2);
    const QJsonObject last = listed.value("last_message").toObject();
    EXPECT_EQ(last.value("sender_id").toString(), a.userId);
    EXPECT_EQ(last.value("content").toObject(), plainText("hi Bea"));

    // after_seq is exclusive, so 0 asks for everything from the first message on.
    const QJsonArray all = b.rest.get("/v1/rooms/" + roomId + "/messages?after_seq=0&limit=200")
                               .json.value("messages")
                               .toArray();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.at(0).toObject().value("seq").toInt(), 1);
    EXPECT_EQ(all.at(1).toObject().value("seq").toInt(), 2);
}

TEST_F(PlainRoomTest, ARepeatedClientMessageIdAnswersTheStoredMessageOnce) {
    const Person a = storyPerson("Ada");
    const Person b = storyPerson("Bea");
    const QString roomId = server().createRoom(a.userId, "R");
    server().addMember(roomId, b.userId);
    auto aSocket = connectSocket(a);
    auto bSocket = connectSocket(b);
    ASSERT_TRUE(aSocket->join(roomId));
    ASSERT_TRUE(bSocket->join(roomId));

    const QString cmid = newClientMsgId();
    const QJsonObject first = aSocket->request("room:" + roomId, "message:send",
                                               {{"client_msg_id", cmid}, {"content", plainText("once")}});
    // The outbox pass and the send overlap, or a time-out retries: same id, maybe other content.
    const QJsonObject again = aSocket->request("room:" + roomId, "message:send",
                                               {{"client_msg_id", cmid}, {"content", plainText("twice")}});
    ASSERT_EQ(first.value("status").toString(), "ok");
    ASSERT_EQ(again.value("status").toString(), "ok");
    EXPECT_EQ(again.value("response").toObject(), first.value("response").toObject());
    EXPECT_EQ(server().lastSeq(roomId), 1);
    ASSERT_TRUE(bSocket->waitEvent("room:" + roomId, "message:new"));
    // The wait above makes sure that the first event has arrived. Only then does a count that
    // stays at 1 for 300 ms show that the repeat was not sent out again.
    EXPECT_FALSE(waitUntil([&] { return bSocket->eventCount("room:" + roomId, "message:new") > 1; },
                           std::chrono::milliseconds(300)));

    // Another sender may not take over the id.
    const QJsonObject stolen = bSocket->request("room:" + roomId, "message:send",
                                                {{"client_msg_id", cmid}, {"content", plainText("mine")}});
    EXPECT_EQ(stolen.value("status").toString(), "error");
    EXPECT_EQ(server().lastSeq(roomId), 1);
}

TEST_F(PlainRoomTest, PagesHoldTheMessagesAfterTheGivenSeqInOrder) {
    const Person a = storyPerson("Ada");
    const QString roomId = server().createRoom(a.userId, "Busy");
    // 250 messages need more than one page of 200. The room is new, so their seqs are exactly 1 to
    // 250.
    for (int i = 1; i <= 250; ++i)
        server().sendEvent(roomId, a.userId, plainText(QString::number(i)));
    // Each row gives a query, the number of messages expected and the seq of the first. With
    // after_seq=240 the page holds 241 to 250, which makes 10. The empty query gives 200 from seq
    // 1, so the defaults are a start at 0 and a page of 200. The firstSeq of an empty page is
    // never compared.
    const struct {
        QString query;
        int count;
        int firstSeq;
    } pages[] = {
        {"after_seq=0&limit=200", 200, 1}, {"after_seq=200&limit=200", 50, 201},
        {"after_seq=250&limit=200", 0, 0}, {"after_seq=240", 10, 241},
        {"after_seq=10&limit=5", 5, 11},   {"", 200, 1},
    };
    for (const auto& p : pages) {
        const HttpResult r = a.rest.get("/v1/rooms/" + roomId + "/messages?" + p.query);
        ASSERT_EQ(r.status, 200) << qPrintable(p.query);
        const QJsonArray messages = r.json.value("messages").toArray();
        ASSERT_EQ(messages.size(), p.count) << qPrintable(p.query);
        // Adding i to the first seq checks the order and the absence of gaps in one go.
        for (int i = 0; i < messages.size(); ++i)
            EXPECT_EQ(messages.at(i).toObject().value("seq").toInt(), p.firstSeq + i);
    }
    // Bad values are refused and not replaced by a default, even a limit of 0, which could be read
    // as an empty page.
    for (const char* bad : {"after_seq=-1", "after_seq=x", "limit=0", "limit=abc"})
        EXPECT_EQ(a.rest.get("/v1/rooms/" + roomId + "/messages?" + bad).status, 400) << bad;
}

TEST_F(PlainRoomTest, PinsAndDeletionsReachEveryJoinedSocket) {
    const Person a = storyPerson("Ada");
    const Person b = storyPerson("Bea");
    const QString roomId = server().createRoom(a.userId, "R");
    server().addMember(roomId, b.userId);
    auto aSocket = connectSocket(a);
    auto bSocket = connectSocket(b);
    ASSERT_TRUE(aSocket->join(roomId));
    ASSERT_TRUE(bSocket->join(roomId));
    const QString topic = "room:" + roomId;
    // Bea's message gets seq 1 and Ada's seq 2; the checks on the pin events below depend on the
    // two being different.
    const qint64 bMessage = server().sendEvent(roomId, b.userId, plainText("pin me"));
    const qint64 aMessage = server().sendEvent(roomId, a.userId, plainText("mine"));

    // Pinning is the owner's.
    EXPECT_EQ(b.rest.put("/v1/rooms/" + roomId + "/pin", {{"seq", aMessage}}).status, 403);
    EXPECT_EQ(a.rest.put("/v1/rooms/" + roomId + "/pin", {{"seq", 99}}).status, 404);
    const HttpResult pinned = a.rest.put("/v1/rooms/" + roomId + "/pin", {{"seq", bMessage}});
    ASSERT_EQ(pinned.status, 200);
    EXPECT_EQ(pinned.json.value("pinned_seq").toInt(), bMessage);
    EXPECT_EQ(pinned.json.value("message").toObject().value("seq").toInt(), bMessage);
    const auto pinEvent = bSocket->waitEvent(topic, "pin:update");
    ASSERT_TRUE(pinEvent);
    EXPECT_EQ(pinEvent->value("pinned_seq").toInt(), bMessage);
    EXPECT_EQ(pinEvent->value("message").toObject().value("content").toObject(), plainText("pin me"));
    // A pin:update tells setting from clearing by its fields: a new pin carries pinned_seq and a
    // null cleared_seq, a removed pin the reverse.
    EXPECT_TRUE(pinEvent->value("cleared_seq").isNull());
    const QJsonObject listed = a.rest.get("/v1/rooms").json.value("rooms").toArray().at(0).toObject();
    EXPECT_EQ(listed.value("pinned_seq").toInt(), bMessage);
    EXPECT_EQ(listed.value("pinned_message").toObject().value("seq").toInt(), bMessage);

    // Only the sender deletes, and a deleted pinned message clears the pin.
    EXPECT_EQ(aSocket->request(topic, "message:delete", {{"seq", bMessage}}).value("status").toString(),
              "error");
    EXPECT_EQ(bSocket->request(topic, "message:delete", {{"seq", 99}}).value("status").toString(), "error");
    EXPECT_EQ(bSocket->request(topic, "message:delete", {{"seq", bMessage}}).value("status").toString(),
              "ok");
    const auto deleted = aSocket->waitEvent(topic, "message:deleted");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->value("seq").toInt(), bMessage);
    // Ada's socket was also sent the pin:update of the pinning itself. Its cleared_seq is null, so
    // the predicate passes over it and picks the one caused by the deletion.
    const auto cleared = aSocket->waitEvent(
        topic, "pin:update", [&](const QJsonObject& p) { return !p.value("cleared_seq").isNull(); });
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->value("pinned_seq").isNull());
    EXPECT_TRUE(cleared->value("message").isNull());
    EXPECT_EQ(cleared->value("cleared_seq").toInt(), bMessage);
    EXPECT_EQ(bSocket->request(topic, "message:delete", {{"seq", bMessage}}).value("status").toString(), "ok")
        << "deleting twice is harmless";
    // The second deletion was answered with "ok" but must not be announced again, so the count
    // stays at 1.
    EXPECT_EQ(aSocket->eventCount(topic, "message:deleted"), 1);

    const QJsonArray page =
        a.rest.get("/v1/rooms/" + roomId + "/messages?after_seq=0").json.value("messages").toArray();
    // The deleted message keeps its place in the page with deleted set and its content null. Its
    // seq is not left as a gap, so a client that catches up learns of the deletion too.
    ASSERT_EQ(page.size(), 2);
    EXPECT_TRUE(page.at(0).toObject().value("deleted").toBool());
    EXPECT_TRUE(page.at(0).toObject().value("content").isNull());
    const QJsonObject afterDelete = a.rest.get("/v1/rooms").json.value("rooms").toArray().at(0).toObject();
    EXPECT_TRUE(afterDelete.value("pinned_seq").isNull());

    // Unpinning announces the old seq.
    ASSERT_EQ(a.rest.put("/v1/rooms/" + roomId + "/pin", {{"seq", aMessage}}).status, 200);
    ASSERT_EQ(a.rest.del("/v1/rooms/" + roomId + "/pin").status, 200);
    // By now Bea's socket was sent pin updates with a cleared_seq of null, 1, null and 2. A null
    // reads as 0, so only the last one matches aMessage.
    const auto unpinned = bSocket->waitEvent(topic, "pin:update", [&](const QJsonObject& p) {
        return p.value("cleared_seq").toInt() == aMessage;
    });
    ASSERT_TRUE(unpinned);
    EXPECT_TRUE(unpinned->value("pinned_seq").isNull());
}

TEST_F(PlainRoomTest, RenameMuteAndRoomNicknameBelongToTheRightPeople) {
    const Person a = storyPerson("Ada");
    const Person b = storyPerson("Bea");
    const QString roomId = server().createRoom(a.userId, "Old");
    server().addMember(roomId, b.userId);
    auto bSocket = connectSocket(b);
    ASSERT_TRUE(bSocket->join(roomId));

    EXPECT_EQ(b.rest.patch("/v1/rooms/" + roomId, {{"name", "Mine now"}}).status, 403);
    const HttpResult renamed = a.rest.patch("/v1/rooms/" + roomId, {{"name", "New"}});
    ASSERT_EQ(renamed.status, 200);
    EXPECT_EQ(renamed.json.value("room").toObject().value("name").toString(), "New");
    const auto updated = bSocket->waitEvent("room:" + roomId, "room:updated");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->value("name").toString(), "New");
    // The event carries the avatar as well, although only the name was changed.
    EXPECT_TRUE(updated->contains("avatar_url"));

    const HttpResult nick = b.rest.patch("/v1/rooms/" + roomId + "/me", {{"nickname", "B in here"}});
    ASSERT_EQ(nick.status, 200);
    EXPECT_EQ(nick.json.value("member").toObject().value("room_nickname").toString(), "B in here");
    EXPECT_EQ(nick.json.value("member").toObject().value("user_id").toString(), b.userId);
    // "nickname" is the name in this room, in the answer, in the others' event and in the list.
    EXPECT_EQ(nick.json.value("member").toObject().value("nickname").toString(), "B in here");
    // A new room nickname is announced as member:joined. A client therefore has to treat this
    // event for a member it already knows as an update and not as a second person.
    const auto renamedMember = bSocket->waitEvent("room:" + roomId, "member:joined");
    ASSERT_TRUE(renamedMember);
    EXPECT_EQ(renamedMember->value("nickname").toString(), "B in here");
    // Reads Bea's name out of the room list as the given person sees it, and gives an empty string
    // if she is in none of the rooms.
    const auto listedName = [&](const Person& asker) {
        for (const QJsonValue& r : asker.rest.get("/v1/rooms").json.value("rooms").toArray())
            for (const QJsonValue& m : r.toObject().value("members").toArray())
                if (m.toObject().value("user_id").toString() == b.userId)
                    return m.toObject().value("nickname").toString();
        return QString();
    };
    EXPECT_EQ(listedName(a), "B in here");
    // An explicit null takes the room nickname away, and "nickname" falls back to the person's own
    // name, "Bea". The room_nickname key stays in the answer as null.
    const HttpResult cleared = b.rest.patch("/v1/rooms/" + roomId + "/me", {{"nickname", QJsonValue::Null}});
    ASSERT_EQ(cleared.status, 200);
    EXPECT_TRUE(cleared.json.value("member").toObject().value("room_nickname").isNull());
    EXPECT_EQ(cleared.json.value("member").toObject().value("nickname").toString(), "Bea");
    EXPECT_EQ(listedName(a), "Bea");

    ASSERT_EQ(b.rest.patch("/v1/rooms/" + roomId + "/me", {{"muted", true}}).status, 200);
    // Reads the flag from the first room of the person's own list. Muting is a setting of one
    // member, so Bea's must not show up in Ada's list.
    const auto myMuted = [&](const Person& p) {
        return p.rest.get("/v1/rooms")
            .json.value("rooms")
            .toArray()
            .at(0)
            .toObject()
            .value("my_muted")
            .toBool();
    };
    EXPECT_TRUE(myMuted(b));
    EXPECT_FALSE(myMuted(a));
    // The text "yes" is refused and not taken as true.
    EXPECT_EQ(b.rest.patch("/v1/rooms/" + roomId + "/me", {{"muted", "yes"}}).status, 400);
}

TEST_F(PlainRoomTest, LeavingTellsTheOtherDevicesAndDropsTheRoomFromTheList) {
    const Person a = storyPerson("Ada");
    const Person b = storyPerson("Bea");
    // The laptop belongs to Bea too. She leaves with her other device, so the laptop can learn of
    // it only through its socket.
    const Person bLaptop = storyDevice(b);
    const QString roomId = server().createRoom(a.userId, "R");
    server().addMember(roomId, b.userId);
    auto aSocket = connectSocket(a);
    auto laptopSocket = connectSocket(bLaptop);
    ASSERT_TRUE(aSocket->join(roomId));
    ASSERT_TRUE(laptopSocket->join(roomId));

    ASSERT_EQ(b.rest.post("/v1/rooms/" + roomId + "/leave").status, 200);
    // The laptop is no longer entitled to the room after the leave, yet it must still be sent this
    // one event, or it would go on showing the room.
    for (RealtimeSocket* socket : {aSocket.get(), laptopSocket.get()}) {
        const auto left = socket->waitEvent("room:" + roomId, "member:left");
        ASSERT_TRUE(left);
        EXPECT_EQ(left->value("user_id").toString(), b.userId);
    }
    const HttpResult list = b.rest.get("/v1/rooms");
    EXPECT_TRUE(list.json.value("rooms").toArray().isEmpty());
    EXPECT_TRUE(list.json.value("ended").toArray().isEmpty()) << "left, not removed";
    EXPECT_EQ(b.rest.get("/v1/rooms/" + roomId + "/messages").status, 403);
    // Membership belongs to the person and not to the device, so the laptop can no longer send,
    // although it joined the topic earlier and never left it itself.
    EXPECT_EQ(laptopSocket
                  ->request("room:" + roomId, "message:send",
                            {{"client_msg_id", newClientMsgId()}, {"content", plainText("x")}})
                  .value("status")
                  .toString(),
              "error");
    // Leaving again is answered like any other request from a non-member: the room exists, but Bea
    // is not in it.
    EXPECT_EQ(b.rest.post("/v1/rooms/" + roomId + "/leave").status, 403);
}

TEST_F(PlainRoomTest, RoomOperationsNeedMembershipAndAKnownRoom) {
    const Person a = storyPerson("Ada");
    const Person outsider = storyPerson("Out");
    const QString roomId = server().createRoom(a.userId, "R");
    // A real message is needed for the pin row, so that the outsider's refusal cannot come from a
    // missing seq.
    const qint64 seq = server().sendEvent(roomId, a.userId, plainText("x"));
    // A well-formed id that names no room, so the 404 is not about the shape of the path.
    const QString unknown = "00000000-0000-4000-8000-000000000000";
    // Each row is a method, a path below the room and a body. The bodies are filled in where the
    // operation takes one, so that the answer speaks of access and not of a missing field. A new
    // operation on a room belongs in this table.
    const struct {
        QByteArray method;
        QString path;
        QJsonObject body;
    } operations[] = {
        {"GET", "/messages", {}},
        {"PATCH", "", {{"name", "n"}}},
        {"POST", "/leave", {}},
        {"DELETE", "/members/" + a.userId, {}},
        {"PATCH", "/me", {{"muted", true}}},
        {"PUT", "/pin", {{"seq", seq}}},
        {"DELETE", "/pin", {}},
        {"POST", "/invites", {{"max_uses", 1}}},
        {"GET", "/invites", {}},
        {"GET", "/join-requests", {}},
        {"POST",
         "/mls/commits",
         {{"client_msg_id", "c"}, {"content", QJsonObject{{"v", 2}}}, {"epoch_seq", 0}}},
        {"GET", "/mls/commits/c", {}},
    };
    for (const auto& op : operations) {
        // The outsider must be refused before anything is changed. The rows for leaving and for
        // removing Ada run against the same room as the rows after them, which rely on it being
        // unchanged.
        const HttpResult forbidden =
            outsider.rest.sendJson(op.method, "/v1/rooms/" + roomId + op.path, op.body);
        EXPECT_EQ(forbidden.status, 403) << op.method.constData() << ' ' << qPrintable(op.path);
        EXPECT_FALSE(forbidden.error().isEmpty());
        // Here Ada asks for the unknown room. Existence is judged before membership, or she would
        // get 403, as she is no member of it either.
        const HttpResult missing = a.rest.sendJson(op.method, "/v1/rooms/" + unknown + op.path, op.body);
        EXPECT_EQ(missing.status, 404) << op.method.constData() << ' ' << qPrintable(op.path);
        EXPECT_FALSE(missing.error().isEmpty());
    }
    auto socket = connectSocket(outsider);
    // The raw phx_join is sent instead of join() so that the refusal and its reason can be read
    // from the reply.
    const QJsonObject refused = socket->request("room:" + roomId, "phx_join");
    EXPECT_EQ(refused.value("status").toString(), "error");
    EXPECT_EQ(refused.value("response").toObject().value("reason").toString(), "unauthorized");
    EXPECT_EQ(socket->request("room:" + unknown, "phx_join").value("status").toString(), "error");
    // Pushing on a topic that was never joined is refused.
    EXPECT_EQ(socket->request("room:" + roomId, "read:mark", {{"seq", 1}}).value("status").toString(),
              "error");
}

} // namespace
} // namespace zeltavo::test
