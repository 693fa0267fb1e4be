// Staged commits between real clients: a relayed removal with the server's answers (accepted,
// stale, lost, failed, unreachable), the lookup that settles an unknown outcome by its client
// message id, and one staged commit per room at a time.

#include "e2e_story.h"

#include "core/mls/mls_errors.h"

namespace zeltavo::test {
namespace {

using Fault = TestServer::CommitFault;
using Signal = ChatRepository::Signal;

// Takes its list by value and returns it ordered, so an expected device list can be written in any
// order; comparing two QStringLists is sensitive to order.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// The co_return is never reached, but it makes this a coroutine: the exception is then kept in the
// task and comes out where the task is awaited, not where failingOpen() is called.
QCoro::Task<std::shared_ptr<MlsClient>> failingOpen() {
    throw MlsNativeError(QStringLiteral("no library"));
    co_return std::shared_ptr<MlsClient>();
}

// The gate is taken by value, so the coroutine's own frame keeps the signal alive for as long as
// it is held there.
QCoro::Task<> waitFor(std::shared_ptr<Signal> gate) {
    auto waiting = Signal::wait(gate);
    co_await std::move(waiting);
}

// A queued work that creates a pending commit removing `deviceId` and records it as staged
// under `clientMsgId`, as a commit whose answer is still unknown leaves it.
QCoro::Task<> stageRemoval(std::shared_ptr<Signal> gate, std::shared_ptr<MlsService> mls,
                           std::shared_ptr<AppDatabase> db, QString roomId, QString deviceId,
                           std::optional<QString> clientMsgId) {
    // Without a gate the work runs straight through. With one, nothing is created or recorded
    // until the gate completes, so a test can queue other work while the room still has no staged
    // commit.
    if (gate) {
        auto waiting = Signal::wait(gate);
        co_await std::move(waiting);
    }
    // The commit that removeMember() returns is discarded, so the server never gets it and a
    // lookup by its client message id finds nothing. The group keeps it as pending all the same.
    auto removing = mls->removeMember(roomId, deviceId);
    co_await std::move(removing);
    StagedOpsCompanion staged;
    staged.roomId = roomId;
    staged.clientMsgId = clientMsgId; // none is stored as none
    staged.createdAt = 1;
    auto putting = db->putStagedOp(staged);
    co_await std::move(putting);
}

// A queued commit whose answer is still on its way: staged, then held at `gate`, then sent;
// the answer is dropped.
QCoro::Task<> commitInFlight(std::shared_ptr<Signal> gate, std::shared_ptr<MlsService> mls,
                             std::shared_ptr<AppDatabase> db, ApiClient api, QString roomId, QString deviceId,
                             QString clientMsgId) {
    auto removing = mls->removeMember(roomId, deviceId);
    // Unlike stageRemoval(), this keeps the commit, because it is sent once the gate opens. It is
    // dereferenced there unchecked, so `deviceId` must be one whose removal yields a commit.
    const std::optional<OrderedJsonObject> commit = co_await std::move(removing);
    StagedOpsCompanion staged;
    staged.roomId = roomId;
    staged.clientMsgId = clientMsgId;
    staged.createdAt = 1;
    auto putting = db->putStagedOp(staged);
    co_await std::move(putting);
    auto waiting = Signal::wait(gate);
    co_await std::move(waiting);
    // The last argument is the handshake seq the commit builds on; 0 fits a room in which no
    // handshake has been relayed yet. Nothing here merges the commit or removes its record, which
    // is left to a lookup.
    auto relaying = api.relayCommit(roomId, clientMsgId, *commit, 0);
    co_await std::move(relaying);
}

// The static helpers run their task to its end before they return. A test that needs two works to
// overlap therefore calls the repository directly, keeps the tasks and orders them with a gate.
class StagedTest : public RepoFixture {
protected:
    // Alice's "mls10" room with bob and carol in her group; her repository built without a
    // realtime connection, so that only its own catch-ups fetch messages.
    QString room(RepoClient& alice, RepoClient& bob, RepoClient& carol) {
        const QString roomId = createMlsRoom(*server, alice, {&bob});
        storeRoomRow(alice, roomId, "mls10");
        alice.build();
        // Carol enters by a commit, so that everyone's group agrees.
        server->addMember(roomId, carol.userId());
        relayAddByHand(*server, alice, carol, roomId);
        // Brings carol's add into alice's stored messages. Her later commits name the last
        // handshake she knows, so without this step the first relay of a test would start from an
        // outdated one.
        runTask(alice.repo->_catchUpRoom(roomId, std::nullopt));
        return roomId;
    }
    static std::optional<StagedOp> stagedOf(RepoClient& c, const QString& roomId) {
        return runTask(c.db->getStagedOp(roomId));
    }
    // Whether the group holds a pending commit: the engine refuses a new one while it does.
    static bool pendingCommit(RepoClient& c, const QString& roomId, const QString& anyDevice) {
        // The probe creates a commit itself and takes any exception as the sign of an older one.
        // `anyDevice` should still be in the group, so that a refusal can be put down to the
        // pending commit: tests pass carol where bob may already be gone.
        try {
            runTask(c.mls->removeMember(roomId, anyDevice));
        } catch (const std::exception&) {
            return true;
        }
        // The probe succeeded, so the pending commit is now its own and has to go; otherwise the
        // next relay of the test would be refused. In the throwing case the older commit stays
        // untouched.
        runTask(c.mls->clearPending(roomId));
        return false;
    }
    static QString newClientId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
    // False covers a refusal as well as an unknown outcome, so the tests look at the staged
    // record, the pending commit and the group to tell them apart.
    static bool relay(RepoClient& c, const QString& roomId, const QString& deviceId) {
        return runTask(c.repo->_relayStagedRemove(roomId, deviceId));
    }
    // A relay with an unknown outcome answers before its lookup is over. Both conditions are
    // needed: no lookup listed for the room, and no other activity of the repository still
    // counted.
    bool settled(RepoClient& c, const QString& roomId) {
        return eventually(
            [&] { return !c.repo->_stagedLookups.contains(roomId) && c.repo->_activities == 0; });
    }
};

TEST_F(StagedTest, AnAcceptedRemovalIsMergedStoredAsAHandshakeAndRaisesTheEpoch) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = room(alice, bob, carol);

