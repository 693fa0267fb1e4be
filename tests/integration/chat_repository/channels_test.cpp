// Room channels: catch-up pages, the realtime room events over the real socket, read markers,
// and what a deletion leaves on the room card.

#include "repo_harness.h"

#include "core/phoenix/phoenix_topic.h"
#include "platform/error.h"

namespace zeltavo::test {
namespace {

class ChannelsTest : public RepoFixture {
protected:
    // A plain room of `owner` on the server, with `bobId` in it.
    QString plainRoom(RepoClient& owner) {
        return server->createRoom(owner.userId(), QStringLiteral("Room"));
    }

    // A plain room of `owner` with `peerId` in it and its row stored, where the peer has sent
    // `texts` texts ("m1" on) that the owner has not fetched yet.
    QString storedRoomWithTexts(RepoClient& owner, const QString& peerId, int texts) {
        const QString roomId = plainRoom(owner);
        server->addMember(roomId, peerId);
        storeRoomRow(owner, roomId);
        for (int i = 1; i <= texts; ++i)
            server->sendEvent(roomId, peerId, plainText(QStringLiteral("m%1").arg(i)));
        return roomId;
    }

    static QList<qint64> seqsOf(const QList<Message>& messages) {
        QList<qint64> seqs;
        for (const Message& m : messages)
            seqs << m.seq;
        return seqs;
    }
    static QList<qint64> range(qint64 from, qint64 to) {
        QList<qint64> seqs;
        for (qint64 seq = from; seq <= to; ++seq)
            seqs << seq;
        return seqs;
    }
    // The payload of a stored row; empty when it has no content.
    static QJsonObject payloadOf(const Message& m) {
        return m.contentJson ? parseObject(*m.contentJson).value("payload").toObject() : QJsonObject();
    }
    static std::optional<Message> at(RepoClient& c, const QString& roomId, qint64 seq) {
        return runTask(c.db->messageAt(roomId, seq));
    }
    static std::optional<Member> memberOf(RepoClient& c, const QString& roomId, const QString& userId) {
        for (const Member& m : runTask(c.db->allMembers()))
            if (m.roomId == roomId && m.userId == userId)
                return m;
        return std::nullopt;
    }
    static bool joined(RepoClient& c, const QString& roomId) {
        PhoenixClient* realtime = c.repo->realtimeForTesting();
        const auto topic = realtime ? realtime->existingTopic("room:" + roomId) : nullptr;
        return topic && topic->joined();
    }
    // A repository whose realtime client is connected, with the room's channel joined (and its
    // local row stored when `row`). Not started: no room sync runs beside the test's own steps.
    void connectJoined(RepoClient& c, const QString& roomId, bool row = true) {
        if (row)
            storeRoomRow(c, roomId);
        connectWithoutSync(c);
        runTask(c.repo->_joinRoomChannel(roomId));
        ASSERT_TRUE(joined(c, roomId));
    }
    static PhoenixReply push(RepoClient& c, const QString& roomId, const QString& event,
                             const QJsonObject& payload) {
        return runTask(c.repo->realtimeForTesting()->topic("room:" + roomId)->push(event, payload));
    }
    static void event(RepoClient& c, const QString& roomId, const QString& name, const QJsonObject& payload) {
        runTask(c.repo->_onRoomEvent(roomId, PhoenixEvent{name, payload}));
    }
    static bool idle(const RepoClient& c) { return c.repo->_activities == 0; }
    // The seq of every message page the server answers for the room, as "after_seq".
    void recordPageRequests(const QString& roomId, QList<qint64>& afters) {
        server->setMessagePageOverride([roomId, &afters](const QString& room, qint64 after, QJsonArray&) {
            if (room == roomId)
                afters << after;
        });
    }
};

QCoro::Task<> waitFor(std::shared_ptr<PhoenixCompletion<bool>> gate) {
    auto waiting = PhoenixCompletion<bool>::wait(gate);
    co_await std::move(waiting);
}

TEST_F(ChannelsTest, CatchUpStoresEveryPageAndAnswersWhetherItReachedTheRequiredSeq) {
    RepoClient& alice = client("alice");
    alice.build();
    const TestServer::Account bob = server->createUser("bob");
    const struct {
        const char* name;
        int onServer;
        std::optional<qint64> required;
        bool caughtUp;
    } cases[] = {
        {"nothing on the server", 0, std::nullopt, true},
        {"exactly one full page, then an empty one", 200, std::nullopt, true},
        {"two full pages and a part", 450, std::nullopt, true},
        {"the required seq reached", 5, 5, true},
        {"the required seq beyond what the server has", 5, 9, false},
    };
    for (const auto& c : cases) {
        const QString roomId = storedRoomWithTexts(alice, bob.userId, c.onServer);
        EXPECT_EQ(runTask(alice.repo->_catchUpRoom(roomId, c.required)), c.caughtUp) << c.name;
        EXPECT_EQ(seqsOf(alice.messages(roomId)), range(1, c.onServer)) << c.name;
        if (c.onServer > 0) {
            EXPECT_EQ(alice.room(roomId)->lastMessagePreview, QStringLiteral("m%1").arg(c.onServer))
                << c.name;
            EXPECT_EQ(alice.room(roomId)->lastSeq, c.onServer) << c.name;
        }
        // The next catch-up goes on where this one ended.
        server->sendEvent(roomId, bob.userId, plainText(QStringLiteral("later")));
        EXPECT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt))) << c.name;
        EXPECT_EQ(seqsOf(alice.messages(roomId)), range(1, c.onServer + 1)) << c.name;
    }
}

