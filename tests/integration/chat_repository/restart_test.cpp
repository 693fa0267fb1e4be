// A device that dies between its work's steps, restarted on the same files: what it decrypted
// but had not stored is decrypted again, a removal the server took is finished, a staged record
// whose commit the group already holds is settled.

#include "e2e_story.h"

#include "core/api/http_client.h"
#include "platform/error.h"

#include <QDirIterator>
#include <QFile>

namespace zeltavo::test {
namespace {

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// While it lives, the device's group state cannot be written: each of its two slot files is set
// aside and a directory stands in its place, as a full disk or a death before the write would
// leave it. The group must be loaded beforehand (the files are read once per session).
class UnwritableGroupState {
public:
    explicit UnwritableGroupState(RepoClient& c) {
        QDirIterator it(c.root->path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QLatin1String(".0.zvg")))
                _slots << path << path.chopped(6) + QStringLiteral(".1.zvg");
        }
        EXPECT_EQ(_slots.size(), 2) << "one group";
        for (const QString& slot : std::as_const(_slots)) {
            if (QFile::exists(slot)) {
                EXPECT_TRUE(QFile::rename(slot, slot + QStringLiteral(".aside")));
            }
            EXPECT_TRUE(QDir().mkdir(slot));
        }
    }
    ~UnwritableGroupState() {
        for (const QString& slot : std::as_const(_slots)) {
            QDir().rmdir(slot);
            QFile::rename(slot + QStringLiteral(".aside"), slot);
        }
    }
    UnwritableGroupState(const UnwritableGroupState&) = delete;
    UnwritableGroupState& operator=(const UnwritableGroupState&) = delete;

private:
    QStringList _slots;
};

class RestartTest : public RepoFixture {
protected:
    static std::optional<StagedOp> stagedOf(RepoClient& c, const QString& roomId) {
        return runTask(c.db->getStagedOp(roomId));
    }
    // Alice's secret room with Bob and Carol in its group; `remover` started and storing Bob's
    // member row.
    QString roomToRemoveBobFrom(RepoClient& alice, RepoClient& bob, RepoClient& carol, RepoClient& remover) {
        const QString roomId = createMlsRoom(*server, alice, {&bob, &carol});
        registerSigningKey(bob);
        remover.start();
        EXPECT_TRUE(eventually([&] { return memberRow(remover, roomId, bob.userId()).has_value(); }));
        return roomId;
    }
    static QString typeAt(RepoClient& c, const QString& roomId, qint64 seq) {
        const std::optional<Message> m = messageAt(c, roomId, seq);
        return m && m->contentJson ? payloadOf(*m).value("type").toString() : QString();
    }
};

TEST_F(RestartTest, WhatWasDecryptedButNotStoredBeforeTheDeviceDiedIsDecryptedAgain) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = createMlsRoom(*server, alice, {&bob});
    registerSigningKey(alice);
    registerSigningKey(carol);
    // Texts, a commit adding Carol, and texts of the epoch it starts.
    QList<qint64> texts;
    for (int i = 0; i < 3; ++i)
        texts.append(server->sendEvent(roomId, alice.userId(),
                                       mlsContent(alice, roomId, {{"type", "text"}, {"text", "before"}})));
    server->addMember(roomId, carol.userId());
    const qint64 commit = relayAddByHand(*server, alice, carol, roomId);
    for (int i = 0; i < 2; ++i)
        texts.append(server->sendEvent(roomId, alice.userId(),
                                       mlsContent(alice, roomId, {{"type", "text"}, {"text", "after"}})));

    // Bob's device decrypts every message, as a catch-up page or the live path does before its
    // rows are written, and dies there.
    storeRoomRow(bob, roomId, "mls10");
    bob.build();
    for (const QJsonObject& message : server->storedMessages(roomId))
        ASSERT_TRUE(runTask(bob.repo->_storableJson(message, *bob.room(roomId))).has_value());
    ASSERT_TRUE(bob.messages(roomId).isEmpty());

    bob.restartSession();
    ASSERT_TRUE(eventually([&] { return allHave({&bob}, roomId, texts.last()); }));
    for (const qint64 seq : texts)
        EXPECT_EQ(typeAt(bob, roomId, seq), "text") << seq;
    EXPECT_EQ(typeAt(bob, roomId, commit), "mls_handshake");
    EXPECT_EQ(groupOf(bob, roomId), sorted({alice.deviceId(), bob.deviceId(), carol.deviceId()}));

    // Stored now, so the keys count as used: a restart neither reads them again nor loses them.
    bob.restartSession();
    ASSERT_TRUE(eventually([&] { return onChannel(bob, roomId); }));
    const qint64 fromBob =
        server->sendEvent(roomId, bob.userId(), mlsContent(bob, roomId, {{"type", "text"}, {"text", "hi"}}));
    const std::optional<QJsonObject> atServer = server->message(roomId, fromBob);
    ASSERT_TRUE(atServer);
    const OrderedJsonObject atCarol =
        runTask(carol.mls->decryptContent(roomId, fromBob, atServer->value("content").toObject()));
    EXPECT_EQ(textOf(QString::fromUtf8(atCarol.toJson())), "hi");
    const qint64 fromAlice = server->sendEvent(
        roomId, alice.userId(), mlsContent(alice, roomId, {{"type", "text"}, {"text", "still here"}}));
    ASSERT_TRUE(eventually([&] { return allHave({&bob}, roomId, fromAlice); }));
    EXPECT_EQ(typeAt(bob, roomId, fromAlice), "text");
    EXPECT_EQ(bob.messages(roomId).size(), server->storedMessages(roomId).size());
}

