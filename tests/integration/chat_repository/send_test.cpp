// The send path of real clients against the real test server: the outbox while offline and
// its passes, the envelopes on the wire and in the rows, encryption of "mls10" rooms, rooms
// whose messages must wait, deletion and pins.

#include "repo_harness.h"

#include "core/api/http_client.h"
#include "core/phoenix/phoenix_topic.h"
#include "platform/error.h"

#include <functional>

namespace zeltavo::test {
namespace {

using SendTest = RepoFixture;

// The heart character followed by the variation selector U+FE0F, two UTF-16 units in all. In UTF-8
// they are the bytes E2 9D A4 EF B8 8F, which the escaped literals further down spell out, so both
// forms must be changed together.
const QString kHeart = QString(QChar(0x2764)) + QChar(0xFE0F);

// Creates the room over the HTTP API only. Tests that need the room in the client's own database
// follow this with syncRooms() or goOnline(). An answer without an "id" would yield an empty
// string, since QJsonObject::value() returns an undefined value for a missing key.
QString createRoom(RepoClient& owner, const QString& name, std::optional<QString> mode = std::nullopt) {
    const QJsonObject room = runTask(owner.api.createRoom(name, std::move(mode)));
    return room.value("id").toString();
}

// Returns null when there is no repository, no realtime client or no such topic, so it can be
// polled while a client is still starting.
std::shared_ptr<PhoenixTopic> topicOf(const RepoClient& c, const QString& roomId) {
    PhoenixClient* realtime = c.repo ? c.repo->realtimeForTesting() : nullptr;
    return realtime ? realtime->existingTopic(QStringLiteral("room:") + roomId) : nullptr;
}

// Nothing of the repository runs any more (its reconnect sync and outbox pass included).
bool idle(const RepoClient& c) {
    // Reads a counter inside the repository and dereferences c.repo without a check, so the client
    // must have built or started its repository first.
    return c.repo->_activities == 0;
}

// Started, the room's channel joined and the first reconnect work finished.
void goOnline(RepoClient& c, const QString& roomId) {
    // Returns void because gtest's ASSERT macros need that. A failure here ends only this helper,
    // and the calling test then runs on.
    c.start();
    ASSERT_TRUE(waitUntil([&] {
        // The topic is looked up anew on each poll because it may not exist yet right after
        // start(). Joining alone is not enough: work still running could send messages or change
        // rows while the test is counting them.
        const auto topic = topicOf(c, roomId);
        return topic && topic->joined() && idle(c);
    }));
}

// Keeps the order in which the outbox returns its rows, which tests compare with the order of
// arrival on the server.
QStringList outboxIds(RepoClient& c) {
    QStringList ids;
    for (const PendingMessage& row : c.outbox())
        ids.append(row.clientMsgId);
    return ids;
}

// Room sequence numbers start at 1 and lastSeq() is inclusive, so a room with lastSeq 0 gives an
// empty list. Messages injected with sendEvent() would be listed too.
QStringList serverClientIds(const TestServer& server, const QString& roomId) {
    QStringList ids;
    for (qint64 seq = 1; seq <= server.lastSeq(roomId); ++seq)
        ids.append(server.message(roomId, seq)->value("client_msg_id").toString());
    return ids;
}

// Looks in the client's local database, not on the server, so it shows what the client has
// actually ingested.
std::optional<Message> storedAt(RepoClient& c, const QString& roomId, qint64 seq) {
    return runTask(c.db->messageAt(roomId, seq));
}

// The text is pasted into the JSON unescaped, so callers must pass text without quotes,
// backslashes or control characters.
QJsonObject textContent(const QString& text) {
    return parseObject(
        QStringLiteral(R"({"v":1,"alg":"plain","payload":{"type":"text","text":"%1"}})").arg(text));
}

TEST_F(SendTest, OfflineSendWaitsInTheOutboxAndTheFirstConnectSendsItOnce) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    auto repo = alice.build();
    // The sync stores the room locally. Messages for a room the device does not know are held
    // back, so without this step the row would not leave the outbox on connect.
    ASSERT_TRUE(runTask(repo->syncRooms()));