// A catch-up that must reach a seq that is stored already asks for no page: what came after it
// is the live connection's to bring. One that stops short of it asks from where the store ends.
TEST_F(ChannelsTest, ACatchUpAsksForPagesOnlyWhenTheStoreStopsShortOfTheRequiredSeq) {
    RepoClient& alice = client("alice");
    alice.build();
    const TestServer::Account bob = server->createUser("bob");
    const struct {
        const char* name;
        qint64 required;
        QList<qint64> pagesAfter;
        int stored;
    } cases[] = {
        {"stored through the required seq", 3, {}, 3},
        {"one short of it", 4, {3}, 4},
    };
    for (const auto& c : cases) {
        const QString roomId = storedRoomWithTexts(alice, bob.userId, 3);
        ASSERT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt))) << c.name;
        server->sendEvent(roomId, bob.userId, plainText(QStringLiteral("later")));
        QList<qint64> afters;
        recordPageRequests(roomId, afters);
        EXPECT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, c.required))) << c.name;
        server->setMessagePageOverride({});
        EXPECT_EQ(afters, c.pagesAfter) << c.name;
        EXPECT_EQ(seqsOf(alice.messages(roomId)), range(1, c.stored)) << c.name;
    }
}

TEST_F(ChannelsTest, ARoomWithoutALocalRowIsNotCaughtUp) {
    RepoClient& alice = client("alice");
    alice.build();
    const QString roomId = plainRoom(alice);
    server->sendEvent(roomId, alice.userId(), plainText("hi"));
    EXPECT_FALSE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
    EXPECT_FALSE(runTask(alice.repo->_joinAndCatchUp(roomId)));
    EXPECT_TRUE(alice.messages(roomId).isEmpty());
    EXPECT_FALSE(alice.room(roomId));
}

TEST_F(ChannelsTest, ThePageMovesTheCardToItsNewestMessageWithAPreview) {
    RepoClient& alice = client("alice");
    alice.build();
    const TestServer::Account bob = server->createUser("bob");
    const QJsonObject handshake = plainEnvelope(QJsonObject{{"type", "mls_handshake"}});
    const QJsonObject textNotAText = plainEnvelope(QJsonObject{{"type", "text"}, {"text", 5}});
    const struct {
        const char* name;
        QList<QJsonObject> page;
        std::optional<QString> card; // none: the card stays as it was
        qint64 cardSeq;
    } cases[] = {
        {"reactions and a handshake after the newest text",
         {plainText("a"), plainText("b"), plainReaction(1), handshake},
         QStringLiteral("b"),
         2},
        {"a text whose text is not a text is passed over",
         {plainText("a"), textNotAText},
         QStringLiteral("a"),
         1},
        {"nothing that gives a card", {plainReaction(1), handshake}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const QString roomId = plainRoom(alice);
        server->addMember(roomId, bob.userId);
        storeRoomRow(alice, roomId);
        runTask(alice.db->setRoomCard(roomId, QStringLiteral("before"), 1000));
        for (const QJsonObject& content : c.page)
            server->sendEvent(roomId, bob.userId, content);
        EXPECT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt))) << c.name;
        EXPECT_EQ(alice.messages(roomId).size(), c.page.size()) << c.name;
        const Room room = *alice.room(roomId);
        if (c.card) {
            EXPECT_EQ(room.lastMessagePreview, *c.card) << c.name;
            EXPECT_EQ(room.lastSeq, c.cardSeq) << c.name;
            EXPECT_EQ(room.lastActivityAt, at(alice, roomId, c.cardSeq)->insertedAt) << c.name;
        } else {
            EXPECT_EQ(room.lastMessagePreview, QStringLiteral("before")) << c.name;
            EXPECT_EQ(room.lastActivityAt, 1000) << c.name;
        }
    }
}

// Messages that arrive as events while the channel rejoins after an outage are stored above a
// gap; the catch-up must fill the gap, not start after them. In an "mls10" room the missed
// commit would also leave every later message undecryptable.
TEST_F(ChannelsTest, ACatchUpFillsTheGapBelowMessagesThatArrivedAsEvents) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    alice.build();
    for (const bool mls : {false, true}) {
        SCOPED_TRACE(mls ? "mls10" : "plain");
        const QString roomId = mls ? createMlsRoom(*server, bob, {&alice}) : plainRoom(bob);
        if (!mls)
            server->addMember(roomId, alice.userId());
        storeRoomRow(alice, roomId, mls ? "mls10" : "plain");
        auto text = [&](const QString& t) {
            return mls ? mlsContent(bob, roomId, plainText(t).value("payload").toObject()) : plainText(t);
        };

        for (const char* t : {"one", "two", "three"})
            server->sendEvent(roomId, bob.userId(), text(t));
        ASSERT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));

        // The outage: bob's commit (adding carol) and the message after it reach nobody.
        if (mls) {
            const QString keyPackage = *runTask(carol.mls->createKeyPackageB64());
            const MlsAddResult added = *runTask(bob.mls->addMember(roomId, keyPackage));
            runTask(bob.mls->mergePending(roomId));
            server->sendEvent(roomId, bob.userId(),
                              QJsonDocument::fromJson(added.commitEnvelope.toJson()).object());
        } else {
            server->sendEvent(roomId, bob.userId(), text("four"));
        }
        server->sendEvent(roomId, bob.userId(), text("five"));
        // The rejoined channel delivers the next message before the catch-up runs.
        const qint64 six = server->sendEvent(roomId, bob.userId(), text("six"));
        event(alice, roomId, "message:new", *server->message(roomId, six));
        ASSERT_TRUE(at(alice, roomId, six));

        EXPECT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
        EXPECT_EQ(seqsOf(alice.messages(roomId)), range(1, 6));
        EXPECT_EQ(payloadOf(*at(alice, roomId, 4)).value("type"), mls ? "mls_handshake" : "text");
        EXPECT_EQ(payloadOf(*at(alice, roomId, 5)).value("text"), "five");
        const qint64 seven = server->sendEvent(roomId, bob.userId(), text("seven"));
        event(alice, roomId, "message:new", *server->message(roomId, seven));
        EXPECT_EQ(payloadOf(*at(alice, roomId, seven)).value("text"), "seven");
    }
}