    EXPECT_TRUE(relay(alice, roomId, bob.deviceId()));
    EXPECT_EQ(groupOf(alice, roomId), sorted({alice.deviceId(), carol.deviceId()})) << "merged";
    EXPECT_FALSE(stagedOf(alice, roomId));
    // Alice made the only commit since the setup, so the server's last handshake is hers and her
    // local copy has to lie under the same seq.
    const qint64 seq = server->lastHandshakeSeq(roomId);
    const std::optional<Message> stored = messageAt(alice, roomId, seq);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->senderId, alice.userId());
    // Compares the whole payload object, so a stored row that carried the commit envelope or any
    // further key would fail as well.
    EXPECT_EQ(parseObject(*stored->contentJson).value("payload").toObject(),
              (QJsonObject{{"type", "mls_handshake"}}));
    EXPECT_EQ(alice.repo->_lastHandshakeSeq.value(roomId), seq);
    // The next commit goes with that epoch and is accepted.
    EXPECT_TRUE(relay(alice, roomId, carol.deviceId()));
}

TEST_F(StagedTest, TwoStaleRefusalsDropBothCommitsCatchUpAfterEachAndAnswerFalse) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = room(alice, bob, carol);
    // Taken after the setup, whose own messages lie at or below this seq. Whatever the two tries
    // bring about gets before + 1 and before + 2.
    const qint64 before = server->lastSeq(roomId);
    // One fault for each expected try. A third try would meet no fault, and its accepted commit
    // would show as a further message.
    server->faultCommitRelays(roomId, Fault::stale, 2);

    EXPECT_FALSE(relay(alice, roomId, bob.deviceId()));
    // Each refusal came after a rival commit: two tries, and each rival fetched by a catch-up
    // (nothing else fetches here).
    EXPECT_EQ(server->lastSeq(roomId), before + 2);
    EXPECT_TRUE(messageAt(alice, roomId, before + 1));
    EXPECT_TRUE(messageAt(alice, roomId, before + 2));
    // A message passes if it is older than the test or comes from somebody else, so neither
    // refused commit of alice's may have been stored.
    for (const QJsonObject& m : server->storedMessages(roomId))
        EXPECT_TRUE(m.value("seq").toInteger() <= before || m.value("sender_id") != alice.userId());
    EXPECT_FALSE(stagedOf(alice, roomId));
    EXPECT_FALSE(pendingCommit(alice, roomId, bob.deviceId())) << "both commits dropped";
    EXPECT_TRUE(groupOf(alice, roomId).contains(bob.deviceId()));
}

