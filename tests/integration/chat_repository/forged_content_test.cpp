// What a member or the server forges in an "mls10" room, between real clients: content that did
// not come out of decryption, application messages that call themselves handshakes, and commit
// hints or stored rows that would move the epoch this device sends with its commits.

#include "e2e_story.h"

namespace zeltavo::test {
namespace {

// Compared with the stored text character by character, so key order counts and an extra field,
// such as a note of the sending device, fails the case.
const QString kUndecryptable = QStringLiteral(R"({"v":2,"alg":"mls10","payload":{"type":"undecryptable"}})");

class ForgedContentTest : public RepoFixture {
protected:
    // Polls the repository's count of running activities for up to 30 seconds. A false result
    // means work is still going on, and checks that something did not happen would then come too
    // early.
    bool settled(RepoClient& c) {
        return eventually([&] { return c.repo->_activities == 0; });
    }
};

// Each forged content reaches Alice by both ways in, a catch-up page and a single event. Her
// repository is built but not started, so the test decides when each way runs.
TEST_F(ForgedContentTest, ContentThatDidNotComeOutOfDecryptionIsStoredAsUndecryptable) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = storedMlsRoom(*server, bob, alice);
    alice.build();
    // A real message first: it shows that decryption works in this group, and its preview is the
    // value a forged message must not replace.
    server->sendEvent(roomId, bob.userId(), mlsContent(bob, roomId, textPayload("before")));
    ASSERT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
    ASSERT_EQ(alice.room(roomId)->lastMessagePreview, "before");

    const QJsonObject systemLine = plainEnvelope(
        QJsonObject{{"type", "system"}, {"event", "member_joined"}, {"actor", "Carol"}, {"text", "Carol"}});
    const struct {
        const char* name;
        QJsonObject content;
        bool asItCame;
    } cases[] = {
        {"a plain text in the member's name", plainText("injected"), false},
        {"a v2 envelope whose payload is plaintext",
         QJsonObject{{"v", 2},
                     {"payload", QJsonObject{{"type", "text"}, {"text", "never encrypted"}, {"ct", 0}}}},
         false},
        {"a payload that is not an object", QJsonObject{{"v", 2}, {"alg", "mls10"}, {"payload", "oops"}},
         false},
        {"content without a version", QJsonObject{{"payload", textPayload("bare")}}, false},
        {"a plain handshake removing this device",
         plainEnvelope(QJsonObject{{"type", "mls_handshake"},
                                   {"removed", QJsonArray{QJsonObject{{"device_id", alice.deviceId()}}}}}),
         false},
        {"a plain text whose sender device is pinned",
         plainEnvelope(
             QJsonObject{{"type", "text"}, {"text", "claimed"}, {"_sender_device", bob.deviceId()}}),
         false},
        // The server's own notice: a system line stays as it came.
        {"a system line", systemLine, true},
    };
    // The cases share one room and one group, so damage done by one would carry over to those
    // after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString asItCame = jsonText(c.content);
        // Once in a catch-up page, once as an event.
        const qint64 paged = server->sendEvent(roomId, bob.userId(), c.content);
        ASSERT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, std::nullopt)));
        // Sent after the catch-up has returned. Sent before it, this copy could be stored from the
        // page too, and the event path would go untested.
        const qint64 pushed = server->sendEvent(roomId, bob.userId(), c.content);
        deliverEvent(*server, alice, roomId, pushed);
        for (const qint64 seq : {paged, pushed}) {
            const std::optional<Message> stored = messageAt(alice, roomId, seq);
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->senderId, bob.userId());
            if (c.asItCame) {
                // Compared as parsed objects, since storing may reorder the keys.
                EXPECT_EQ(parseObject(*stored->contentJson), c.content);
            } else {
                EXPECT_EQ(*stored->contentJson, kUndecryptable);
            }
        }
        if (!c.asItCame) {
            EXPECT_EQ(alice.room(roomId)->lastMessagePreview, "before") << "no card from forged content";
        }
    }
    // Checked after all cases: obeying the plain handshake that lists Alice's device as removed
    // would have dropped her group.
    EXPECT_TRUE(runTask(alice.mls->isEncrypted(roomId)));
}