TEST_F(ChannelsTest, MessagesReadsRosterAndProfileFollowTheRoomEvents) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = plainRoom(alice);
    server->addMember(roomId, bob.userId());
    connectJoined(alice, roomId);
    runTask(alice.db->upsertMember(MembersCompanion{roomId,
                                                    bob.userId(),
                                                    QStringLiteral("bob"),
                                                    {},
                                                    {},
                                                    {},
                                                    {},
                                                    {},
                                                    QStringLiteral("member"),
                                                    {},
                                                    {},
                                                    {}}));

    // "member:joined": the row, with the read position the event carries.
    server->addMember(roomId, carol.userId());
    ASSERT_TRUE(pollUntil([&] { return memberOf(alice, roomId, carol.userId()).has_value(); }));
    const Member joinedCarol = *memberOf(alice, roomId, carol.userId());
    EXPECT_EQ(joinedCarol.nickname, "carol");
    EXPECT_EQ(joinedCarol.role, "member");
    EXPECT_EQ(joinedCarol.roomNickname, std::nullopt);
    EXPECT_EQ(joinedCarol.lastReadSeq, 0);

    // "message:new": stored, and the card moves to it.
    const qint64 seq = server->sendEvent(roomId, bob.userId(), plainText("hello"));
    ASSERT_TRUE(pollUntil([&] { return at(alice, roomId, seq).has_value(); }));
    EXPECT_EQ(payloadOf(*at(alice, roomId, seq)).value("text"), "hello");
    EXPECT_EQ(alice.room(roomId)->lastMessagePreview, "hello");

    // "read:update" of another member, then of this user (sent from this device's own socket).
    connectJoined(carol, roomId, false);
    EXPECT_TRUE(push(carol, roomId, "read:mark", {{"seq", seq}}).isOk());
    ASSERT_TRUE(pollUntil([&] { return memberOf(alice, roomId, carol.userId())->lastReadSeq == seq; }));
    EXPECT_EQ(alice.room(roomId)->myLastReadSeq, 0);
    alice.repo->_pushRead(roomId, seq);
    EXPECT_TRUE(pollUntil([&] { return alice.room(roomId)->myLastReadSeq == seq; }));

    // "room:updated"
    runTask(alice.api.renameRoom(roomId, "Renamed"));
    EXPECT_TRUE(pollUntil([&] { return alice.room(roomId)->name == "Renamed"; }));

    // "member:left" and "member:removed" of other members: their rows go.
    runTask(carol.api.leaveRoom(roomId));
    EXPECT_TRUE(pollUntil([&] { return !memberOf(alice, roomId, carol.userId()); }));
    runTask(alice.api.removeMember(roomId, bob.userId()));
    EXPECT_TRUE(pollUntil([&] { return !memberOf(alice, roomId, bob.userId()); }));
    EXPECT_TRUE(alice.room(roomId).has_value());
    EXPECT_TRUE(joined(alice, roomId));
}

// A pin made after this device's room listing but before its channel is joined sends its event
// to no channel of this device: the listing that follows the join brings it.
TEST_F(ChannelsTest, APinMadeBetweenTheListingAndTheJoinIsStored) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = plainRoom(bob);
    server->addMember(roomId, alice.userId());
    const qint64 seq = server->sendEvent(roomId, bob.userId(), plainText("the plan"));
    runTask(bob.api.pinMessage(roomId, seq));
    alice.build();
    // The listings up to the first one made while connected are as the server had them before
    // the pin.
    int connectedListings = 0;
    server->setRoomListingOverride([&](QJsonObject& listing) {
        if (alice.repo->connected() && ++connectedListings > 1)
            return;
        QJsonArray rooms = listing.value("rooms").toArray();
        for (qsizetype i = 0; i < rooms.size(); ++i) {
            QJsonObject room = rooms.at(i).toObject();
            room.insert("pinned_seq", QJsonValue::Null);
            room.insert("pinned_message", QJsonValue::Null);
            rooms.replace(i, room);
        }
        listing.insert("rooms", rooms);
    });
    runTask(alice.repo->start());
    ASSERT_TRUE(pollUntil([&] { return connectedListings >= 2 && joined(alice, roomId) && idle(alice); }));
    server->setRoomListingOverride(nullptr);
    EXPECT_EQ(alice.room(roomId)->pinnedSeq, seq);
    EXPECT_EQ(parseObject(alice.room(roomId)->pinnedMessageJson.value_or("")).value("seq"), seq);
}

