// End-to-end stories of getting into "mls10" rooms: real clients, each with its own repository,
// database and MLS store, join by invite (with and without a quiz), link a second device, and
// survive an admitting device that lost the answer to its commit; afterwards everyone reads
// everyone's new messages.
#include "e2e_story.h"

#include "core/api/api_errors.h"
#include "core/mls/mls_quiz.h"

namespace zeltavo::test {
namespace {

using namespace std::chrono_literals;

bool reads(RepoClient& c, const QString& roomId, const QString& text) {
    for (const Message& m : c.messages(roomId))
        if (m.contentJson && textOf(*m.contentJson) == text)
            return true;
    return false;
}

class EndToEndJoin : public RepoFixture {
protected:
    void SetUp() override {
        RepoFixture::SetUp();
        // A joiner's key reaches the directory in the background; an admission that found it
        // missing is offered again soon.
        server->setClaimTimeout(500ms);
    }

    // Started, with join polls 100 ms apart.
    void startFast(RepoClient& c) {
        c.build();
        c.repo->_joinPollWaitForTesting = [](int poll) { return poll == 0 ? 0ms : 100ms; };
        runTask(c.repo->start());
    }

    QString createSecretRoom(RepoClient& owner) {
        const std::optional<Room> room = runTask(owner.repo->createRoom(QStringLiteral("Secret"), false));
        EXPECT_TRUE(room);
        EXPECT_EQ(room ? room->encryptionMode : QString(), "mls10");
        return room ? room->id : QString();
    }

    // Asks through the repository and waits until the device is in the room and on its channel.
    void joinAndEnter(RepoClient& joiner, const QString& code, const QString& roomId,
                      std::optional<QString> answer = std::nullopt,
                      std::optional<QByteArray> quizKey = std::nullopt) {
        const std::optional<JoinOutcome> outcome =
            runTask(joiner.repo->joinRoom(code, answer, quizKey, code));
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->pending);
        expectEntered(joiner, roomId);
    }

    void expectEntered(RepoClient& joiner, const QString& roomId) {
        EXPECT_TRUE(eventually([&] {
            return joiner.room(roomId) && runTask(joiner.db->allPendingJoins()).isEmpty() &&
                   runTask(joiner.mls->isEncrypted(roomId)) && onChannel(joiner, roomId);
        })) << who(joiner)
            << " did not enter";
    }

    // `sender` writes and every one of `readers` decrypts it.
    void expectRead(RepoClient& sender, const QList<RepoClient*>& readers, const QString& roomId,
                    const QString& text) {
        runTask(sender.repo->sendText(roomId, text));
        for (RepoClient* reader : readers)
            EXPECT_TRUE(eventually([&] { return reads(*reader, roomId, text); }))
                << who(*reader) << " never read \"" << text.toStdString() << "\" of " << who(sender);
    }

    // The invite row with its quiz as the inviting device keeps it.
    QString createQuizInvite(RepoClient& inviter, const QString& roomId, const QuizKeyPair& quiz,
                             const QString& answer) {
        const QJsonObject invite = runTask(inviter.api.createInvite(roomId, true, 10));
        storeMyInvite(inviter, roomId, invite, quiz, answer);
        quizInviteId = invite.value("id").toString();
        return invite.value("code").toString();
    }

