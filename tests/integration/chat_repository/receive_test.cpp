// The receive path between real clients: MLS messages decrypted exactly once, this device's
// own messages from its outbox, commits and the handshake seq, the handshake auto-read, and
// malformed messages that must not hold up a room.

#include "repo_harness.h"

#include "core/phoenix/phoenix_topic.h"
#include "platform/error.h"

#include <QJsonArray>

namespace zeltavo::test {
namespace {

class ReceiveTest : public RepoFixture {
protected:
    static QJsonObject payloadOf(const Message& m) {
        return m.contentJson ? parseObject(*m.contentJson).value("payload").toObject() : QJsonObject();
    }
    static std::optional<Message> at(RepoClient& c, const QString& roomId, qint64 seq) {
        return runTask(c.db->messageAt(roomId, seq));
    }
    static QList<qint64> seqsOf(const QList<Message>& messages) {
        QList<qint64> seqs;
        for (const Message& m : messages)
            seqs << m.seq;
        return seqs;
    }
    static QJsonObject text(const QString& t) { return textPayload(t); }
    void deliver(RepoClient& c, const QString& roomId, qint64 seq) { deliverEvent(*server, c, roomId, seq); }
    QString mlsRoom(RepoClient& owner, RepoClient& member) { return storedMlsRoom(*server, owner, member); }
    // A commit of `owner` adding a fresh device to the group, as it travels.
    static QJsonObject commitAdding(RepoClient& owner, RepoClient& added, const QString& roomId) {
        const QString keyPackage = *runTask(added.mls->createKeyPackageB64());
        const MlsAddResult result = *runTask(owner.mls->addMember(roomId, keyPackage));
        runTask(owner.mls->mergePending(roomId));
        return parseObject(QString::fromUtf8(result.commitEnvelope.toJson()));
    }
};

TEST_F(ReceiveTest, TheSameMlsMessageDeliveredTwiceIsDecryptedOnce) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    alice.build();
    const QString roomId = mlsRoom(bob, alice);
    for (const char* t : {"hello", "missed", "world"})
        server->sendEvent(roomId, bob.userId(), mlsContent(bob, roomId, text(t)));

    // Seq 3 as an event above a gap, then again in the catch-up page that fills the gap, and
    // again as an event.
    deliver(alice, roomId, 1);
    deliver(alice, roomId, 3);
    EXPECT_EQ(payloadOf(*at(alice, roomId, 3)).value("text"), "world");
    EXPECT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
    deliver(alice, roomId, 3);
    const QList<Message> stored = alice.messages(roomId);
    ASSERT_EQ(seqsOf(stored), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(payloadOf(stored[1]).value("text"), "missed");
    EXPECT_EQ(payloadOf(stored[2]).value("text"), "world");
    EXPECT_EQ(payloadOf(stored[2]).value("_sender_device"), bob.deviceId());

    // A page that lists a message twice: the second copy is not decrypted again over the first.
    const qint64 twice = server->sendEvent(roomId, bob.userId(), mlsContent(bob, roomId, text("twice")));
    server->setMessagePageOverride([&](const QString& room, qint64, QJsonArray& page) {
        if (room == roomId && !page.isEmpty())
            page.append(page.last());
    });
    EXPECT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, twice)));
    server->setMessagePageOverride({});
    ASSERT_TRUE(at(alice, roomId, twice));
    EXPECT_EQ(payloadOf(*at(alice, roomId, twice)).value("text"), "twice");
}