    // No realtime client yet: the row is written, nothing is pushed, the call returns normally.
    runTask(repo->sendText(room, "hello"));
    const QList<PendingMessage> rows = alice.outbox();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].roomId, room);
    // This compares strings, so the order of the keys in the stored JSON matters. The check of the
    // server's copy below compares objects, where key order is irrelevant.
    EXPECT_EQ(rows[0].contentJson, R"({"v":1,"alg":"plain","payload":{"type":"text","text":"hello"}})");
    EXPECT_EQ(rows[0].replyToSeq, std::nullopt);
    EXPECT_EQ(server->roomPushCount("message:send"), 0);
    EXPECT_EQ(server->lastSeq(room), 0);

    runTask(repo->start());
    // The outbox can be empty while the repository still has work running. Waiting for idle as
    // well keeps a late push from escaping the count that follows.
    ASSERT_TRUE(waitUntil([&] { return alice.outbox().isEmpty() && idle(alice); }));
    EXPECT_EQ(server->roomPushCount("message:send"), 1);
    ASSERT_EQ(server->lastSeq(room), 1);
    const QJsonObject sent = *server->message(room, 1);
    EXPECT_EQ(sent.value("client_msg_id").toString(), rows[0].clientMsgId);
    EXPECT_EQ(sent.value("content").toObject(), textContent("hello"));
    const std::optional<Message> stored = storedAt(alice, room, 1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->clientMsgId, rows[0].clientMsgId);
}

TEST_F(SendTest, SendWhileTheServerIsDownStaysAndGoesOnceWhenItReturns) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    goOnline(alice, room);

    server->stop();
    // The client needs a moment to notice the lost connection. Sending before that would test a
    // push on a dying socket instead of a send while offline.
    ASSERT_TRUE(waitUntil([&] { return !alice.repo->connected(); }));
    runTask(alice.repo->sendText(room, "while down"));
    ASSERT_EQ(alice.outbox().size(), 1);
    // The failed attempt released its row, so the reconnect pass may take it.
    EXPECT_TRUE(alice.repo->_inFlightSends.isEmpty());
    // Taken as a baseline so the later check counts only what the reconnect adds: exactly one push
    // for the one waiting row.
    const int pushes = server->roomPushCount("message:send");

    ASSERT_TRUE(server->restart());
    ASSERT_TRUE(waitUntil([&] { return alice.outbox().isEmpty() && idle(alice); }));
    EXPECT_EQ(server->roomPushCount("message:send"), pushes + 1);
    ASSERT_EQ(server->lastSeq(room), 1);
    EXPECT_EQ(server->message(room, 1)->value("content").toObject(), textContent("while down"));
}

// Once its outbox row exists a message is queued, whatever its first push meets: the call
// returns normally, so the composer never puts back a text that will be sent anyway.
TEST_F(SendTest, AFailureAfterTheRowIsWrittenIsLeftToTheOutbox) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    goOnline(alice, room);

    // Accepted by the server, but the answer cannot be stored.
    server->setSendAnswerOverride([](QJsonObject& answer) { answer.remove("room_id"); });
    EXPECT_NO_THROW(runTask(alice.repo->sendText(room, "queued")));
    EXPECT_NO_THROW(runTask(alice.repo->sendSticker(room, "cats", "wave")));
    // The override has to go before the flush. Otherwise the answers to the resends could not be
    // stored either and both rows would remain in the outbox.
    server->setSendAnswerOverride({});
    runTask(alice.repo->flushPending());
    EXPECT_TRUE(alice.outbox().isEmpty());
    // The server dropped the resends by client message id.
    EXPECT_EQ(server->lastSeq(room), 2);
}