// A member's encrypted payload that calls itself a handshake is an application message: it
// releases no outbox, marks no pin and removes no device.
TEST_F(ForgedContentTest, AnApplicationMessageIsNeverObeyedAsAHandshake) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = createMlsRoom(*server, bob, {&alice});
    alice.start();
    // Both conditions must hold in the same poll, as the channel may be joined while the first
    // sync is still at work.
    ASSERT_TRUE(eventually([&] { return onChannel(alice, roomId) && alice.repo->_activities == 0; }));
    // Bob's laptop enters with a key other than its pin: the room is held.
    RepoClient laptop(server->addDevice(bob.userId()));
    // The pin is set before the laptop joins, so the key it brings with the add differs from the
    // one on record and its leaf counts as unverified.
    runTask(alice.repo->_pinObserved(bob.userId(), laptop.deviceId(), "b3RoZXI="));
    relayAddByHand(*server, bob, laptop, roomId);
    // The hold must be in place before the send below, or the text would go out instead of waiting
    // in the outbox.
    ASSERT_TRUE(eventually([&] { return runTask(alice.db->hasUnverifiedLeaves(roomId)); }));
    runTask(alice.repo->sendText(roomId, "held"));
    ASSERT_EQ(alice.outbox().size(), 1);
    // A pin without a mismatch. The forged payload names the same device with another key, so
    // obeying it would mark this pin.
    runTask(alice.repo->_pinObserved(bob.userId(), "clean", "a2V5"));

    // Each claim has its own check below: the added key would mark the clean pin, removing the
    // laptop would release the held text, and removing Alice's device would drop her group.
    const QJsonObject forged{{"type", "mls_handshake"},
                             {"added", QJsonArray{QJsonObject{{"device_id", "clean"}, {"key", "b3RoZXI="}}}},
                             {"removed", QJsonArray{QJsonObject{{"device_id", laptop.deviceId()}},
                                                    QJsonObject{{"device_id", alice.deviceId()}}}}};
    const qint64 seq = server->sendEvent(roomId, bob.userId(), mlsContent(bob, roomId, forged, "none"));
    ASSERT_TRUE(eventually([&] { return messageAt(alice, roomId, seq).has_value(); }));
    // The stored row alone is not enough: a release of the outbox could still follow it, so the
    // checks wait until the repository is idle.
    EXPECT_TRUE(settled(alice));

    // Bob's payload carries no such field. Its presence shows that the message was really
    // decrypted and was not refused before its type mattered.
    EXPECT_EQ(parseObject(*messageAt(alice, roomId, seq)->contentJson).value("payload")["_sender_device"],
              bob.deviceId());
    EXPECT_TRUE(runTask(alice.mls->isEncrypted(roomId))) << "the group was dropped";
    EXPECT_EQ(unverifiedOf(alice, roomId), QStringList{laptop.deviceId()}) << "the room was released";
    EXPECT_EQ(alice.outbox().size(), 1);
    // The outbox size alone can't tell a held text from one that was pushed and refused, as both
    // stay queued.
    EXPECT_EQ(server->roomPushCount("message:send"), 0);
    const std::optional<KeyPin> clean = runTask(alice.db->getKeyPin("clean"));
    ASSERT_TRUE(clean);
    EXPECT_FALSE(clean->mismatchedAt) << "a clean pin was marked mismatched";
}