// The rows are durable before the group state their commits made: a device that dies in between
// (or cannot write that state) stores a commit but keeps the old epoch. The next catch-up applies
// such commits again, so the device reads the epochs that follow; on a catch-up page and on the
// live path alike.
TEST_F(RestartTest, ACommitStoredBeforeTheGroupStateWasWrittenIsAppliedAgain) {
    struct Case {
        const char* name;
        bool live; // delivered as the room topic does, else one catch-up page
    };
    for (const Case& c : {Case{"catch-up", false}, Case{"live", true}}) {
        RepoClient& alice = client("alice");
        RepoClient& bob = client("bob");
        RepoClient& carol = client("carol");
        const QString roomId = createMlsRoom(*server, alice, {&bob});
        registerSigningKey(alice);
        registerSigningKey(carol);
        const qint64 before =
            server->sendEvent(roomId, alice.userId(), mlsContent(alice, roomId, textPayload("before")));
        server->addMember(roomId, carol.userId());
        const qint64 commit = relayAddByHand(*server, alice, carol, roomId);
        const qint64 after =
            server->sendEvent(roomId, alice.userId(), mlsContent(alice, roomId, textPayload("after")));

        storeRoomRow(bob, roomId, "mls10");
        bob.build();
        ASSERT_EQ(groupOf(bob, roomId), sorted({alice.deviceId(), bob.deviceId()})) << c.name;
        {
            const UnwritableGroupState unwritable(bob);
            if (c.live) {
                deliverEvent(*server, bob, roomId, before);
                EXPECT_THROW(deliverEvent(*server, bob, roomId, commit), std::exception) << c.name;
            } else {
                EXPECT_FALSE(runTask(bob.repo->_catchUpRoom(roomId, std::nullopt))) << c.name;
                ASSERT_EQ(typeAt(bob, roomId, after), "text") << c.name;
            }
        }
        ASSERT_EQ(typeAt(bob, roomId, before), "text") << c.name;
        ASSERT_EQ(typeAt(bob, roomId, commit), "mls_handshake") << c.name;

        bob.restartSession();
        ASSERT_TRUE(eventually([&] { return onChannel(bob, roomId); })) << c.name;
        const qint64 next =
            server->sendEvent(roomId, alice.userId(), mlsContent(alice, roomId, textPayload("next")));
        ASSERT_TRUE(eventually([&] { return allHave({&bob}, roomId, next); })) << c.name;
        EXPECT_EQ(typeAt(bob, roomId, after), "text") << c.name;
        EXPECT_EQ(typeAt(bob, roomId, next), "text") << c.name;
        EXPECT_EQ(groupOf(bob, roomId), sorted({alice.deviceId(), bob.deviceId(), carol.deviceId()}))
            << c.name;
        EXPECT_FALSE(bob.room(roomId)->unsettledCommitSeq) << c.name;
        // Each stored once, and a restart after it applies nothing twice.
        EXPECT_EQ(bob.messages(roomId).size(), server->storedMessages(roomId).size()) << c.name;
        bob.restartSession();
        const qint64 last =
            server->sendEvent(roomId, alice.userId(), mlsContent(alice, roomId, textPayload("last")));
        ASSERT_TRUE(eventually([&] { return allHave({&bob}, roomId, last); })) << c.name;
        EXPECT_EQ(typeAt(bob, roomId, last), "text") << c.name;
    }
}

TEST_F(RestartTest, ARemovalTheServerTookIsFinishedByTheNextStart) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = roomToRemoveBobFrom(alice, bob, carol, alice);

    // The device died after the server removed Bob and before any commit: what removeMember
    // leaves then is its record and the server's removal.
    StagedOpsCompanion staged;
    staged.roomId = roomId;
    staged.requestId = std::optional<QString>(QStringLiteral("remove:") + bob.userId());
    staged.createdAt = 1;
    runTask(alice.db->putStagedOp(staged));
    runTask(alice.api.removeMember(roomId, bob.userId()));
    ASSERT_FALSE(server->isMember(roomId, bob.userId()));
    ASSERT_TRUE(groupHolds(alice, roomId, bob.deviceId()));

    alice.restartSession();
    EXPECT_TRUE(eventually([&] { return !groupHolds(alice, roomId, bob.deviceId()); }));
    EXPECT_TRUE(eventually([&] { return !stagedOf(alice, roomId).has_value(); }));
    EXPECT_EQ(groupOf(alice, roomId), sorted({alice.deviceId(), carol.deviceId()}));
    const std::optional<QJsonObject> removal = server->message(roomId, server->lastHandshakeSeq(roomId));
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->value("sender_id"), alice.userId());
}