// Both faults look alike to the sender, which gets no usable answer. Only the server's record of
// the client message id tells whether to merge the pending commit or drop it.
TEST_F(StagedTest, AnUnknownOutcomeIsSettledByTheLookupOfItsClientMessageId) {
    struct Case {
        const char* name;
        Fault fault;
        bool committed;
    };
    const Case cases[] = {
        {"stored, answer lost", Fault::lost, true},
        {"refused with 500", Fault::failed, false},
    };
    for (const Case& c : cases) {
        RepoClient& alice = client("alice");
        RepoClient& bob = client("bob");
        RepoClient& carol = client("carol");
        const QString roomId = room(alice, bob, carol);
        server->faultCommitRelays(roomId, c.fault);

        // False even where the server did store the commit: at this point the relay cannot know it
        // yet.
        EXPECT_FALSE(relay(alice, roomId, bob.deviceId())) << c.name;
        ASSERT_TRUE(settled(alice, roomId)) << c.name;
        EXPECT_FALSE(stagedOf(alice, roomId)) << c.name;
        EXPECT_FALSE(pendingCommit(alice, roomId, carol.deviceId())) << c.name;
        // Bob is gone exactly when the commit was stored: merged after a lost answer, dropped
        // after a 500.
        EXPECT_EQ(groupOf(alice, roomId).contains(bob.deviceId()), !c.committed) << c.name;
        if (c.committed) {
            // The catch-up stored the commit, which gives the next commit its epoch.
            const std::optional<Message> commit = messageAt(alice, roomId, server->lastHandshakeSeq(roomId));
            ASSERT_TRUE(commit) << c.name;
            EXPECT_EQ(commit->senderId, alice.userId());
        }
        // The next removal works after either outcome. A pending commit left behind would make the
        // engine refuse it, and an outdated epoch would make the server refuse it.
        EXPECT_TRUE(relay(alice, roomId, carol.deviceId())) << c.name;
    }
}

// A failed lookup proves nothing about the commit, so neither the record nor the pending commit
// may be dropped until the server can be asked.
TEST_F(StagedTest, AnUnreachableServerKeepsTheStagedCommitAndItsPendingCommitForALaterLookup) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = room(alice, bob, carol);
    server->stop();

    EXPECT_FALSE(relay(alice, roomId, bob.deviceId()));
    ASSERT_TRUE(settled(alice, roomId)); // its lookup failed as well
    const std::optional<StagedOp> kept = stagedOf(alice, roomId);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->clientMsgId);
    // The record carries a client message id and no request id; the first is what the later lookup
    // asks for.
    EXPECT_FALSE(kept->requestId);
    EXPECT_TRUE(pendingCommit(alice, roomId, carol.deviceId()));
    EXPECT_TRUE(groupOf(alice, roomId).contains(bob.deviceId()));

    // Back online, the next lookup finds nothing under that id and drops the commit.
    ASSERT_TRUE(server->restart());
    runTask(alice.repo->_resolveStagedOp(roomId));
    EXPECT_FALSE(stagedOf(alice, roomId));
    EXPECT_FALSE(pendingCommit(alice, roomId, carol.deviceId()));
    // Bob's removal can simply be repeated, since the dropped commit left him in the group.
    EXPECT_TRUE(relay(alice, roomId, bob.deviceId()));
}

TEST_F(StagedTest, ALookupWithoutAClientMessageIdDropsThePendingCommit) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = room(alice, bob, carol);
    // A null gate makes the staging run at once, and the missing id leaves nothing the server
    // could be asked about.
    runTask(stageRemoval(nullptr, alice.mls, alice.db, roomId, bob.deviceId(), std::nullopt));
    ASSERT_TRUE(stagedOf(alice, roomId));

    runTask(alice.repo->_resolveStagedOp(roomId));
    EXPECT_FALSE(stagedOf(alice, roomId));
    EXPECT_FALSE(pendingCommit(alice, roomId, carol.deviceId()));
    EXPECT_TRUE(groupOf(alice, roomId).contains(bob.deviceId()));
}

