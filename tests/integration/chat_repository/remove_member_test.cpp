// Removing a member between real clients: the server removal, the removed user's devices
// relayed out of the group so that they read nothing sent afterwards, a refused relay reported
// as a failure, and the epoch of the relay after a restart.

#include "e2e_story.h"

#include "platform/error.h"

namespace zeltavo::test {
namespace {

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

class RemoveMemberTest : public RepoFixture {
protected:
    // Sends a text as `c` and waits until the server stored it; its seq.
    qint64 sendAndWait(RepoClient& c, const QString& roomId, const QString& text) {
        const qint64 before = server->lastSeq(roomId);
        runTask(c.repo->sendText(roomId, text));
        EXPECT_TRUE(eventually([&] { return server->lastSeq(roomId) > before && c.outbox().isEmpty(); }));
        return server->lastSeq(roomId);
    }
    static QString textAt(RepoClient& c, const QString& roomId, qint64 seq) {
        const std::optional<Message> m = messageAt(c, roomId, seq);
        return m && m->contentJson ? textOf(*m->contentJson) : QString();
    }
};

TEST_F(RemoveMemberTest, TheRemovedUsersDevicesLeaveTheGroupAndReadNothingSentAfterwards) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    QString roomId;
    meetInRoom(alice, {&bob, &carol}, "mls10", &roomId);
    // Bob's second device: in the group and in the key directory, without a repository, so
    // that it keeps its group state whatever the server says.
    RepoClient laptop(server->addDevice(bob.userId()));
    registerSigningKey(laptop);
    const qint64 laptopAdded = relayAddByHand(*server, alice, laptop, roomId);
    ASSERT_TRUE(eventually([&] { return bob.repo->_signingKeyRegistered; }));
    ASSERT_TRUE(eventually([&] { return allHave({&bob, &carol}, roomId, laptopAdded); }));

    runTask(alice.repo->removeMember(roomId, bob.userId()));
    EXPECT_FALSE(server->isMember(roomId, bob.userId()));
    EXPECT_FALSE(memberRow(alice, roomId, bob.userId()));
    EXPECT_EQ(groupOf(alice, roomId), sorted({alice.deviceId(), carol.deviceId()}));
    EXPECT_FALSE(runTask(alice.db->getStagedOp(roomId)));

    // Bob's phone seals the room and drops its group.
    EXPECT_TRUE(eventually([&] { return bob.room(roomId) && bob.room(roomId)->membershipEnded; }));
    EXPECT_TRUE(eventually([&] { return !runTask(bob.mls->isEncrypted(roomId)); }));

    const qint64 secret = sendAndWait(alice, roomId, "after bob left");
    EXPECT_TRUE(eventually([&] { return textAt(carol, roomId, secret) == "after bob left"; }));
    // The laptop takes every message after its entry, as a device that ignores the removal
    // would: it follows the commits, then cannot read what came after them.
    QStringList seen;
    for (qint64 seq = laptopAdded + 1; seq <= secret; ++seq) {
        const QJsonObject message = *server->message(roomId, seq);
        const OrderedJsonObject stored =
            runTask(laptop.mls->decryptContent(roomId, seq, message.value("content").toObject()));
        seen.append(parseObject(QString::fromUtf8(stored.toJson()))
                        .value("payload")
                        .toObject()
                        .value("type")
                        .toString());
    }
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), "undecryptable") << seen.join(",").toStdString();
    EXPECT_FALSE(seen.contains("text"));
}

TEST_F(RemoveMemberTest, ARefusedRelayFailsTheRemovalAfterTheServerRemovedTheMember) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = createMlsRoom(*server, alice, {&bob});
    registerSigningKey(bob);
    alice.start();
    ASSERT_TRUE(eventually([&] { return memberRow(alice, roomId, bob.userId()).has_value(); }));
    server->faultCommitRelays(roomId, TestServer::CommitFault::stale, 2);

    EXPECT_THROW(runTask(alice.repo->removeMember(roomId, bob.userId())), Error);
    // Removed where the server decides, but still in this device's group.
    EXPECT_FALSE(server->isMember(roomId, bob.userId()));
    EXPECT_FALSE(memberRow(alice, roomId, bob.userId()));
    EXPECT_TRUE(groupOf(alice, roomId).contains(bob.deviceId()));
}

TEST_F(RemoveMemberTest, TheRelayAfterARestartCarriesTheRoomsLastHandshake) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    QString roomId;
    meetInRoom(alice, {&bob, &carol}, "mls10", &roomId);
    ASSERT_GT(server->lastHandshakeSeq(roomId), 0);
    sendAndWait(alice, roomId, "before the restart");

    alice.restartSession();
    ASSERT_TRUE(eventually([&] { return onChannel(alice, roomId); }));
    sendAndWait(alice, roomId, "after the restart");
    ASSERT_TRUE(eventually([&] { return carol.repo->_signingKeyRegistered; }));

    const qint64 epoch = server->lastHandshakeSeq(roomId);
    EXPECT_NO_THROW(runTask(alice.repo->removeMember(roomId, carol.userId())));
    EXPECT_GT(server->lastHandshakeSeq(roomId), epoch);
    EXPECT_EQ(server->message(roomId, server->lastHandshakeSeq(roomId))->value("sender_id"), alice.userId());
    EXPECT_EQ(groupOf(alice, roomId), sorted({alice.deviceId(), bob.deviceId()}));
}

TEST_F(RemoveMemberTest, WithoutAGroupOfThisDeviceNoCommitIsMade) {
    // A plain room, and an "mls10" room whose group this device never set up.
    for (const std::optional<QString>& mode : {std::optional<QString>(), std::optional<QString>("mls10")}) {
        const std::string name = mode.value_or("plain").toStdString();
        RepoClient& alice = client("alice");
        RepoClient& bob = client("bob");
        const QString roomId = runTask(alice.api.createRoom("Room", mode)).value("id").toString();
        server->addMember(roomId, bob.userId());
        registerSigningKey(bob);
        alice.start();
        ASSERT_TRUE(eventually([&] { return memberRow(alice, roomId, bob.userId()).has_value(); })) << name;
        const qint64 before = server->lastSeq(roomId);

        EXPECT_NO_THROW(runTask(alice.repo->removeMember(roomId, bob.userId()))) << name;
        EXPECT_FALSE(server->isMember(roomId, bob.userId())) << name;
        EXPECT_EQ(server->lastSeq(roomId), before) << name;
        EXPECT_FALSE(memberRow(alice, roomId, bob.userId())) << name;
    }
}

} // namespace
} // namespace zeltavo::test