TEST_F(ChannelsTest, DeletionsAndPinsFollowTheRoomEvents) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = plainRoom(alice);
    server->addMember(roomId, bob.userId());
    connectJoined(alice, roomId);
    connectJoined(bob, roomId, false);
    for (const QJsonObject& content : {plainText("first"), plainText("second"), plainReaction(1)})
        server->sendEvent(roomId, bob.userId(), content);
    ASSERT_TRUE(pollUntil([&] { return alice.messages(roomId).size() == 3; }));
    EXPECT_EQ(alice.room(roomId)->lastMessagePreview, "second");

    // "pin:update" from the owner's pin.
    runTask(alice.api.pinMessage(roomId, 1));
    ASSERT_TRUE(pollUntil([&] { return alice.room(roomId)->pinnedSeq == 1; }));
    EXPECT_EQ(parseObject(alice.room(roomId)->pinnedMessageJson.value_or("")).value("seq"), 1);
    EXPECT_TRUE(alice.repo->_pinTouchedAtMs.contains(roomId));

    // "message:deleted": a reaction row goes, a text keeps its row without content.
    EXPECT_TRUE(push(bob, roomId, "message:delete", {{"seq", 3}}).isOk());
    ASSERT_TRUE(pollUntil([&] { return !at(alice, roomId, 3); }));
    EXPECT_EQ(alice.room(roomId)->lastMessagePreview, "second");
    EXPECT_TRUE(push(bob, roomId, "message:delete", {{"seq", 2}}).isOk());
    ASSERT_TRUE(pollUntil([&] { return at(alice, roomId, 2)->deleted; }));
    EXPECT_EQ(at(alice, roomId, 2)->contentJson, std::nullopt);
    // The card no longer shows the deleted text.
    EXPECT_TRUE(pollUntil([&] { return alice.room(roomId)->lastMessagePreview == "first"; }));

    // Deleting the pinned message clears the pin; with nothing left the card is empty.
    EXPECT_TRUE(push(bob, roomId, "message:delete", {{"seq", 1}}).isOk());
    ASSERT_TRUE(pollUntil([&] { return at(alice, roomId, 1)->deleted; }));
    EXPECT_TRUE(pollUntil([&] {
        const Room room = *alice.room(roomId);
        return !room.pinnedSeq && !room.pinnedMessageJson && !room.lastMessagePreview;
    }));

    // Pin and unpin of a new message.
    const qint64 fourth = server->sendEvent(roomId, bob.userId(), plainText("fourth"));
    runTask(alice.api.pinMessage(roomId, fourth));
    ASSERT_TRUE(pollUntil([&] { return alice.room(roomId)->pinnedSeq == fourth; }));
    runTask(alice.api.unpinMessage(roomId));
    EXPECT_TRUE(pollUntil([&] { return !alice.room(roomId)->pinnedSeq; }));
}

TEST_F(ChannelsTest, ApprovalUpdatesArePublishedAndLeaveTheCache) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = plainRoom(alice);
    server->addMember(roomId, bob.userId());
    connectJoined(alice, roomId);
    QStringList published;
    QObject::connect(alice.repo.get(), &ChatRepository::approvalUpdates,
                     [&](const QString& id) { published.append(id); });

    const QByteArray canonical = R"({"action":"invite","max_uses":1,"target":null})";
    const QString approvalId = server->createApproval(roomId, bob.userId(), canonical);
    alice.repo->_approvalCache.insert(approvalId, QJsonObject{{"id", approvalId}});
    // The server takes only a decision signed with the deciding device's registered key.
    registerSigningKey(alice);
    runTask(alice.api.decideApproval(approvalId, true,
                                     approvalSignature(alice, roomId, approvalId, canonical, true)));
    ASSERT_TRUE(pollUntil([&] { return !published.isEmpty(); }));
    EXPECT_EQ(published, QStringList{approvalId});
    EXPECT_FALSE(alice.repo->_approvalCache.contains(approvalId));

    // Without an id an empty one is published.
    event(alice, roomId, "approval:update", {});
    EXPECT_EQ(published, (QStringList{approvalId, QString()}));
}

TEST_F(ChannelsTest, LeavingTheRoomDeletesItsLocalDataAndARemovalSealsIt) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = plainRoom(alice);
    server->addMember(roomId, bob.userId());
    connectJoined(alice, roomId);
    connectJoined(bob, roomId);
    server->sendEvent(roomId, bob.userId(), plainText("hi"));
    ASSERT_TRUE(
        pollUntil([&] { return alice.messages(roomId).size() == 1 && bob.messages(roomId).size() == 1; }));
    alice.repo->_lastHandshakeSeq.insert(roomId, 7);

    // "member:removed" of this user: the room is sealed, its messages stay.
    runTask(alice.api.removeMember(roomId, bob.userId()));
    EXPECT_TRUE(pollUntil([&] { return bob.room(roomId) && bob.room(roomId)->membershipEnded; }));
    EXPECT_EQ(bob.messages(roomId).size(), 1);

    // "member:left" of this user (left from any of its devices): channel left, every local row
    // of the room gone, key pins kept.
    runTask(alice.db->addPending(
        PendingMessagesCompanion{"cm-2", roomId, jsonText(plainText("queued")), {}, 1, {}}));
    runTask(alice.db->upsertKeyPin(KeyPinsCompanion{"device-y", bob.userId(), "key", 1, {}, {}, {}}));
    runTask(alice.api.leaveRoom(roomId));
    ASSERT_TRUE(pollUntil([&] { return !alice.room(roomId); }));
    EXPECT_TRUE(alice.messages(roomId).isEmpty());
    EXPECT_TRUE(alice.outbox().isEmpty());
    EXPECT_FALSE(memberOf(alice, roomId, alice.userId()));
    EXPECT_TRUE(runTask(alice.db->getKeyPin("device-y")).has_value());
    EXPECT_EQ(alice.repo->realtimeForTesting()->existingTopic("room:" + roomId), nullptr);
    EXPECT_FALSE(alice.repo->_joinedTopics.contains("room:" + roomId));
    EXPECT_FALSE(alice.repo->_lastHandshakeSeq.contains(roomId));
}