TEST_F(StagedTest, ALookupThatMeetsANewerStagedCommitInTheQueueLeavesItAlone) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = room(alice, bob, carol);
    runTask(stageRemoval(nullptr, alice.mls, alice.db, roomId, bob.deviceId(), newClientId()));
    const QString newer = newClientId();

    // The lookup reads the old record behind a held queue; the newer record is queued before
    // the lookup's answer can come back.
    auto gate = std::make_shared<Signal>();
    // The first work in the queue is held, so everything queued after it waits until the gate
    // completes. That fixes the order: the lookup reads the old id, the record is replaced, and
    // only then can the lookup act on its answer.
    auto holding = alice.repo->_enqueueRoomTask(roomId, [gate] { return waitFor(gate); });
    auto resolving = alice.repo->_resolveStagedOp(roomId);
    auto db = alice.db;
    StagedOpsCompanion replaced;
    replaced.roomId = roomId;
    replaced.clientMsgId = newer;
    replaced.createdAt = 2;
    // Only the database record changes; the group still has the pending commit from
    // stageRemoval(), which now stands for the newer record. A lookup that acted on the id it read
    // first would find nothing on the server and drop that commit.
    auto replacing =
        alice.repo->_enqueueRoomTask(roomId, [db, replaced] { return db->putStagedOp(replaced); });
    gate->complete(true);
    runTask(std::move(holding));
    runTask(std::move(replacing));
    runTask(std::move(resolving));

    const std::optional<StagedOp> staged = stagedOf(alice, roomId);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->clientMsgId, newer);
    EXPECT_TRUE(pendingCommit(alice, roomId, carol.deviceId())) << "the pending commit is the newer one's";
}

TEST_F(StagedTest, ALookupWaitsForACommitWhoseAnswerIsStillOnItsWay) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    // The group is just alice and bob, with no relayed add, so the commit can go out with epoch 0
    // and leaves alice alone.
    const QString roomId = createMlsRoom(*server, alice, {&bob});
    storeRoomRow(alice, roomId, "mls10");
    alice.build();
    auto gate = std::make_shared<Signal>();
    auto mls = alice.mls;
    auto db = alice.db;
    const ApiClient api = alice.api;
    const QString bobDevice = bob.deviceId();
    const QString clientMsgId = newClientId();
    // The lambda is no coroutine itself; it hands its captures by value to one. A coroutine lambda
    // would read them from the closure, which may be gone when it resumes.
    auto inFlight =
        alice.repo->_enqueueRoomTask(roomId, [gate, mls, db, api, roomId, bobDevice, clientMsgId] {
            return commitInFlight(gate, mls, db, api, roomId, bobDevice, clientMsgId);
        });
    // Once the record is visible, the work has created its commit and can only go as far as the
    // gate: staged, but not sent.
    ASSERT_TRUE(eventually([&] { return stagedOf(alice, roomId).has_value(); }));

    // A sync's lookup starts meanwhile; the commit reaches the server only after that.
    const auto queue = alice.repo->_roomQueues.value(roomId);
    const int queued = queue->size();
    auto resolving = alice.repo->_resolveStagedOp(roomId);
    // A longer queue shows that the lookup has lined up behind the held commit. Opening the gate
    // sooner could let the commit finish first, and the overlap would go untested.
    ASSERT_TRUE(eventually([&] { return queue->size() > queued; }));
    gate->complete(true);
    runTask(std::move(inFlight));
    runTask(std::move(resolving));

    EXPECT_EQ(server->message(roomId, server->lastHandshakeSeq(roomId))->value("client_msg_id"), clientMsgId);
    // commitInFlight() never merges, so the merge can only come from the lookup. Had the lookup
    // asked before the commit was sent, it would have found nothing and dropped it.
    EXPECT_EQ(groupOf(alice, roomId), QStringList{alice.deviceId()}) << "the accepted commit is merged";
    EXPECT_FALSE(stagedOf(alice, roomId));
}

TEST_F(StagedTest, ACommitWaitsForTheLookupOfAnEarlierStagedCommitInsteadOfOverwritingIt) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = room(alice, bob, carol);
    // A commit removing bob reached the server, but its answer never came back.
    const QString lost = newClientId();
    // These steps go past the repository: the commit is created, recorded and relayed by hand, and
    // the server's acceptance is not acted on, so the group is left with a pending commit and a
    // staged record.
    const std::optional<OrderedJsonObject> commit = runTask(alice.mls->removeMember(roomId, bob.deviceId()));
    ASSERT_TRUE(commit);
    StagedOpsCompanion staged;
    staged.roomId = roomId;
    staged.clientMsgId = lost;
    staged.createdAt = 1;
    runTask(alice.db->putStagedOp(staged));
    ASSERT_TRUE(runTask(alice.api.relayCommit(roomId, lost, *commit, server->lastHandshakeSeq(roomId))));

    // Removing carol now first settles bob's commit, then commits on top of it.
    EXPECT_TRUE(relay(alice, roomId, carol.deviceId()));
    // Both bob and carol are gone, so both commits were merged. Overwriting the first record would
    // have lost the id needed to settle bob's removal.
    EXPECT_EQ(groupOf(alice, roomId), QStringList{alice.deviceId()});
    EXPECT_FALSE(stagedOf(alice, roomId));
    EXPECT_EQ(server->message(roomId, server->lastHandshakeSeq(roomId))->value("sender_id"), alice.userId());
    EXPECT_EQ(server->lastSeq(roomId), server->lastHandshakeSeq(roomId));
}