TEST_F(SendTest, EnvelopesInTheRowsAndOnTheWireAndOnlyTextRepliesCarryTheReplySeq) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    // This message takes sequence number 1 and gives the reply and the reactions a target. The
    // four sends of the test therefore land on 2 to 5.
    server->sendEvent(room, alice.userId(), textContent("first"), "c-first");
    auto repo = alice.build();
    ASSERT_TRUE(runTask(repo->syncRooms()));

    runTask(repo->sendText(room, "answer", 1));
    runTask(repo->sendSticker(room, "set-1", "st-4"));
    // The last argument is the text of a removal. Adding a reaction sends the heart instead, as
    // the expected payloads below show, so "Unlike" must not appear in the first of these two
    // rows.
    runTask(repo->sendReaction(room, 1, true, "Unlike"));
    runTask(repo->sendReaction(room, 1, false, "Unlike"));

    struct Expected {
        const char* content;
        std::optional<qint64> replyTo;
    };
    // A reaction names its target inside the payload, so its reply column stays empty even though
    // it refers to message 1. The heart entry is an ordinary literal because raw string literals
    // do not process the \x escapes.
    const QList<Expected> expected{
        {R"({"v":1,"alg":"plain","payload":{"type":"text","text":"answer"}})", 1},
        {R"({"v":1,"alg":"plain","payload":{"type":"sticker","set":"set-1","id":"st-4"}})", std::nullopt},
        {"{\"v\":1,\"alg\":\"plain\",\"payload\":{\"type\":\"text\",\"text\":\"\xE2\x9D\xA4\xEF\xB8\x8F\","
         "\"reaction\":{\"target_seq\":1,\"action\":\"add\"}}}",
         std::nullopt},
        {R"({"v":1,"alg":"plain","payload":{"type":"text","text":"Unlike","reaction":{"target_seq":1,"action":"remove"}}})",
         std::nullopt},
    };
    // Copied before the repository starts, because the pass removes the rows and their client ids
    // are needed afterwards to match the server's messages.
    const QList<PendingMessage> rows = alice.outbox();
    ASSERT_EQ(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].contentJson, QString::fromUtf8(expected[i].content));
        EXPECT_EQ(rows[i].replyToSeq, expected[i].replyTo);
    }

    // The pass sends them in creation order, each as it was written.
    runTask(repo->start());
    ASSERT_TRUE(waitUntil([&] { return alice.outbox().isEmpty() && idle(alice); }));
    ASSERT_EQ(server->lastSeq(room), 5);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // Row 0 becomes message 2, after the injected message 1, and row 3 becomes message 5.
        const qint64 seq = 2 + i;
        const QJsonObject sent = *server->message(room, seq);
        EXPECT_EQ(sent.value("client_msg_id").toString(), rows[i].clientMsgId);
        EXPECT_EQ(sent.value("content").toObject(), parseObject(QString::fromUtf8(expected[i].content)));
        // A message without a reply must carry an explicit null. A missing key would read as
        // undefined, which does not equal QJsonValue::Null, so leaving the field out would fail
        // here.
        EXPECT_EQ(sent.value("reply_to_seq"),
                  expected[i].replyTo ? QJsonValue(*expected[i].replyTo) : QJsonValue(QJsonValue::Null));
        const std::optional<Message> stored = storedAt(alice, room, seq);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->replyToSeq, expected[i].replyTo);
    }
    // Message 4 is row 2, the added reaction. This checks that both code units of the heart,
    // including the invisible selector, survive the trip into the local database.
    EXPECT_EQ(parseObject(*storedAt(alice, room, 4)->contentJson).value("payload").toObject().value("text"),
              kHeart);
}

// Every check after the send runs without waitUntil, so returning early from sendText(), before
// the answer is ingested, would make this test fail.
TEST_F(SendTest, SendReturnsAfterTheReplyIsStoredAndTheRowIsGone) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    goOnline(alice, room);

    runTask(alice.repo->sendText(room, "now"));
    // No waiting: the operation waited for the reply's ingestion.
    EXPECT_TRUE(alice.outbox().isEmpty());
    const std::optional<Message> stored = storedAt(alice, room, 1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(parseObject(*stored->contentJson), textContent("now"));
    // The room card is part of what must be finished on return: its preview already shows the new
    // text.
    EXPECT_EQ(alice.room(room)->lastMessagePreview, std::optional<QString>("now"));
}

// An "mls10" room of alice with bob as second member of the group.
struct MlsRoom {
    QString id;
};

// Builds the group in the order MLS needs: alice creates it, bob publishes a key package, alice
// adds him with it, and he joins from the resulting welcome. Both clients then share the group
// state, so bob can decrypt what alice sends afterwards.
MlsRoom mlsRoom(TestServer& server, RepoClient& alice, RepoClient& bob) {
    MlsRoom room{createRoom(alice, "secret", QStringLiteral("mls10"))};
    runTask(alice.mls->setupCreatedRoom(room.id));
    const QString kp = *runTask(bob.mls->createKeyPackageB64());
    const std::optional<MlsAddResult> added = runTask(alice.mls->addMember(room.id, kp));
    // A non-void function cannot use ASSERT, so this only records a failure. The value is
    // dereferenced two statements later and must be present.
    EXPECT_TRUE(added);
    // Adding a member leaves a pending change on alice's side. Until she merges it she stays in
    // the old epoch, while the welcome puts bob in the new one, and he could not read her
    // messages.
    runTask(alice.mls->mergePending(room.id));
    EXPECT_TRUE(runTask(bob.mls->joinFromWelcome(room.id, added->welcomeB64)));
    // The server's member list is separate from the cryptographic group, so bob has to be entered
    // in both.
    server.addMember(room.id, bob.userId());
    return room;
}