// Payloads as the table of events gives them, fed to the handler directly.
TEST_F(ChannelsTest, PinUpdatesChangeThePinAsTheEventSays) {
    RepoClient& alice = client("alice");
    alice.build();
    const QString roomId = plainRoom(alice);
    storeRoomRow(alice, roomId);
    const QJsonValue null(QJsonValue::Null);
    const struct {
        const char* name;
        QJsonObject payload;
        std::optional<qint64> pinnedSeq;
        std::optional<QString> pinnedJson;
    } cases[] = {
        {"cleared seq of another message",
         {{"pinned_seq", null}, {"message", null}, {"cleared_seq", 7}},
         5,
         "{\"seq\":5}"},
        {"cleared seq of the pinned message",
         {{"pinned_seq", null}, {"message", null}, {"cleared_seq", 5}},
         std::nullopt,
         std::nullopt},
        {"a new pin with its message",
         {{"pinned_seq", 8}, {"message", QJsonObject{{"seq", 8}}}, {"cleared_seq", null}},
         8,
         "{\"seq\":8}"},
        {"a new pin without its message",
         {{"pinned_seq", 8}, {"message", null}, {"cleared_seq", null}},
         8,
         std::nullopt},
        {"no pin at all",
         {{"pinned_seq", null}, {"message", null}, {"cleared_seq", null}},
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        runTask(alice.db->setRoomPin(roomId, 5, QStringLiteral("{\"seq\":5}")));
        alice.repo->_pinTouchedAtMs.remove(roomId);
        event(alice, roomId, "pin:update", c.payload);
        const Room room = *alice.room(roomId);
        EXPECT_EQ(room.pinnedSeq, c.pinnedSeq) << c.name;
        EXPECT_EQ(room.pinnedMessageJson, c.pinnedJson) << c.name;
        EXPECT_TRUE(alice.repo->_pinTouchedAtMs.contains(roomId)) << c.name;
    }
}

TEST_F(ChannelsTest, AMalformedEventEndsOnlyItsOwnHandling) {
    RepoClient& alice = client("alice");
    alice.build();
    const QString roomId = plainRoom(alice);
    storeRoomRow(alice, roomId);
    const struct {
        const char* event;
        QJsonObject payload;
    } malformed[] = {
        {"message:new", {{"room_id", roomId}, {"seq", 1}, {"id", "x"}, {"client_msg_id", "c"}}},
        {"message:new",
         {{"room_id", roomId}, {"seq", "1"}, {"id", "x"}, {"sender_id", "u"}, {"client_msg_id", "c"}}},
        {"message:deleted", {}},
        {"message:deleted", {{"seq", 1.5}}},
        {"read:update", {{"user_id", "u"}, {"last_read_seq", "3"}}},
        {"member:joined",
         {{"user_id", "u"}, {"nickname", "n"}, {"avatar_url", QJsonValue::Null}, {"bio", QJsonValue::Null}}},
        {"member:joined",
         {{"user_id", "u"},
          {"nickname", "n"},
          {"avatar_url", 5},
          {"bio", QJsonValue::Null},
          {"role", "member"}}},
        {"member:left", {}},
        {"member:removed", {{"user_id", 3}}},
        {"room:updated", {{"name", 5}, {"avatar_url", QJsonValue::Null}}},
        {"pin:update", {{"pinned_seq", "8"}}},
        {"join:requested", {}},
        {"join:orphaned", {{"join_request_id", 1}}},
    };
    for (const auto& m : malformed)
        EXPECT_THROW(event(alice, roomId, m.event, m.payload), FormatError) << m.event;
    EXPECT_TRUE(alice.messages(roomId).isEmpty());
    EXPECT_TRUE(runTask(alice.db->allMembers()).isEmpty());
    EXPECT_EQ(alice.room(roomId)->name, "Room");

    // Events for work of later steps, and events of no concern here, change nothing.
    for (const char* name : {"join:requested", "join:orphaned"})
        EXPECT_NO_THROW(event(alice, roomId, name, {{"join_request_id", "request-1"}})) << name;
    EXPECT_NO_THROW(event(alice, roomId, "typing", {{"user_id", "u"}}));

    // Later events are handled as usual.
    event(alice, roomId, "member:joined",
          {{"user_id", "u"},
           {"nickname", "n"},
           {"room_nickname", "nick"},
           {"avatar_url", QJsonValue::Null},
           {"bio", QJsonValue::Null},
           {"role", "member"},
           {"last_read_seq", 4}});
    const QList<Member> members = runTask(alice.db->allMembers());
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members[0].roomNickname, "nick");
    EXPECT_EQ(members[0].lastReadSeq, 4);
}