TEST_F(StagedTest, AStagedCommitThatAppearsWhileACommitWaitsInTheQueueIsSettledFirst) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = room(alice, bob, carol);

    // Another commit of the room takes the queue first and leaves an unknown outcome.
    auto gate = std::make_shared<Signal>();
    auto mls = alice.mls;
    auto db = alice.db;
    const QString bobDevice = bob.deviceId();
    const QString unsent = newClientId();
    auto other = alice.repo->_enqueueRoomTask(roomId, [gate, mls, db, roomId, bobDevice, unsent] {
        return stageRemoval(gate, mls, db, roomId, bobDevice, unsent);
    });
    const auto queue = alice.repo->_roomQueues.value(roomId);
    const int queued = queue->size();
    // Nothing is staged yet, because the other work waits at its gate before it creates a commit.
    // A check made only before queueing would find the room free, so the relay has to look again
    // when its turn comes.
    auto relaying = alice.repo->_relayStagedRemove(roomId, carol.deviceId());
    ASSERT_TRUE(eventually([&] { return queue->size() > queued; }));
    gate->complete(true);
    runTask(std::move(other));

    EXPECT_TRUE(runTask(std::move(relaying)));
    EXPECT_FALSE(stagedOf(alice, roomId));
    // Bob stays: the commit removing him was never sent, so its lookup dropped it, and carol's
    // removal was then made on a group without a pending commit.
    EXPECT_EQ(groupOf(alice, roomId), sorted({alice.deviceId(), bob.deviceId()}));
}

TEST_F(StagedTest, ThisDevicesRelayedRemovalOfAnUnverifiedDeviceReleasesTheRoom) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = createMlsRoom(*server, bob, {&alice});
    // Started, not just built: this test needs the realtime connection to learn of the laptop and
    // to push the held text.
    alice.start();
    ASSERT_TRUE(eventually([&] { return onChannel(alice, roomId); }));
    RepoClient laptop(server->addDevice(bob.userId())); // never in the key directory
    relayAddByHand(*server, bob, laptop, roomId);
    ASSERT_TRUE(eventually([&] { return unverifiedOf(alice, roomId) == QStringList{laptop.deviceId()}; }));
    runTask(alice.repo->sendText(roomId, "held"));
    // The text waits in the outbox because the group contains a device that alice cannot verify.
    ASSERT_EQ(alice.outbox().size(), 1);

    EXPECT_TRUE(relay(alice, roomId, laptop.deviceId()));
    EXPECT_TRUE(unverifiedOf(alice, roomId).isEmpty()) << "a device that left the group holds nothing";
    EXPECT_TRUE(eventually([&] { return alice.outbox().isEmpty(); }));
    // One push in all: the text did not go out while it was held, and its release sent it once.
    EXPECT_EQ(server->roomPushCount("message:send"), 1);
}

TEST_F(StagedTest, WithoutMlsARelayAnswersFalseAndTouchesNothing) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = room(alice, bob, carol);
    // The old repository is stopped before the service it works with is replaced; build() then
    // makes a new one around the new service.
    runTask(alice.repo->dispose());
    MlsClientOpener broken;
    // Both ways to open a client fail, with and without sealing, so the service exists but has no
    // engine behind it.
    broken.open = [](QString, QString) { return failingOpen(); };
    broken.openSealed = [](QString, QString, QByteArray) { return failingOpen(); };
    alice.mls = MlsService::create(alice.session(), nullptr, alice.keychain, alice.dirs, broken);
    alice.build();
    const qint64 before = server->lastSeq(roomId);

    EXPECT_FALSE(relay(alice, roomId, bob.deviceId()));
    EXPECT_EQ(server->lastSeq(roomId), before);
    EXPECT_FALSE(stagedOf(alice, roomId));
}

} // namespace
} // namespace zeltavo::test