TEST_F(SendTest, MlsRoomEncryptsEveryPayloadAndOnlyReactionsAreHintedQuiet) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const MlsRoom room = mlsRoom(*server, alice, bob);
    goOnline(alice, room.id);
    // Checks the mode in the local row, since a room stored as unencrypted would make the rest of
    // the test exercise the wrong path.
    ASSERT_EQ(alice.room(room.id)->encryptionMode, "mls10");

    runTask(alice.repo->sendText(room.id, "secret text"));
    runTask(alice.repo->sendSticker(room.id, "set-1", "st-2"));
    runTask(alice.repo->sendReaction(room.id, 1, true, "Unlike"));
    runTask(alice.repo->sendReaction(room.id, 1, false, "Unlike"));
    EXPECT_TRUE(alice.outbox().isEmpty());
    ASSERT_EQ(server->lastSeq(room.id), 4);

    // An empty hint means the key must be absent from the envelope, not null. The hint travels
    // outside the ciphertext, so it is readable without the group's keys.
    struct Expected {
        std::optional<QString> hint;
        QString payload;
    };
    const QList<Expected> expected{
        {std::nullopt, R"({"type":"text","text":"secret text"})"},
        {std::nullopt, R"({"type":"sticker","set":"set-1","id":"st-2"})"},
        {"quiet", QStringLiteral(R"({"type":"text","text":"%1","reaction":{"target_seq":1,"action":"add"}})")
                      .arg(kHeart)},
        {"quiet", R"({"type":"text","text":"Unlike","reaction":{"target_seq":1,"action":"remove"}})"},
    };
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const qint64 seq = i + 1;
        const QJsonObject wire = server->message(room.id, seq)->value("content").toObject();
        EXPECT_EQ(wire.value("v"), 2);
        EXPECT_EQ(wire.value("alg"), "mls10");
        EXPECT_TRUE(wire.value("payload").toObject().value("ct").isString());
        // Searches the whole envelope, not just the ciphertext field, so plaintext left anywhere
        // in it is caught. The check has force for the first message, the only one that contains
        // this text.
        EXPECT_FALSE(QJsonDocument(wire).toJson().contains("secret text"));
        if (expected[i].hint)
            EXPECT_EQ(wire.value("hint"), *expected[i].hint);
        else
            EXPECT_FALSE(wire.contains("hint"));

        // The other member reads the payload; this device stored it from its own plaintext.
        const OrderedJsonObject opened = runTask(bob.mls->decryptContent(room.id, seq, wire));
        QJsonObject payload = parseObject(QString::fromUtf8(opened.toJson())).value("payload").toObject();
        // The decrypted payload also carries this key, which is not part of the content that was
        // sent. It is removed so the rest can be compared exactly.
        payload.remove("_sender_device");
        EXPECT_EQ(payload, parseObject(expected[i].payload));
        const std::optional<Message> stored = storedAt(alice, room.id, seq);
        ASSERT_TRUE(stored);
        // The local row keeps the payload readable under the "mls10" header, without ciphertext or
        // hint. Storing the plaintext is necessary because an MLS sender cannot decrypt its own
        // messages. The comparison is by string, so the key order of the payload must be
        // preserved.
        EXPECT_EQ(*stored->contentJson,
                  QStringLiteral(R"({"v":2,"alg":"mls10","payload":%1})").arg(expected[i].payload));
    }
}

TEST_F(SendTest, UnverifiedDeviceHoldsEveryMessageUntilItIsResolvedThenAllGoInCreationOrder) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const MlsRoom room = mlsRoom(*server, alice, bob);
    goOnline(alice, room.id);
    // Written straight into the database, so the hold is shown to depend on the stored entry and
    // not on an event the repository has received.
    runTask(alice.db->upsertUnverifiedLeaf(room.id, "device-x", "a2V5"));

    // Held messages do not make the calls fail: each send returns normally and leaves its row
    // behind. Mixing texts and a sticker shows that the kind of message makes no difference.
    runTask(alice.repo->sendText(room.id, "one"));
    runTask(alice.repo->sendSticker(room.id, "set-1", "st-2"));
    runTask(alice.repo->sendText(room.id, "three"));
    const QStringList waiting = outboxIds(alice);
    ASSERT_EQ(waiting.size(), 3);
    // A retry changes nothing while the device is there.
    runTask(alice.repo->flushPending());
    EXPECT_EQ(outboxIds(alice), waiting);
    EXPECT_EQ(server->roomPushCount("message:send"), 0);
    EXPECT_EQ(server->lastSeq(room.id), 0);

    // Removing the entry is followed by an explicit flush, and that one pass must deliver all
    // three rows.
    runTask(alice.db->removeUnverifiedLeaf(room.id, "device-x"));
    runTask(alice.repo->flushPending());
    EXPECT_TRUE(alice.outbox().isEmpty());
    EXPECT_EQ(serverClientIds(*server, room.id), waiting);
    // The total is three because neither the original calls nor the first flush pushed anything.
    EXPECT_EQ(server->roomPushCount("message:send"), 3);
}