// The room card must not keep the text of a deleted message, and a deletion of an older one must
// not move it.
TEST_F(ChannelsTest, ADeletedMessageLeavesTheRoomCard) {
    RepoClient& alice = client("alice");
    alice.build();
    const TestServer::Account bob = server->createUser("bob");
    const struct {
        const char* name;
        QList<QJsonObject> messages;
        qint64 deleted;
        std::optional<QString> card;
        qint64 cardFrom; // the seq whose time the card shows; 0 keeps the old time
    } cases[] = {
        {"the newest text", {plainText("a"), plainText("b")}, 2, QStringLiteral("a"), 1},
        {"the newest text under a reaction",
         {plainText("a"), plainText("b"), plainReaction(1)},
         2,
         QStringLiteral("a"),
         1},
        {"an older text", {plainText("a"), plainText("b")}, 1, QStringLiteral("b"), 0},
        {"a reaction", {plainText("a"), plainReaction(1)}, 2, QStringLiteral("a"), 1},
        {"the only text", {plainText("a"), plainReaction(1)}, 1, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const QString roomId = plainRoom(alice);
        server->addMember(roomId, bob.userId);
        storeRoomRow(alice, roomId);
        for (const QJsonObject& content : c.messages)
            server->sendEvent(roomId, bob.userId, content);
        ASSERT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
        runTask(alice.db->setRoomCard(roomId, alice.room(roomId)->lastMessagePreview, 1000));
        event(alice, roomId, "message:deleted", {{"seq", c.deleted}});
        const Room room = *alice.room(roomId);
        EXPECT_EQ(room.lastMessagePreview, c.card) << c.name;
        EXPECT_EQ(room.lastActivityAt, c.cardFrom ? at(alice, roomId, c.cardFrom)->insertedAt : 1000)
            << c.name;
        // The send path calls the same step after its own tombstone: nothing moves again.
        runTask(alice.repo->_refreshCardAfterTombstone(roomId, c.deleted));
        EXPECT_EQ(alice.room(roomId)->lastMessagePreview, c.card) << c.name;
    }
}

// A message deleted while a copy of it is still on its way stays deleted, and its text leaves
// the card: an ingestion waiting in the room's queue, a page fetched before the deletion and
// stored after it, a stale page that lists it with its content after the tombstone.
TEST_F(ChannelsTest, ADeletionWinsOverEveryCopyOfTheMessageStillOnItsWay) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    connectWithoutSync(alice);
    connectWithoutSync(bob);
    enum class Way { queuedIngestion, pageBeforeDeletion, stalePageAfterTombstone };
    const struct Case {
        const char* name;
        bool mls;
        Way way;
    } cases[] = {
        {"plain, ingestion waiting in the queue", false, Way::queuedIngestion},
        {"mls10, ingestion waiting in the queue", true, Way::queuedIngestion},
        {"plain, page fetched before the deletion", false, Way::pageBeforeDeletion},
        {"mls10, page fetched before the deletion", true, Way::pageBeforeDeletion},
        {"plain, stale page after the tombstone", false, Way::stalePageAfterTombstone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString roomId = c.mls ? createMlsRoom(*server, bob, {&alice}) : plainRoom(bob);
        if (!c.mls)
            server->addMember(roomId, alice.userId());
        auto text = [&](const QString& t) {
            return c.mls ? mlsContent(bob, roomId, plainText(t).value("payload").toObject()) : plainText(t);
        };
        auto deleteAsBob = [&](qint64 seq) {
            EXPECT_TRUE(push(bob, roomId, "message:delete", {{"seq", seq}}).isOk());
            // The direct tombstone is written; its queued part waits for what the queue holds.
            EXPECT_TRUE(pollUntil([&] { return alice.repo->_pinTouchedAtMs.contains(roomId); }));
        };
        storeRoomRow(alice, roomId, c.mls ? "mls10" : "plain");
        runTask(bob.repo->_joinRoomChannel(roomId));
        const qint64 kept = server->sendEvent(roomId, bob.userId(), text("kept"));
        qint64 gone = 0;
        if (c.way == Way::queuedIngestion) {
            runTask(alice.repo->_joinAndCatchUp(roomId));
            auto gate = std::make_shared<PhoenixCompletion<bool>>();
            auto holding = alice.repo->_enqueueRoomTask(roomId, [gate] { return waitFor(gate); });
            gone = server->sendEvent(roomId, bob.userId(), text("gone"));
            deleteAsBob(gone);
            gate->complete(true);
            EXPECT_TRUE(runTask(std::move(holding)));
        } else if (c.way == Way::pageBeforeDeletion) {
            gone = server->sendEvent(roomId, bob.userId(), text("gone"));
            // The page is on its way with the text when the deletion reaches the device.
            server->setMessagePageOverride([&](const QString& room, qint64, QJsonArray& page) {
                if (room == roomId && !page.isEmpty() && !alice.repo->_pinTouchedAtMs.contains(roomId))
                    deleteAsBob(gone);
            });
            runTask(alice.repo->_joinAndCatchUp(roomId));
            server->setMessagePageOverride({});
        } else {
            runTask(alice.repo->_joinRoomChannel(roomId)); // seq 1 stays missing: a gap
            gone = server->sendEvent(roomId, bob.userId(), text("gone"));
            ASSERT_TRUE(pollUntil([&] { return at(alice, roomId, gone).has_value(); }));
            const QJsonObject listed = *server->message(roomId, gone);
            deleteAsBob(gone);
            ASSERT_TRUE(pollUntil([&] { return idle(alice); }));
            server->setMessagePageOverride([&](const QString& room, qint64, QJsonArray& page) {
                for (qsizetype i = 0; room == roomId && i < page.size(); ++i)
                    if (page.at(i).toObject().value("seq") == gone)
                        page.replace(i, listed);
            });
            runTask(alice.repo->_joinAndCatchUp(roomId));
            server->setMessagePageOverride({});
        }
        ASSERT_TRUE(pollUntil([&] { return idle(alice); }));
        const std::optional<Message> deleted = at(alice, roomId, gone);
        ASSERT_TRUE(deleted);
        EXPECT_TRUE(deleted->deleted);
        EXPECT_EQ(deleted->contentJson, std::nullopt);
        EXPECT_EQ(payloadOf(*at(alice, roomId, kept)).value("text"), "kept");
        EXPECT_EQ(alice.room(roomId)->lastMessagePreview, "kept");
    }
}

// The room list was fetched before a deletion and is applied after it: its last message, the
// deleted one, is not newer than what the device stores, so the card keeps the message before.
TEST_F(ChannelsTest, ASyncRacingADeletionDoesNotWriteTheDeletedTextBack) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = plainRoom(bob);
    server->addMember(roomId, alice.userId());
    connectWithoutSync(alice);
    connectWithoutSync(bob);
    runTask(bob.repo->_joinRoomChannel(roomId));
    server->sendEvent(roomId, bob.userId(), plainText("kept"));
    const qint64 gone = server->sendEvent(roomId, bob.userId(), plainText("gone"));
    ASSERT_TRUE(runTask(alice.repo->syncRooms()));
    ASSERT_EQ(alice.room(roomId)->lastMessagePreview, "gone");

    bool deleted = false;
    server->setRoomListingOverride([&](QJsonObject&) {
        if (deleted)
            return;
        deleted = true;
        EXPECT_TRUE(push(bob, roomId, "message:delete", {{"seq", gone}}).isOk());
        EXPECT_TRUE(pollUntil([&] { return alice.room(roomId)->lastMessagePreview == "kept"; }));
    });
    ASSERT_TRUE(runTask(alice.repo->syncRooms()));
    ASSERT_TRUE(deleted);
    ASSERT_TRUE(pollUntil([&] { return idle(alice); }));
    EXPECT_EQ(alice.room(roomId)->lastMessagePreview, "kept");
    EXPECT_TRUE(at(alice, roomId, gone)->deleted);
    server->setRoomListingOverride({});
}