TEST_F(RestartTest, ARemovalTheServerRefusedLeavesNoRecordAndAMemberAgainDropsIt) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = createMlsRoom(*server, alice, {&bob});
    registerSigningKey(bob);
    alice.start();
    ASSERT_TRUE(eventually([&] { return memberRow(alice, roomId, bob.userId()).has_value(); }));

    // The server cannot be reached: nothing was removed, nothing is left to finish.
    server->stop();
    EXPECT_THROW(runTask(alice.repo->removeMember(roomId, bob.userId())), std::exception);
    EXPECT_FALSE(stagedOf(alice, roomId));
    ASSERT_TRUE(server->restart());

    // A record left by a removal that never reached the server: Bob is still a member there, so
    // the next start drops it and leaves his device in the group.
    StagedOpsCompanion staged;
    staged.roomId = roomId;
    staged.requestId = std::optional<QString>(QStringLiteral("remove:") + bob.userId());
    staged.createdAt = 1;
    runTask(alice.db->putStagedOp(staged));
    alice.restartSession();
    EXPECT_TRUE(eventually([&] { return !stagedOf(alice, roomId).has_value(); }));
    EXPECT_TRUE(server->isMember(roomId, bob.userId()));
    EXPECT_TRUE(groupHolds(alice, roomId, bob.deviceId()));
}

TEST_F(RestartTest, ARemovalWhoseAnswerWasLostKeepsItsRecordAndTheNextStartSettlesIt) {
    struct Case {
        const char* name;
        bool serverTookIt; // the outage came after the server removed Bob, or before
    };
    for (const Case c :
         {Case{"removed, then the answer was lost", true}, Case{"lost before the server acted", false}}) {
        SCOPED_TRACE(c.name);
        RepoClient& alice = client("alice");
        RepoClient& bob = client("bob");
        RepoClient& carol = client("carol");
        const QString roomId = roomToRemoveBobFrom(alice, bob, carol, alice);

        server->stopAtNextMemberRemoval(c.serverTookIt);
        EXPECT_THROW(runTask(alice.repo->removeMember(roomId, bob.userId())), std::exception);
        ASSERT_EQ(server->isMember(roomId, bob.userId()), !c.serverTookIt);
        // No answer: whether the server took it is open, so the record stays for the next start.
        EXPECT_TRUE(stagedOf(alice, roomId).has_value());
        EXPECT_TRUE(groupHolds(alice, roomId, bob.deviceId()));

        ASSERT_TRUE(server->restart());
        alice.restartSession();
        EXPECT_TRUE(eventually([&] { return !stagedOf(alice, roomId).has_value(); }));
        if (c.serverTookIt) {
            EXPECT_TRUE(eventually([&] { return !groupHolds(alice, roomId, bob.deviceId()); }));
            EXPECT_EQ(groupOf(alice, roomId), sorted({alice.deviceId(), carol.deviceId()}));
        } else {
            EXPECT_TRUE(server->isMember(roomId, bob.userId()));
            EXPECT_TRUE(groupHolds(alice, roomId, bob.deviceId()));
        }
        runTask(alice.repo->dispose());
    }
}

TEST_F(RestartTest, ARemovalTheServerDeclinedLeavesNoRecord) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = roomToRemoveBobFrom(alice, bob, carol, carol);

    // Carol is no owner: a definite no, so nothing is left to finish.
    try {
        runTask(carol.repo->removeMember(roomId, bob.userId()));
        ADD_FAILURE() << "the removal was not refused";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status(), 403);
    }
    EXPECT_FALSE(stagedOf(carol, roomId));
    EXPECT_TRUE(server->isMember(roomId, bob.userId()));
    EXPECT_TRUE(groupHolds(carol, roomId, bob.deviceId()));
}

TEST_F(RestartTest, AStagedRecordWhoseCommitTheGroupAlreadyHoldsIsSettled) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = createMlsRoom(*server, alice, {&bob, &carol});
    alice.start();
    ASSERT_TRUE(eventually([&] { return onChannel(alice, roomId); }));
    ASSERT_TRUE(runTask(alice.repo->_relayStagedRemove(roomId, carol.deviceId())));

    // Merged, then the device died before the record went.
    const qint64 seq = server->lastHandshakeSeq(roomId);
    StagedOpsCompanion staged;
    staged.roomId = roomId;
    staged.clientMsgId =
        std::optional<QString>(server->message(roomId, seq)->value("client_msg_id").toString());
    staged.createdAt = 1;
    runTask(alice.db->putStagedOp(staged));

    alice.restartSession();
    EXPECT_TRUE(eventually([&] { return !stagedOf(alice, roomId).has_value(); }));
    EXPECT_EQ(groupOf(alice, roomId), sorted({alice.deviceId(), bob.deviceId()}));
    // Commits go on: the next removal is made and accepted.
    EXPECT_TRUE(runTask(alice.repo->_relayStagedRemove(roomId, bob.deviceId())));
    EXPECT_EQ(groupOf(alice, roomId), QStringList{alice.deviceId()});
}

} // namespace
} // namespace zeltavo::test