TEST_F(SendTest, FlushCallsDuringAPassShareItAndALaterCallStartsANewOne) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    goOnline(alice, room);
    // Rows left by an earlier repository of this device.
    auto offline = ChatRepository::create(alice.api, alice.db, alice.mls, alice.session());
    // The second repository shares the database but is never started, so its sends only write
    // rows. That leaves work in the outbox while the connected repository is idle.
    runTask(offline->sendText(room, "a"));
    runTask(offline->sendText(room, "b"));
    runTask(offline->dispose());
    const QStringList rows = outboxIds(alice);
    ASSERT_EQ(rows.size(), 2);

    // A QCoro task starts running when it is called, not when it is awaited. The pass is therefore
    // already registered in _flushing when the next statement reads it.
    auto first = alice.repo->flushPending();
    // Holding this pointer keeps the completion object alive after the pass ends. A later pass
    // then cannot be allocated at the same address, which makes the inequality check near the end
    // meaningful.
    const std::shared_ptr<PhoenixCompletion<bool>> pass = alice.repo->_flushing;
    ASSERT_TRUE(pass);
    auto second = alice.repo->flushPending();
    EXPECT_EQ(alice.repo->_flushing, pass);
    // The joiner returns only once the shared pass has sent everything.
    runTask(std::move(second));
    EXPECT_TRUE(alice.outbox().isEmpty());
    runTask(std::move(first));
    EXPECT_EQ(alice.repo->_flushing, nullptr);
    EXPECT_EQ(serverClientIds(*server, room), rows);
    // Two rows and two callers give two pushes. Separate passes could have pushed some rows twice.
    EXPECT_EQ(server->roomPushCount("message:send"), 2);

    // The outbox is empty by now, yet the call must still open a pass of its own rather than
    // attach to the finished one.
    auto later = alice.repo->flushPending();
    EXPECT_TRUE(alice.repo->_flushing);
    EXPECT_NE(alice.repo->_flushing, pass);
    runTask(std::move(later));
}

TEST_F(SendTest, ARowDiscardedWhileAPassRunsIsNeverSent) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    goOnline(alice, room);
    auto offline = ChatRepository::create(alice.api, alice.db, alice.mls, alice.session());
    // Forty rows keep the last one well beyond those pushed ahead of their answers. With only a
    // few rows, the one to discard might already be on the wire.
    for (int i = 1; i <= 40; ++i)
        runTask(offline->sendText(room, QString::number(i)));
    runTask(offline->dispose());
    const QStringList rows = outboxIds(alice);
    ASSERT_EQ(rows.size(), 40);

    // The user discards the last row while the pass is pushing the first. The pass pushes only
    // some rows ahead of their answers, so the last one is not on its way yet.
    std::optional<QCoro::Task<>> discarding;
    // The observer starts the discard but does not wait for it, since waiting here would block
    // inside the server's handling of the push. Testing the empty optional makes sure the discard
    // is started only once.
    server->setRoomPushObserver([&](const QString& event, const QJsonObject& payload) {
        if (event == "message:send" && payload.value("client_msg_id") == rows[0] && !discarding)
            discarding.emplace(alice.repo->discardPending(rows[39]));
    });
    runTask(alice.repo->flushPending());
    // The observer captures local variables by reference, so it is removed before they go out of
    // scope.
    server->setRoomPushObserver({});
    ASSERT_TRUE(discarding);
    // Finishes the discard before the checks, so its removal of the row is complete when the
    // outbox is read.
    runTask(std::move(*discarding));
    // Indexes 0 to 38 arrive in order and index 39, the discarded row, is absent.
    EXPECT_EQ(serverClientIds(*server, room), rows.mid(0, 39));
    EXPECT_TRUE(alice.outbox().isEmpty());
}