    QString quizInviteId;
};

TEST_F(EndToEndJoin, InviteWithoutQuiz) {
    RepoClient& alice = client("alice");
    RepoClient& carol = client("carol");
    RepoClient& bob = client("bob");
    startFast(alice);
    startFast(carol);
    startFast(bob);
    const QString roomId = createSecretRoom(alice);
    const QString code = inviteCode(alice, roomId);

    joinAndEnter(carol, code, roomId);
    joinAndEnter(bob, code, roomId);
    for (RepoClient* c : {&alice, &carol})
        EXPECT_TRUE(eventually([&] { return groupHolds(*c, roomId, bob.deviceId()); })) << who(*c);

    expectRead(alice, {&bob, &carol}, roomId, QStringLiteral("welcome both"));
    expectRead(bob, {&alice, &carol}, roomId, QStringLiteral("hello from bob"));
    expectRead(carol, {&alice, &bob}, roomId, QStringLiteral("hello from carol"));
    EXPECT_TRUE(server->isMember(roomId, bob.userId()));
    EXPECT_TRUE(server->isMember(roomId, carol.userId()));
}

TEST_F(EndToEndJoin, InviteWithQuiz) {
    server->setQuizLockThreshold(2);
    RepoClient& alice = client("alice");
    startFast(alice);
    const QString roomId = createSecretRoom(alice);
    const QuizKeyPair quiz = runTask(quizKeypair());
    const QString code = createQuizInvite(alice, roomId, quiz, QStringLiteral("Blue Sky"));

    // A wrong answer: the request is rejected and the joiner's row closed.
    RepoClient& carol = client("carol");
    startFast(carol);
    ASSERT_TRUE(runTask(carol.repo->joinRoom(code, QStringLiteral("green"), quiz.publicKey, code)));
    EXPECT_TRUE(eventually([&] {
        const QList<PendingJoin> joins = runTask(carol.db->allPendingJoins());
        return joins.size() == 1 && joins.first().status == QLatin1String("closed");
    }));
    EXPECT_FALSE(carol.room(roomId));
    EXPECT_FALSE(runTask(alice.db->myInviteById(quizInviteId))->quizLocked);

    // The right answer, typed differently: admitted.
    RepoClient& bob = client("bob");
    startFast(bob);
    joinAndEnter(bob, code, roomId, QStringLiteral("  BLUE   sky "), quiz.publicKey);
    expectRead(alice, {&bob}, roomId, QStringLiteral("you knew it"));
    expectRead(bob, {&alice}, roomId, QStringLiteral("easy"));

    // The second wrong answer locks the invite, on the server and on the inviting device.
    RepoClient& dave = client("dave");
    startFast(dave);
    ASSERT_TRUE(runTask(dave.repo->joinRoom(code, QStringLiteral("red"), quiz.publicKey, code)));
    EXPECT_TRUE(eventually([&] { return runTask(alice.db->myInviteById(quizInviteId))->quizLocked; }));
    RepoClient& erin = client("erin");
    startFast(erin);
    bool refused = false;
    try {
        runTask(erin.repo->joinRoom(code, QStringLiteral("Blue Sky"), quiz.publicKey, code));
    } catch (const InviteRejected&) {
        refused = true;
    }
    EXPECT_TRUE(refused) << "a locked invite admits nobody";
    EXPECT_FALSE(server->isMember(roomId, dave.userId()));
}

// A linked computer of an existing user asks to join every encrypted room of the account; the
// first device admits it, and it reads the rooms' new messages.
TEST_F(EndToEndJoin, LinkedDeviceJoinsEveryRoom) {
    RepoClient& phone = client("alice");
    RepoClient& bob = client("bob");
    startFast(phone);
    startFast(bob);
    const QString shared = createSecretRoom(phone);
    joinAndEnter(bob, inviteCode(phone, shared), shared);
    const QString own = createSecretRoom(phone);

    const QJsonObject link = runTask(phone.api.createLinkCode());
    const Session linked = runTask(ApiClient().linkDevice(link.value("code").toString()));
    RepoClient laptop(
        TestServer::Account{linked.userId(), linked.deviceId(), linked.accessToken(), linked.nickname()});
    ASSERT_EQ(laptop.userId(), phone.userId());
    int joined = 0;
    laptop.build();
    laptop.repo->_joinPollWaitForTesting = [](int poll) { return poll == 0 ? 0ms : 100ms; };
    laptop.repo->onDeviceJoined = [&joined] { ++joined; };
    runTask(laptop.repo->start());

    expectEntered(laptop, shared);
    expectEntered(laptop, own);
    // The hook is the last step of entering.
    EXPECT_TRUE(eventually([&] { return joined > 0 && laptop.repo->_pollingJoins.isEmpty(); }));
    EXPECT_EQ(joined, 1);

    expectRead(phone, {&laptop, &bob}, shared, QStringLiteral("for both of you"));
    expectRead(phone, {&laptop}, own, QStringLiteral("note to self"));
    expectRead(bob, {&phone, &laptop}, shared, QStringLiteral("hi laptop"));
    expectRead(laptop, {&phone, &bob}, shared, QStringLiteral("typed on the laptop"));
    EXPECT_EQ(joined, 1);
}

// The admitting device stops after its commit reached the server but before the answer came
// back (or before the server got it at all). On its next start the staged commit is settled from
// the server's record, its group is the server's again, and the joiner gets in.
TEST_F(EndToEndJoin, AdmissionWhoseAnswerWasLost) {
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "the server stored the completion" : "the completion never arrived");
        RepoClient& alice = client("alice");
        RepoClient& bob = client("bob");
        startFast(alice);
        startFast(bob);
        const QString roomId = createSecretRoom(alice);
        const QString code = inviteCode(alice, roomId);
        // Bob's key must be listed before the one completion that stops the server.
        ASSERT_TRUE(eventually([&] { return bob.repo->_signingKeyRegistered; }));