// What the server will never deliver in a usable form (a malformed message, a reaction removed
// since) is not fetched again by every later catch-up, nor by the next session's.
TEST_F(ChannelsTest, ACatchUpNeverFetchesAgainWhatGaveNoRow) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    connectWithoutSync(alice);
    connectWithoutSync(bob);
    enum class Gap { malformed, reactionRemovedAfterCatchUp, reactionRemovedAfterEvent };
    const struct Case {
        const char* name;
        Gap gap;
    } cases[] = {
        {"a message without a client message id", Gap::malformed},
        {"a reaction a catch-up stored, removed", Gap::reactionRemovedAfterCatchUp},
        {"a reaction that came as an event, removed", Gap::reactionRemovedAfterEvent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString roomId = plainRoom(bob);
        server->addMember(roomId, alice.userId());
        storeRoomRow(alice, roomId);
        runTask(bob.repo->_joinRoomChannel(roomId));
        server->sendEvent(roomId, bob.userId(), plainText("one"));
        if (c.gap == Gap::reactionRemovedAfterEvent) {
            ASSERT_TRUE(runTask(alice.repo->_joinAndCatchUp(roomId)));
        }
        const qint64 two = server->sendEvent(roomId, bob.userId(), plainReaction(1));
        const qint64 three = server->sendEvent(roomId, bob.userId(), plainText("three"));
        if (c.gap == Gap::malformed)
            server->dropMessageKey(roomId, two, "client_msg_id");
        if (c.gap == Gap::reactionRemovedAfterEvent) {
            ASSERT_TRUE(pollUntil([&] { return at(alice, roomId, three).has_value(); }));
        } else {
            ASSERT_TRUE(runTask(alice.repo->_joinAndCatchUp(roomId)));
        }
        if (c.gap != Gap::malformed) {
            ASSERT_TRUE(at(alice, roomId, two));
            EXPECT_TRUE(push(bob, roomId, "message:delete", {{"seq", two}}).isOk());
            ASSERT_TRUE(pollUntil([&] { return !at(alice, roomId, two) && idle(alice); }));
        }

        QList<qint64> afters;
        recordPageRequests(roomId, afters);
        ASSERT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
        EXPECT_EQ(afters, QList<qint64>{three});
        EXPECT_EQ(seqsOf(alice.messages(roomId)), (QList<qint64>{1, three}));

        // The next session of the device starts where this one ended.
        auto next = ChatRepository::create(alice.api, alice.db, alice.mls, alice.session());
        afters.clear();
        ASSERT_TRUE(runTask(next->_catchUpRoom(roomId, std::nullopt)));
        runTask(next->dispose());
        EXPECT_EQ(afters, QList<qint64>{three});
        EXPECT_EQ(seqsOf(alice.messages(roomId)), (QList<qint64>{1, three}));
        server->setMessagePageOverride({});
    }
}