// The epoch sent with this device's commits comes only from commits the library processed or
// this device merged: whatever else came, a removal right after it is accepted.
TEST_F(ForgedContentTest, OnlyRealCommitsMoveTheEpochOfThisDevicesCommits) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = storedMlsRoom(*server, bob, alice);
    alice.build();
    enum class Way { event, storedEarlier };
    const struct {
        const char* name;
        Way way;
        // A function, not a value: Bob must encrypt in the epoch the group has when the case runs,
        // and each round's add and removal move that epoch on.
        std::function<QJsonObject()> content;
    } cases[] = {
        {"an application message with the commit hint", Way::event,
         [&] { return mlsContent(bob, roomId, textPayload("not a commit"), "none"); }},
        {"an application message calling itself a handshake", Way::event,
         [&] {
             return mlsContent(bob, roomId, QJsonObject{{"type", "mls_handshake"}}, "none");
         }},
        {"a plain handshake", Way::event,
         [] {
             return QJsonObject{{"v", 1},
                                {"alg", "plain"},
                                {"hint", "none"},
                                {"payload", QJsonObject{{"type", "mls_handshake"}}}};
         }},
        {"a malformed envelope calling itself a handshake", Way::event,
         [] {
             return QJsonObject{{"v", 2},
                                {"alg", "mls10"},
                                {"hint", "none"},
                                {"payload", QJsonObject{{"type", "mls_handshake"}, {"ct", 0}}}};
         }},
        // Rows an earlier version stored as they came.
        {"a stored plain handshake", Way::storedEarlier,
         [] {
             // Without a hint, the payload type is all that could pass this row off as a
             // handshake.
             return QJsonObject{
                 {"v", 1}, {"alg", "plain"}, {"payload", QJsonObject{{"type", "mls_handshake"}}}};
         }},
        {"a stored malformed envelope", Way::storedEarlier,
         [] {
             return QJsonObject{{"v", 2},
                                {"alg", "mls10"},
                                {"hint", "none"},
                                {"payload", QJsonObject{{"type", "mls_handshake"}, {"ct", 0}}}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device each round, so the add and the removal never meet a leaf or pin from an
        // earlier case.
        RepoClient extra("extra");
        server->addMember(roomId, extra.userId());
        // Cleanly pinned: no resolver runs beside the case.
        runTask(alice.repo->_pinObserved(extra.userId(), extra.deviceId(),
                                         *runTask(extra.mls->signingPublicKeyB64())));
        const qint64 added = relayAddByHand(*server, bob, extra, roomId);
        deliverEvent(*server, alice, roomId, added);
        // The starting point: Alice has processed Bob's real commit, and its seq is the one her
        // next commit must carry.
        ASSERT_EQ(alice.repo->_lastHandshakeSeq.value(roomId), added);

        if (c.way == Way::event) {
            const qint64 seq = server->sendEvent(roomId, bob.userId(), c.content());
            deliverEvent(*server, alice, roomId, seq);
            // Without a stored row, the unchanged seq below would prove nothing about this
            // content.
            ASSERT_TRUE(messageAt(alice, roomId, seq).has_value());
        } else {
            MessagesCompanion row;
            row.roomId = roomId;
            // Far above the server's own numbers: if its last seq is 12, the row sits at 1012.
            // Taking the epoch from the highest stored handshake would then give a number the
            // server does not know.
            row.seq = server->lastSeq(roomId) + 1000;
            row.serverId = QStringLiteral("earlier");
            row.senderId = bob.userId();
            row.clientMsgId = QStringLiteral("earlier");
            row.contentJson = jsonText(c.content());
            row.deleted = false;
            row.insertedAt = QDateTime::currentSecsSinceEpoch();
            runTask(alice.db->upsertMessage(row));
        }
        EXPECT_EQ(alice.repo->_lastHandshakeSeq.value(roomId), added);
        // This matters most for the stored rows: they are written past the repository, so the
        // value checked above could stay right while the removal read a wrong one from the
        // database.
        EXPECT_TRUE(runTask(alice.repo->_relayStagedRemove(roomId, extra.deviceId()))) << "refused as stale";
        EXPECT_FALSE(groupHolds(alice, roomId, extra.deviceId()));
        ASSERT_TRUE(settled(alice));
        // Bob follows, for the next case's commit.
        const qint64 removal = server->lastHandshakeSeq(roomId);
        // Called for its effect on Bob's group, which takes in Alice's removal commit. Otherwise
        // his next add would be built on an epoch the others have left.
        runTask(bob.mls->decryptContent(roomId, removal,
                                        server->message(roomId, removal)->value("content").toObject()));
        if (c.way == Way::storedEarlier)
            runTask(alice.db->runRaw<bool>(0, [roomId](SqliteConnection& db) {
                // The row's high seq would otherwise remain in the room and blur which stored row
                // the next case tests.
                db.run(R"(DELETE FROM "messages" WHERE "server_id" = 'earlier')");
                return true;
            }));
    }
}

} // namespace
} // namespace zeltavo::test