TEST_F(ReceiveTest, AJoinerListedBeforeItsWelcomeStoresNothingUnreadableAndReadsAllOnceIn) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = createMlsRoom(*server, alice, {});
    // Bob is a member on the server and in Alice's group; his Welcome has not reached him yet.
    server->addMember(roomId, bob.userId());
    const std::optional<QString> keyPackage = runTask(bob.mls->createKeyPackageB64());
    ASSERT_TRUE(keyPackage);
    const std::optional<MlsAddResult> added = runTask(alice.mls->addMember(roomId, *keyPackage));
    ASSERT_TRUE(added);
    const qint64 commit = relayByHand(*server, alice, roomId, added->commitEnvelope);
    const qint64 first = server->sendEvent(roomId, alice.userId(), mlsContent(alice, roomId, text("first")));
    storeRoomRow(bob, roomId, "mls10");
    bob.build();

    // The room is listed: its catch-up and a live message find no group to read them with.
    EXPECT_FALSE(runTask(bob.repo->_catchUpRoom(roomId, first)));
    const qint64 second =
        server->sendEvent(roomId, alice.userId(), mlsContent(alice, roomId, text("second")));
    EXPECT_ANY_THROW(runTask(bob.repo->_applyMessage(*server->message(roomId, second), std::nullopt)));
    EXPECT_FALSE(at(bob, roomId, first));
    EXPECT_FALSE(at(bob, roomId, second));

    // In from the Welcome: the catch-up reads everything from the epoch it entered.
    ASSERT_TRUE(runTask(bob.mls->joinFromWelcome(roomId, added->welcomeB64)));
    EXPECT_TRUE(runTask(bob.repo->_catchUpRoom(roomId, second)));
    EXPECT_TRUE(at(bob, roomId, commit));
    ASSERT_TRUE(at(bob, roomId, first));
    ASSERT_TRUE(at(bob, roomId, second));
    EXPECT_EQ(payloadOf(*at(bob, roomId, first)).value("text"), "first");
    EXPECT_EQ(payloadOf(*at(bob, roomId, second)).value("text"), "second");
}

TEST_F(ReceiveTest, ThisUsersOwnMlsMessagesAreStoredFromTheirPlaintext) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = mlsRoom(bob, alice);
    RepoClient aliceLaptop(server->addDevice(alice.userId()));
    {
        const std::optional<QString> keyPackage = runTask(aliceLaptop.mls->createKeyPackageB64());
        const MlsAddResult added = *runTask(bob.mls->addMember(roomId, *keyPackage));
        runTask(bob.mls->mergePending(roomId));
        ASSERT_TRUE(runTask(aliceLaptop.mls->joinFromWelcome(roomId, added.welcomeB64)));
        // The commit for the laptop reaches this device, which is already in the group.
        server->sendEvent(roomId, bob.userId(),
                          parseObject(QString::fromUtf8(added.commitEnvelope.toJson())));
    }
    connectWithoutSync(alice);
    runTask(alice.repo->_joinRoomChannel(roomId));
    runTask(alice.repo->_catchUpRoom(roomId, std::nullopt));

    // Echoed by "message:new" before the send reply: the outbox has the plaintext.
    const QString clientMsgId = QStringLiteral("0b7e1c52-3f1a-4c1e-9d7a-2a4f0e6b9c11");
    const QJsonObject mine = plainText("mine");
    runTask(alice.db->addPending(PendingMessagesCompanion{clientMsgId, roomId, jsonText(mine), {}, 1, {}}));
    const qint64 echoed =
        server->sendEvent(roomId, alice.userId(), mlsContent(alice, roomId, text("mine")), clientMsgId);
    // Dropping the outbox row is the ingestion's last step: wait for the whole of it.
    ASSERT_TRUE(pollUntil([&] { return at(alice, roomId, echoed).has_value() && alice.outbox().isEmpty(); }));
    EXPECT_EQ(*at(alice, roomId, echoed)->contentJson, QStringLiteral(R"({"v":2,"alg":"mls10","payload":)") +
                                                           jsonText(mine.value("payload").toObject()) + "}");
    EXPECT_TRUE(alice.outbox().isEmpty());
    EXPECT_EQ(alice.room(roomId)->lastMessagePreview, "mine");

    // The send reply after the echo: stored from the envelope that was sent, no decryption.
    OrderedJsonObject sent = *OrderedJsonObject::parse(jsonText(plainText("mine, sent")).toUtf8());
    runTask(alice.repo->_ingestMessage(*server->message(roomId, echoed), sent));
    EXPECT_EQ(payloadOf(*at(alice, roomId, echoed)).value("text"), "mine, sent");

    // Sent from this user's other device: decrypted like any other.
    const qint64 fromLaptop =
        server->sendEvent(roomId, alice.userId(), mlsContent(aliceLaptop, roomId, text("from the laptop")));
    ASSERT_TRUE(pollUntil([&] { return at(alice, roomId, fromLaptop).has_value(); }));
    EXPECT_EQ(payloadOf(*at(alice, roomId, fromLaptop)).value("text"), "from the laptop");

    // This device's own message with neither reply nor outbox row: nothing can read it.
    const qint64 lost = server->sendEvent(roomId, alice.userId(), mlsContent(alice, roomId, text("lost")));
    ASSERT_TRUE(pollUntil([&] { return at(alice, roomId, lost).has_value(); }));
    EXPECT_EQ(payloadOf(*at(alice, roomId, lost)).value("type"), "undecryptable");
    EXPECT_EQ(alice.room(roomId)->lastMessagePreview, "from the laptop");
}