// A page that names another room: that message is not stored here, and its seq moves nothing.
TEST_F(ChannelsTest, APageMessageNamingAnotherRoomIsSkipped) {
    RepoClient& alice = client("alice");
    alice.build();
    const TestServer::Account bob = server->createUser("bob");
    const QString roomId = plainRoom(alice);
    const QString other = plainRoom(alice);
    server->addMember(roomId, bob.userId);
    storeRoomRow(alice, roomId);
    storeRoomRow(alice, other);
    server->sendEvent(roomId, bob.userId, plainText("one"));
    server->sendEvent(roomId, bob.userId, plainText("two"));
    // The server slips in a message of the other room, with a seq far ahead.
    server->setMessagePageOverride([&](const QString& room, qint64, QJsonArray& page) {
        if (room != roomId || page.isEmpty())
            return;
        QJsonObject foreign = page.at(0).toObject();
        foreign.insert("room_id", other);
        foreign.insert("seq", 500);
        foreign.insert("content", plainText("forged"));
        page.insert(1, foreign);
    });
    ASSERT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
    server->setMessagePageOverride({});
    EXPECT_EQ(seqsOf(alice.messages(roomId)), (QList<qint64>{1, 2}));
    EXPECT_TRUE(alice.messages(other).isEmpty());
    EXPECT_EQ(alice.room(roomId)->lastMessagePreview, "two");
    // Nothing between was skipped on its account.
    server->sendEvent(roomId, bob.userId, plainText("three"));
    ASSERT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
    EXPECT_EQ(seqsOf(alice.messages(roomId)), range(1, 3));
}

TEST_F(ChannelsTest, MarkReadRaisesTheLocalPositionAndAlwaysTellsTheServer) {
    RepoClient& alice = client("alice");
    const QString roomId = plainRoom(alice);
    for (int i = 0; i < 12; ++i)
        server->sendEvent(roomId, alice.userId(), plainText("m"));
    auto serverPosition = [&] {
        for (const QJsonObject& room : runTask(alice.api.listRooms()).rooms)
            if (room.value("id") == roomId)
                return room.value("my_last_read_seq").toInteger();
        return qint64(-1);
    };
    storeRoomRow(alice, roomId);
    connectWithoutSync(alice);
    runTask(alice.db->upsertMember(
        MembersCompanion{roomId, alice.userId(), "alice", {}, {}, {}, {}, {}, "owner", {}, {}, {}}));
    runTask(alice.db->setMyLastReadSeq(roomId, 10));
    runTask(alice.db->setMemberReadSeq(roomId, alice.userId(), 10));

    // Before the channel is joined nothing is sent.
    runTask(alice.repo->markRead(roomId, 3));
    runTask(alice.repo->_joinRoomChannel(roomId));
    ASSERT_TRUE(joined(alice, roomId));
    EXPECT_EQ(serverPosition(), 0);

    // A lower seq changes nothing here and is still sent.
    runTask(alice.repo->markRead(roomId, 5));
    EXPECT_EQ(alice.room(roomId)->myLastReadSeq, 10);
    EXPECT_EQ(memberOf(alice, roomId, alice.userId())->lastReadSeq, 10);
    EXPECT_TRUE(pollUntil([&] { return serverPosition() == 5; }));

    runTask(alice.repo->markRead(roomId, 11));
    EXPECT_EQ(alice.room(roomId)->myLastReadSeq, 11);
    EXPECT_EQ(memberOf(alice, roomId, alice.userId())->lastReadSeq, 11);
    EXPECT_TRUE(pollUntil([&] { return serverPosition() == 11; }));
}

} // namespace
} // namespace zeltavo::test

namespace zeltavo::test {
namespace {

// A member's read position that moves after this device's room listing but before its channel
// is joined reaches this device all the same, without waiting for another sync.
TEST_F(ChannelsTest, AReadPositionMovedBetweenTheListingAndTheJoinIsNotLost) {
    RepoClient& carol = client("carol");
    const TestServer::Account bob = server->createUser(QStringLiteral("bob"));
    const QString roomId = server->createRoom(bob.userId, QStringLiteral("Room"));
    server->addMember(roomId, carol.userId());
    for (int i = 0; i < 3; ++i)
        server->sendEvent(roomId, bob.userId, plainText("m"));
    // Bob reads on while each listing is on its way: a listing shows the position from before.
    int listings = 0;
    server->setRoomListingOverride([&](QJsonObject&) {
        if (listings < 3)
            server->markReadAs(roomId, bob.userId, ++listings);
    });
    carol.start();
    ASSERT_TRUE(pollUntil([&] { return joined(carol, roomId); }));
    EXPECT_TRUE(pollUntil([&] {
        const std::optional<Member> row = memberOf(carol, roomId, bob.userId);
        return row && row->lastReadSeq == listings;
    })) << "bob's position on the server: "
        << listings;
    server->setRoomListingOverride(nullptr);
}

} // namespace
} // namespace zeltavo::test