TEST_F(SendTest, RowsOfRoomsThatCannotTakeThemStayUntilDiscarded) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString room = createRoom(bob, "bob's");
    server->addMember(room, alice.userId());
    goOnline(alice, room);

    // Bob removes alice: her copy of the room is sealed.
    runTask(bob.api.removeMember(room, alice.userId()));
    // The removal reaches alice asynchronously. Sending before her copy is marked as ended would
    // be an ordinary send to a room she still believes she is in.
    ASSERT_TRUE(waitUntil([&] { return alice.room(room)->membershipEnded && idle(alice); }));
    runTask(alice.repo->sendText(room, "too late"));
    // A room this device does not store: its mode is unknown, nothing goes out.
    runTask(alice.repo->sendText("0b5f2c1e-7a3d-4e8f-9c21-6d4a8b7e1f30", "nowhere"));
    const QStringList rows = outboxIds(alice);
    ASSERT_EQ(rows.size(), 2);
    runTask(alice.repo->flushPending());
    // A sync between the two flushes shows that refreshing the rooms neither releases the held
    // rows nor cleans them up.
    runTask(alice.repo->syncRooms());
    runTask(alice.repo->flushPending());
    EXPECT_EQ(outboxIds(alice), rows);
    EXPECT_EQ(server->roomPushCount("message:send"), 0);

    // Discarding works by client message id and must leave the other held row in place.
    runTask(alice.repo->discardPending(rows[0]));
    EXPECT_EQ(outboxIds(alice), QStringList{rows[1]});
}

TEST_F(SendTest, DeletingWithoutAConnectionDoesNothing) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    goOnline(alice, room);
    runTask(alice.repo->sendText(room, "keep me"));
    ASSERT_EQ(server->lastSeq(room), 1);
    // Disposing the connected repository lets the next step build a fresh one that has never had a
    // realtime client.
    runTask(alice.repo->dispose());

    // No realtime client yet.
    auto offline = alice.build();
    runTask(offline->deleteMessage(room, 1));
    // The server gone.
    alice.start();
    ASSERT_TRUE(waitUntil([&] { return idle(alice); }));
    server->stop();
    ASSERT_TRUE(waitUntil([&] { return !alice.repo->connected(); }));
    runTask(alice.repo->deleteMessage(room, 1));
    ASSERT_TRUE(server->restart());
    // Reconnecting before the checks matters: a deletion that had been queued, as messages are,
    // would be sent at this point. The push count of zero shows it was dropped.
    ASSERT_TRUE(waitUntil([&] { return alice.repo->connected() && idle(alice); }));

    EXPECT_EQ(server->roomPushCount("message:delete"), 0);
    EXPECT_FALSE(server->message(room, 1)->value("deleted").toBool());
    const std::optional<Message> stored = storedAt(alice, room, 1);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->deleted);
    EXPECT_EQ(alice.room(room)->lastMessagePreview, std::optional<QString>("keep me"));
}

TEST_F(SendTest, OwnDeletionTombstonesRefreshesTheCardAndClearsThePin) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    goOnline(alice, room);
    runTask(alice.repo->sendText(room, "older"));
    runTask(alice.repo->sendText(room, "regret"));
    // Pins the same message that is deleted later, so a single deletion has to update the message,
    // the card's preview and the pin.
    runTask(alice.repo->pinMessage(room, 2));
    // Waits for idle so that handling of the pin has ended before the events are disconnected and
    // cannot interfere with the deletion.
    ASSERT_TRUE(waitUntil([&] { return alice.room(room)->pinnedSeq == 2 && idle(alice); }));
    ASSERT_EQ(alice.room(room)->lastMessagePreview, std::optional<QString>("regret"));
    // Only this user's own deletion may change the local state: the room events are not heard.
    QObject::disconnect(topicOf(alice, room).get(), &PhoenixTopic::events, nullptr, nullptr);

    runTask(alice.repo->deleteMessage(room, 2));
    EXPECT_TRUE(server->message(room, 2)->value("deleted").toBool());
    const std::optional<Message> stored = storedAt(alice, room, 2);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->deleted);
    EXPECT_EQ(stored->contentJson, std::nullopt);
    // The preview falls back to message 1, the newest one that is not deleted.
    const Room card = *alice.room(room);
    EXPECT_EQ(card.lastMessagePreview, std::optional<QString>("older"));
    EXPECT_EQ(card.pinnedSeq, std::nullopt);
    EXPECT_EQ(card.pinnedMessageJson, std::nullopt);
    EXPECT_TRUE(alice.repo->_pinTouchedAtMs.contains(room));

    // A refused deletion (another user's message) changes nothing.
    server->sendEvent(room, "someone-else", textContent("theirs"), "c-theirs");
    // With the topic's events disconnected, the foreign message cannot arrive through the channel,
    // so a sync has to fetch it as message 3.
    ASSERT_TRUE(runTask(alice.repo->syncRooms()));
    ASSERT_TRUE(storedAt(alice, room, 3));
    // A refused deletion returns normally instead of throwing, unlike the refused pins in the next
    // test.
    runTask(alice.repo->deleteMessage(room, 3));
    EXPECT_FALSE(storedAt(alice, room, 3)->deleted);
}