TEST_F(ReceiveTest, OnlyACommitThatDecryptsMovesTheLastHandshakeSeq) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    alice.build();
    const QString roomId = mlsRoom(bob, alice);
    const QJsonObject garbled{
        {"v", 2}, {"alg", "mls10"}, {"hint", "none"}, {"payload", QJsonObject{{"ct", "AAAA"}}}};

    const qint64 good = server->sendEvent(roomId, bob.userId(), commitAdding(bob, carol, roomId));
    deliver(alice, roomId, good);
    EXPECT_EQ(payloadOf(*at(alice, roomId, good)).value("type"), "mls_handshake");
    EXPECT_EQ(alice.repo->_lastHandshakeSeq.value(roomId), good);

    const qint64 bad = server->sendEvent(roomId, bob.userId(), garbled);
    deliver(alice, roomId, bad);
    EXPECT_EQ(payloadOf(*at(alice, roomId, bad)).value("type"), "undecryptable");
    EXPECT_EQ(alice.repo->_lastHandshakeSeq.value(roomId), good);

    // A catch-up stores commits without raising it.
    RepoClient dave("dave");
    const qint64 caughtUp = server->sendEvent(roomId, bob.userId(), commitAdding(bob, dave, roomId));
    EXPECT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
    EXPECT_EQ(payloadOf(*at(alice, roomId, caughtUp)).value("type"), "mls_handshake");
    EXPECT_EQ(alice.repo->_lastHandshakeSeq.value(roomId), good);

    // The relay of a commit gives its own envelope: stored as a handshake, the seq moves.
    RepoClient erin("erin");
    const QJsonObject relayed = commitAdding(bob, erin, roomId);
    const qint64 relayedSeq = server->sendEvent(roomId, bob.userId(), relayed);
    runTask(alice.repo->_ingestMessage(*server->message(roomId, relayedSeq),
                                       OrderedJsonObject::fromJsonObject(relayed)));
    EXPECT_EQ(payloadOf(*at(alice, roomId, relayedSeq)).value("type"), "mls_handshake");
    EXPECT_EQ(alice.repo->_lastHandshakeSeq.value(roomId), relayedSeq);
    // Forgotten when the channel is left.
    runTask(alice.repo->_leaveRoomChannel(roomId));
    EXPECT_FALSE(alice.repo->_lastHandshakeSeq.contains(roomId));
}