        server->stopAtNextJoinCompletion(stored);
        ASSERT_TRUE(runTask(bob.repo->joinRoom(code, std::nullopt, std::nullopt, code)));
        ASSERT_TRUE(eventually([&] { return !server->listening(); }));
        ASSERT_TRUE(eventually([&] {
            return runTask(alice.db->getStagedOp(roomId)).has_value() &&
                   alice.repo->_handlingJoinRequests.isEmpty() && alice.repo->_stagedLookups.isEmpty();
        }));
        runTask(alice.repo->dispose()); // the device stops with the outcome unknown

        ASSERT_TRUE(server->restart());
        alice.restartSession();
        EXPECT_TRUE(eventually([&] { return !runTask(alice.db->getStagedOp(roomId)).has_value(); }));
        expectEntered(bob, roomId);
        EXPECT_TRUE(groupHolds(alice, roomId, bob.deviceId()));
        EXPECT_EQ(server->lastHandshakeSeq(roomId) > 0, true);

        expectRead(alice, {&bob}, roomId, QStringLiteral("after the outage"));
        expectRead(bob, {&alice}, roomId, QStringLiteral("got in"));
    }
}

// A joiner that gives up after the commit: the admitting device takes its leaf out of the group
// with a relayed removal and marks the request resolved.
TEST_F(EndToEndJoin, OrphanedRequestIsSettledByARelayedRemoval) {
    RepoClient& alice = client("alice");
    startFast(alice);
    const QString roomId = createSecretRoom(alice);
    RepoClient& bob = client("bob");
    ASSERT_TRUE(runTask(bob.api.putSigningKey(*runTask(bob.mls->signingPublicKeyB64()))));
    const std::optional<QString> keyPackage = runTask(bob.mls->createKeyPackageB64());
    const std::optional<JoinRoomAnswer> asked =
        runTask(bob.api.joinRoom(inviteCode(alice, roomId), *keyPackage));
    ASSERT_TRUE(asked && asked->joinRequest);
    const QString requestId = asked->joinRequest->value("id").toString();
    ASSERT_TRUE(eventually([&] { return server->joinRequestStatus(requestId) == "committed"; }));
    // Merged once the completion's answer is back.
    ASSERT_TRUE(eventually([&] { return groupHolds(alice, roomId, bob.deviceId()); }));

    runTask(bob.api.abandonJoinRequest(requestId));
    EXPECT_TRUE(eventually([&] { return server->joinRequestStatus(requestId) == "resolved"; }));
    EXPECT_FALSE(groupHolds(alice, roomId, bob.deviceId()));
    EXPECT_FALSE(runTask(alice.db->getStagedOp(roomId)).has_value());

    // The group goes on without bob's leaf: alice's next message is stored by the server.
    const qint64 before = server->lastSeq(roomId);
    runTask(alice.repo->sendText(roomId, QStringLiteral("just me")));
    EXPECT_TRUE(
        eventually([&] { return server->lastSeq(roomId) > before && reads(alice, roomId, "just me"); }));
}

} // namespace
} // namespace zeltavo::test