TEST_F(SendTest, PinStoresTheAnsweredPinAndUnpinClearsIt) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    for (int i = 1; i <= 3; ++i)
        server->sendEvent(room, alice.userId(), textContent(QStringLiteral("m%1").arg(i)),
                          QStringLiteral("c-%1").arg(i));
    // Not started: no room events, so the pin comes from the answer alone.
    auto repo = alice.build();
    ASSERT_TRUE(runTask(repo->syncRooms()));

    // An empty edit leaves the server's answer untouched. The expected pin is kept apart from the
    // requested seq because the answer may name a different one.
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> edit;
        qint64 seq;
        std::optional<qint64> pinned;
        bool withMessage;
    };
    // A missing or null pinned_seq falls back to the requested seq, but a number in the answer
    // wins: asking for 2 and being answered 1 stores 1. The message is stored as answered, so that
    // case keeps message 2 beside pin 1. The expected pins run 1, 2, 3, 1, 2, 3, so each differs
    // from the one before and a stale value cannot pass.
    const QList<Case> cases{
        {"as answered", {}, 1, 1, true},
        {"no pinned_seq", [](QJsonObject& a) { a.remove("pinned_seq"); }, 2, 2, true},
        {"pinned_seq null", [](QJsonObject& a) { a.insert("pinned_seq", QJsonValue::Null); }, 3, 3, true},
        {"another pinned_seq", [](QJsonObject& a) { a.insert("pinned_seq", 1); }, 2, 1, true},
        {"message null", [](QJsonObject& a) { a.insert("message", QJsonValue::Null); }, 2, 2, false},
        {"no message", [](QJsonObject& a) { a.remove("message"); }, 3, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->setPinAnswerOverride(c.edit);
        runTask(repo->pinMessage(room, c.seq));
        const Room stored = *alice.room(room);
        EXPECT_EQ(stored.pinnedSeq, c.pinned);
        if (c.withMessage) {
            ASSERT_TRUE(stored.pinnedMessageJson);
            const QJsonObject message = parseObject(*stored.pinnedMessageJson);
            EXPECT_EQ(message.value("seq"), c.seq);
            EXPECT_EQ(message.value("content").toObject(), textContent(QStringLiteral("m%1").arg(c.seq)));
        } else {
            // An answer without a message must clear the stored one. The "message null" case
            // follows one that stored a message, so merely leaving the old value would fail.
            EXPECT_EQ(stored.pinnedMessageJson, std::nullopt);
        }
    }
    server->setPinAnswerOverride({});

    // Sets a known pin from an unedited answer, so the refused request for the nonexistent message
    // 99 has something to leave intact.
    runTask(repo->pinMessage(room, 2));
    // Refused: the failure reaches the caller and the stored pin stays.
    EXPECT_THROW(runTask(repo->pinMessage(room, 99)), HttpError);
    EXPECT_EQ(alice.room(room)->pinnedSeq, 2);

    runTask(repo->unpinMessage(room));
    EXPECT_EQ(alice.room(room)->pinnedSeq, std::nullopt);
    EXPECT_EQ(alice.room(room)->pinnedMessageJson, std::nullopt);

    // Only the owner pins: bob's refusal changes nothing of his copy.
    RepoClient& bob = client("bob");
    server->addMember(room, bob.userId());
    // Pinned before bob's first sync, so his copy starts with pin 1 and a wrongly applied unpin or
    // pin would be visible.
    runTask(repo->pinMessage(room, 1));
    auto bobs = bob.build();
    ASSERT_TRUE(runTask(bobs->syncRooms()));
    ASSERT_EQ(bob.room(room)->pinnedSeq, 1);
    EXPECT_THROW(runTask(bobs->unpinMessage(room)), HttpError);
    EXPECT_THROW(runTask(bobs->pinMessage(room, 3)), HttpError);
    EXPECT_EQ(bob.room(room)->pinnedSeq, 1);
}

TEST_F(SendTest, ARowInFlightIsNotPushedAgainByAnOverlappingPass) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    goOnline(alice, room);

    // The pass reads the outbox after the send wrote its row, while the send is pushing it.
    auto sending = alice.repo->sendText(room, "once");
    auto flushing = alice.repo->flushPending();
    runTask(std::move(sending));
    runTask(std::move(flushing));
    EXPECT_EQ(server->roomPushCount("message:send"), 1);
    EXPECT_EQ(server->lastSeq(room), 1);
    EXPECT_TRUE(alice.outbox().isEmpty());
    // The claim on a row must be released after success as well, or the set would keep ids of
    // messages that are long gone.
    EXPECT_TRUE(alice.repo->_inFlightSends.isEmpty());
}