TEST_F(ReceiveTest, AHandshakeRightAfterWhatWasReadIsMarkedRead) {
    RepoClient& bob = client("bob");
    const QJsonObject garbled{
        {"v", 2}, {"alg", "mls10"}, {"hint", "none"}, {"payload", QJsonObject{{"ct", "AAAA"}}}};
    const struct {
        const char* name;
        qint64 readThrough; // the handshake comes at seq 4
        qint64 expected;
    } cases[] = {
        {"read through n - 1", 3, 4},
        {"read through n - 2", 2, 2},
        {"read through n - 3", 1, 1},
    };
    for (const auto& c : cases) {
        RepoClient& alice = client("alice");
        alice.build();
        const QString roomId = mlsRoom(bob, alice);
        for (const char* t : {"one", "two", "three"})
            server->sendEvent(roomId, bob.userId(), mlsContent(bob, roomId, text(t)));
        ASSERT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
        runTask(alice.db->setMyLastReadSeq(roomId, c.readThrough));
        const qint64 handshake = server->sendEvent(roomId, bob.userId(), garbled);
        ASSERT_EQ(handshake, 4);
        deliver(alice, roomId, handshake);
        // Dispose waits for the read marker started beside the ingestion.
        runTask(alice.repo->dispose());
        EXPECT_EQ(alice.room(roomId)->myLastReadSeq, c.expected) << c.name;
    }
}

TEST_F(ReceiveTest, AMessageForARoomThisDeviceDoesNotStoreIsDroppedUntilItsCatchUp) {
    RepoClient& alice = client("alice");
    alice.build();
    const QString roomId = server->createRoom(alice.userId(), "Room");
    const qint64 seq = server->sendEvent(roomId, alice.userId(), plainText("early"));
    deliver(alice, roomId, seq);
    EXPECT_TRUE(alice.messages(roomId).isEmpty());
    EXPECT_FALSE(alice.room(roomId));

    storeRoomRow(alice, roomId);
    EXPECT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
    EXPECT_EQ(payloadOf(*at(alice, roomId, seq)).value("text"), "early");
}

TEST_F(ReceiveTest, PlainMessagesAreStoredAsTheyCameAndReactionsLeaveTheCard) {
    RepoClient& alice = client("alice");
    alice.build();
    const TestServer::Account bob = server->createUser("bob");
    const QString roomId = server->createRoom(alice.userId(), "Room");
    server->addMember(roomId, bob.userId);
    storeRoomRow(alice, roomId);

    const qint64 first = server->sendEvent(roomId, bob.userId, plainText("hello"));
    deliver(alice, roomId, first);
    deliver(alice, roomId, first); // again: the same row, the same content
    ASSERT_EQ(alice.messages(roomId).size(), 1);
    const Message stored = *at(alice, roomId, first);
    EXPECT_EQ(stored.senderId, bob.userId);
    EXPECT_EQ(stored.serverId, server->message(roomId, first)->value("id").toString());
    EXPECT_EQ(payloadOf(stored).value("text"), "hello");
    EXPECT_FALSE(stored.deleted);
    EXPECT_EQ(stored.replyToSeq, std::nullopt);

    const qint64 reaction = server->sendEvent(roomId, bob.userId, plainReaction(first));
    deliver(alice, roomId, reaction);
    EXPECT_TRUE(at(alice, roomId, reaction).has_value());
    EXPECT_EQ(alice.room(roomId)->lastMessagePreview, "hello");
    EXPECT_EQ(alice.room(roomId)->lastSeq, first);

    // A text whose "text" is not a text is stored and gives no card; it is no failure.
    const qint64 odd =
        server->sendEvent(roomId, bob.userId, plainEnvelope(QJsonObject{{"type", "text"}, {"text", 5}}));
    EXPECT_NO_THROW(deliver(alice, roomId, odd));
    EXPECT_EQ(payloadOf(*at(alice, roomId, odd)).value("text"), 5);
    EXPECT_EQ(alice.room(roomId)->lastMessagePreview, "hello");
}

// One malformed message must not stop a catch-up: a malformed envelope is stored as
// undecryptable, a message without its required keys is left out, and the rest of the page goes on.
TEST_F(ReceiveTest, MalformedMessagesDoNotStopTheCatchUp) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    alice.build();
    const QString roomId = mlsRoom(bob, alice);
    const QJsonObject payloadNotAnObject{{"v", 2}, {"alg", "mls10"}, {"payload", "oops"}};
    const QJsonObject ctNotAText{{"v", 2}, {"alg", "mls10"}, {"payload", QJsonObject{{"ct", 5}}}};
    server->sendEvent(roomId, bob.userId(), mlsContent(bob, roomId, text("one")));
    server->sendEvent(roomId, bob.userId(), payloadNotAnObject);
    server->sendEvent(roomId, bob.userId(), ctNotAText);
    server->sendEvent(roomId, bob.userId(), mlsContent(bob, roomId, text("four")));
    const qint64 keyless = server->sendEvent(roomId, bob.userId(), mlsContent(bob, roomId, text("five")));
    server->dropMessageKey(roomId, keyless, "client_msg_id");
    server->sendEvent(roomId, bob.userId(),
                      mlsContent(bob, roomId, QJsonObject{{"type", "text"}, {"text", 6}}));

    EXPECT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
    EXPECT_EQ(seqsOf(alice.messages(roomId)), (QList<qint64>{1, 2, 3, 4, 6}));
    EXPECT_EQ(payloadOf(*at(alice, roomId, 2)), (QJsonObject{{"type", "undecryptable"}}));
    EXPECT_EQ(payloadOf(*at(alice, roomId, 3)), (QJsonObject{{"type", "undecryptable"}}));
    EXPECT_EQ(payloadOf(*at(alice, roomId, 4)).value("text"), "four");
    EXPECT_EQ(payloadOf(*at(alice, roomId, 6)).value("text"), 6);
    EXPECT_EQ(alice.room(roomId)->lastMessagePreview, "four");

    // As events: the malformed envelope is stored as undecryptable; the keyless message fails alone.
    const qint64 seven = server->sendEvent(roomId, bob.userId(), payloadNotAnObject);
    deliver(alice, roomId, seven);
    EXPECT_EQ(payloadOf(*at(alice, roomId, seven)), (QJsonObject{{"type", "undecryptable"}}));
    EXPECT_THROW(deliver(alice, roomId, keyless), FormatError);
    EXPECT_FALSE(at(alice, roomId, keyless));
}

// Decryption consumes keys: when a catch-up page fails half-way, what was decrypted before the
// failure is stored, and is never decrypted again.
TEST_F(ReceiveTest, WhatWasDecryptedIsKeptWhenAPageFailsHalfWay) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    alice.build();
    const QString roomId = mlsRoom(bob, alice);
    server->sendEvent(roomId, bob.userId(), mlsContent(bob, roomId, text("one")));
    server->sendEvent(roomId, bob.userId(), mlsContent(bob, roomId, text("two")));
    // This user's own message: its outbox lookup fails while the outbox table is away.
    server->sendEvent(roomId, alice.userId(), mlsContent(alice, roomId, text("mine")));
    server->sendEvent(roomId, bob.userId(), mlsContent(bob, roomId, text("four")));

    auto renameOutbox = [&](const char* sql) {
        runTask(alice.db->runRaw<bool>(0, [sql](SqliteConnection& db) {
            db.run(sql);
            return true;
        }));
    };
    renameOutbox(R"(ALTER TABLE "pending_messages" RENAME TO "pending_messages_away")");
    EXPECT_FALSE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
    EXPECT_EQ(seqsOf(alice.messages(roomId)), (QList<qint64>{1, 2}));
    renameOutbox(R"(ALTER TABLE "pending_messages_away" RENAME TO "pending_messages")");

    EXPECT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
    const QList<Message> stored = alice.messages(roomId);
    ASSERT_EQ(seqsOf(stored), (QList<qint64>{1, 2, 3, 4}));
    EXPECT_EQ(payloadOf(stored[0]).value("text"), "one");
    EXPECT_EQ(payloadOf(stored[1]).value("text"), "two");
    EXPECT_EQ(payloadOf(stored[3]).value("text"), "four");
}

} // namespace
} // namespace zeltavo::test