TEST_F(SendTest, APassThatMeetsARowInFlightTriesItAgainWhenThatAttemptFailed) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    // Connected, but the room's topic is not joined: the server refuses every push on it.
    connectWithoutSync(alice);
    // No sync runs in this setup, so the room's row is put in by hand. Without it the room's mode
    // would be unknown and the message would wait in the outbox without being pushed at all.
    storeRoomRow(alice, room);

    auto sending = alice.repo->sendText(room, "refused");
    auto flushing = alice.repo->flushPending();
    runTask(std::move(sending));
    runTask(std::move(flushing));
    // The pass waited for the send's attempt and, the row still being there, pushed it once more,
    // rather than skipping it until the next reconnect.
    EXPECT_EQ(server->roomPushCount("message:send"), 2);
    // Both attempts were refused, so the message stays queued. The pass makes one further attempt
    // and then ends instead of looping on the row.
    EXPECT_EQ(alice.outbox().size(), 1);
    EXPECT_TRUE(alice.repo->_inFlightSends.isEmpty());
}

TEST_F(SendTest, AMalformedRowDoesNotHoldBackTheRowsAfterIt) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    auto repo = alice.build();
    ASSERT_TRUE(runTask(repo->syncRooms()));

    // Older than anything sent now, so every pass meets them first.
    const QStringList malformed{
        "not json",
        "[1]",
        R"({"v":1,"alg":"plain"})",
        R"({"v":1,"alg":"plain","payload":"text"})",
        R"({"v":3,"alg":"plain","payload":{"type":"text","text":"x"}})",
    };
    QStringList kept;
    for (qsizetype i = 0; i < malformed.size(); ++i) {
        PendingMessagesCompanion row;
        row.clientMsgId = QStringLiteral("bad-%1").arg(i);
        row.roomId = room;
        row.contentJson = malformed[i];
        // The field is an optional inside an optional. This sets the outer one and leaves the
        // inner one empty, which states a null value; assigning std::nullopt would instead leave
        // the field unset.
        row.replyToSeq.emplace(std::nullopt);
        row.createdAt = 1;
        runTask(alice.db->addPending(row));
        kept.append(*row.clientMsgId);
    }
    runTask(repo->sendText(room, "after them"));
    runTask(repo->sendText(room, "and this"));

    runTask(repo->start());
    // The malformed rows never leave, so waiting for an empty outbox would time out. The arrival
    // of the two good messages is the signal instead.
    ASSERT_TRUE(waitUntil([&] { return server->lastSeq(room) == 2 && idle(alice); }));
    EXPECT_EQ(server->message(room, 1)->value("content").toObject(), textContent("after them"));
    EXPECT_EQ(server->message(room, 2)->value("content").toObject(), textContent("and this"));
    // The malformed rows stay for the user to discard; a retry passes over them without failing.
    EXPECT_EQ(outboxIds(alice), kept);
    EXPECT_NO_THROW(runTask(alice.repo->flushPending()));
    EXPECT_EQ(outboxIds(alice), kept);
    // Still two after the retry: the malformed rows are rejected before anything is pushed, and
    // the delivered ones are not repeated.
    EXPECT_EQ(server->roomPushCount("message:send"), 2);
}

TEST_F(SendTest, ADisposedRepositoryTakesNoNewMessage) {
    RepoClient& alice = client("alice");
    const QString room = createRoom(alice, "tea");
    auto repo = alice.build();
    ASSERT_TRUE(runTask(repo->syncRooms()));
    runTask(repo->dispose());

    // After disposal a send must fail loudly. Returning normally would tell the caller that the
    // message is queued although no row exists.
    EXPECT_THROW(runTask(repo->sendText(room, "lost?")), Error);
    EXPECT_THROW(runTask(repo->sendReaction(room, 1, true, "Unlike")), Error);
    EXPECT_THROW(runTask(repo->pinMessage(room, 1)), Error);
    // Flushing is different from sending: on a disposed repository it simply returns, because no
    // new message can be lost by it.
    runTask(repo->flushPending());
    // The refusal comes before the row is written. Otherwise a message reported as failed would
    // still be sent by the next repository that uses this database.
    EXPECT_TRUE(alice.outbox().isEmpty());
}

} // namespace
} // namespace zeltavo::test
