// The admitting side: a device that holds a room's group claims join requests, checks quiz
// answers and key packages against the server's directory, and commits the joiner, against the
// real server. The admitter's repository runs without realtime, so only the steps a test calls run.
#include "repo_harness.h"

#include "core/mls/mls_quiz.h"

#include <QUuid>

#include <functional>
#include <vector>

namespace zeltavo {
inline void PrintTo(ChatRepository::KpVerification verdict, std::ostream* os) {
    static const char* const names[] = {"valid", "invalid", "unavailable"};
    *os << names[int(verdict)];
}
} // namespace zeltavo

namespace zeltavo::test {
namespace {

using namespace std::chrono_literals;
using Verdict = ChatRepository::KpVerification;

// The device's own signing key in the server's directory, as the repository's start puts it.
void registerKey(RepoClient& c) {
    const std::optional<QString> key = runTask(c.mls->signingPublicKeyB64());
    ASSERT_TRUE(key);
    ASSERT_TRUE(runTask(c.api.putSigningKey(*key)));
}

struct Asked {
    QString requestId;
    QString keyPackage;
};

// The joiner asks through the invite with a fresh key package and, when given, a sealed answer.
Asked askToJoin(RepoClient& joiner, const QString& code, std::optional<QString> sealed = std::nullopt) {
    const std::optional<QString> keyPackage = runTask(joiner.mls->createKeyPackageB64());
    EXPECT_TRUE(keyPackage);
    const std::optional<JoinRoomAnswer> answer =
        runTask(joiner.api.joinRoom(code, keyPackage.value_or(QString()), sealed));
    EXPECT_TRUE(answer && answer->joinRequest);
    if (!answer || !answer->joinRequest)
        return {};
    return {answer->joinRequest->value("id").toString(), *keyPackage};
}

// The answer as the joiner seals it: normalised, to the quiz key, bound to the key package.
QString sealAnswer(const QuizKeyPair& quiz, const QString& keyPackage, const QString& answer) {
    const QString normalised = runTask(quizNormalize(answer));
    const QByteArray sealed =
        runTask(quizSeal(quiz.publicKey, QByteArray::fromBase64(keyPackage.toLatin1()), normalised.toUtf8()));
    return QString::fromLatin1(sealed.toBase64());
}

class Admitting : public RepoFixture {
protected:
    void SetUp() override {
        RepoFixture::SetUp();
        alice = &client("alice");
        roomId = createMlsRoom(*server, *alice, {});
        alice->build();
        storeRoomRow(*alice, roomId, "mls10");
    }

    QJsonObject newInvite(bool hasQuiz) { return runTask(alice->api.createInvite(roomId, hasQuiz, 10)); }

    void storeInvite(const QJsonObject& invite, std::optional<QuizKeyPair> quiz, const QString& answer) {
        storeMyInvite(*alice, roomId, invite, quiz, answer);
    }

    RepoClient* alice = nullptr;
    QString roomId;
};

// A joiner that asked before its device key reached the directory is neither refused nor
// admitted; once the key is listed, the request offered again is admitted.
TEST_F(Admitting, JoinerWhoseKeyIsNotListedYetIsLeftForALaterTry) {
    // Short, for the first claim to lapse soon; long enough for the second admission to finish
    // within its claim on a busy machine.
    server->setClaimTimeout(1500ms);
    RepoClient& bob = client("bob");
    const Asked asked = askToJoin(bob, newInvite(false).value("code").toString());

    runTask(alice->repo->_handleJoinRequest(roomId, asked.requestId));
    EXPECT_EQ(server->joinRequestStatus(asked.requestId), QStringLiteral("claimed")) << "refused for good";
    EXPECT_FALSE(groupHolds(*alice, roomId, bob.deviceId()));

    registerKey(bob);
    ASSERT_TRUE(pollUntil([&] { return server->joinRequestStatus(asked.requestId) == "pending"; }));
    runTask(alice->repo->_handleJoinRequest(roomId, asked.requestId));
    EXPECT_EQ(server->joinRequestStatus(asked.requestId), QStringLiteral("committed"));
    EXPECT_TRUE(groupHolds(*alice, roomId, bob.deviceId()));
    EXPECT_FALSE(runTask(alice->db->getStagedOp(roomId)).has_value());
    EXPECT_TRUE(server->isMember(roomId, bob.userId()));
}

TEST_F(Admitting, KeyPackageCheckAgainstTheDirectory) {
    enum class Listed { own, none, another, undecodable };
    enum class Package { own, anotherDevice, garbage };
    struct Case {
        const char* name;
        Listed listed;
        Package package;
        bool directoryDown;
        Verdict expected;
    };
    const std::vector<Case> cases = {
        {"the device's own listed key", Listed::own, Package::own, false, Verdict::valid},
        {"no directory entry yet", Listed::none, Package::own, false, Verdict::unavailable},
        {"a listed key that differs", Listed::another, Package::own, false, Verdict::invalid},
        {"a listed key that does not decode", Listed::undecodable, Package::own, false, Verdict::unavailable},
        {"the key package of another device", Listed::own, Package::anotherDevice, false, Verdict::invalid},
        {"not a key package", Listed::own, Package::garbage, false, Verdict::invalid},
        {"directory unreachable", Listed::own, Package::own, true, Verdict::unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepoClient& joiner = client("joiner");
        RepoClient& other = client("other");
        switch (c.listed) {
        case Listed::own:
            registerKey(joiner);
            break;
        case Listed::none:
            break;
        case Listed::another:
            ASSERT_TRUE(runTask(joiner.api.putSigningKey(QStringLiteral("c29tZSBvdGhlciBrZXk="))));
            break;
        case Listed::undecodable:
            ASSERT_TRUE(runTask(joiner.api.putSigningKey(QStringLiteral("not base64 at all!"))));
            break;
        }
        QString keyPackage;
        if (c.package == Package::own)
            keyPackage = *runTask(joiner.mls->createKeyPackageB64());
        else if (c.package == Package::anotherDevice)
            keyPackage = *runTask(other.mls->createKeyPackageB64());
        else
            keyPackage = QStringLiteral("bm90IGEga2V5IHBhY2thZ2U=");

        if (c.directoryDown)
            server->stop();
        const Verdict verdict =
            runTask(alice->repo->_verifyKeyPackage(keyPackage, joiner.userId(), joiner.deviceId()));
        if (c.directoryDown) {
            ASSERT_TRUE(server->restart());
        }
        EXPECT_EQ(verdict, c.expected);

        const std::optional<KeyPin> pin = runTask(alice->db->getKeyPin(joiner.deviceId()));
        if (c.expected == Verdict::valid) {
            ASSERT_TRUE(pin) << "a checked key is pinned";
            EXPECT_EQ(pin->publicKey, *runTask(joiner.mls->signingPublicKeyB64()));
            EXPECT_EQ(pin->userId, joiner.userId());
        } else {
            EXPECT_FALSE(pin);
        }
    }
}

TEST_F(Admitting, RequestWithAnInvalidKeyPackageIsRejected) {
    RepoClient& bob = client("bob");
    ASSERT_TRUE(runTask(bob.api.putSigningKey(QStringLiteral("c29tZSBvdGhlciBrZXk="))));
    const Asked asked = askToJoin(bob, newInvite(false).value("code").toString());
    runTask(alice->repo->_handleJoinRequest(roomId, asked.requestId));
    EXPECT_EQ(server->joinRequestStatus(asked.requestId), QStringLiteral("failed"));
    EXPECT_FALSE(groupHolds(*alice, roomId, bob.deviceId()));
}

// A server that swaps a device's key in the directory (and hands over a key package to match)
// does not get that device admitted: the pin from the first sight decides.
TEST_F(Admitting, AJoinerWhoseListedKeyDiffersFromItsPinIsRejected) {
    const struct {
        const char* name;
        bool pinnedToAnotherKey;
        const char* status;
    } cases[] = {
        {"pinned to the listed key", false, "committed"},
        {"pinned to another key", true, "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RepoClient& bob = client("bob");
        registerKey(bob);
        const QString listed = *runTask(bob.mls->signingPublicKeyB64());
        const QString pinned = c.pinnedToAnotherKey ? QStringLiteral("c29tZSBvdGhlciBrZXk=") : listed;
        ASSERT_TRUE(runTask(alice->repo->_pinObserved(bob.userId(), bob.deviceId(), pinned)));
        const Asked asked = askToJoin(bob, newInvite(false).value("code").toString());

        runTask(alice->repo->_handleJoinRequest(roomId, asked.requestId));
        EXPECT_EQ(server->joinRequestStatus(asked.requestId), QString::fromLatin1(c.status));
        EXPECT_EQ(groupHolds(*alice, roomId, bob.deviceId()), !c.pinnedToAnotherKey);
        const std::optional<KeyPin> pin = runTask(alice->db->getKeyPin(bob.deviceId()));
        ASSERT_TRUE(pin);
        EXPECT_EQ(pin->publicKey, pinned) << "a pin keeps its first key";
        EXPECT_EQ(pin->mismatchedAt.has_value(), c.pinnedToAnotherKey);
    }
}

TEST_F(Admitting, QuizGate) {
    server->setQuizLockThreshold(1); // every wrong answer locks, so a lock shows a "quiz_wrong"
    const QuizKeyPair quiz = runTask(quizKeypair());
    const QString stored = QStringLiteral("Blue Sky");
    struct Case {
        const char* name;
        bool quizInvite;               // the server's invite has a quiz
        bool quizHere;                 // this device holds the quiz secret
        std::optional<QString> answer; // sealed by the joiner
        bool garbleSealed;             // sealed bytes that do not open
        bool dropSealed;               // the claim arrives without the sealed answer
        bool dropInvite;               // the claim names no invite (a device join)
        bool passes;
        bool locks; // rejected with "quiz_wrong"
    };
    const std::vector<Case> cases = {
        {"no invite named", true, true, QStringLiteral("green"), false, false, true, true, false},
        {"invite without quiz, no answer", false, false, std::nullopt, false, false, false, true, false},
        {"invite without quiz, an answer anyway", false, false, QStringLiteral("x"), false, false, false,
         false, false},
        {"quiz not made on this device", true, false, QStringLiteral("Blue Sky"), false, false, false, false,
         false},
        {"the answer typed differently", true, true, QStringLiteral("  BLUE   sky "), false, false, false,
         true, false},
        {"a wrong answer", true, true, QStringLiteral("green"), false, false, false, false, true},
        {"no sealed answer", true, true, QStringLiteral("Blue Sky"), false, true, false, false, true},
        {"sealed bytes that do not open", true, true, QStringLiteral("Blue Sky"), true, false, false, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject invite = newInvite(c.quizInvite);
        const QString inviteId = invite.value("id").toString();
        if (c.quizHere)
            storeInvite(invite, quiz, stored);
        else if (c.quizInvite)
            storeInvite(invite, std::nullopt, QString());

        RepoClient& joiner = client("joiner");
        const std::optional<QString> keyPackage = runTask(joiner.mls->createKeyPackageB64());
        ASSERT_TRUE(keyPackage);
        std::optional<QString> sealed;
        if (c.answer)
            sealed = c.garbleSealed ? QStringLiteral("AAAA") : sealAnswer(quiz, *keyPackage, *c.answer);
        const std::optional<JoinRoomAnswer> asked =
            runTask(joiner.api.joinRoom(invite.value("code").toString(), *keyPackage, sealed));
        ASSERT_TRUE(asked && asked->joinRequest);
        const QString requestId = asked->joinRequest->value("id").toString();

        std::optional<QJsonObject> claimed = runTask(alice->api.claimJoinRequest(requestId));
        ASSERT_TRUE(claimed);
        if (c.dropSealed)
            claimed->remove("quiz_answer_sealed");
        if (c.dropInvite)
            claimed->remove("invite_id");

        const bool passed = runTask(alice->repo->_passesQuizGate(requestId, *claimed, *keyPackage));
        EXPECT_EQ(passed, c.passes);
        EXPECT_EQ(server->joinRequestStatus(requestId), QString::fromLatin1(c.passes ? "claimed" : "failed"));
        const std::optional<MyInvite> row = runTask(alice->db->myInviteById(inviteId));
        EXPECT_EQ(row && row->quizLocked, c.locks);
    }
}

// The claim names the epoch; a completion that the server refuses as stale twice ends the
// admission with the pending commit dropped, the staged record gone and the request unanswered.
TEST_F(Admitting, TwoStaleEpochsEndTheAdmission) {
    RepoClient& bob = client("bob");
    registerKey(bob);
    const Asked asked = askToJoin(bob, newInvite(false).value("code").toString());
    alice->repo->_lastHandshakeSeq.insert(roomId, 999); // no epoch the server knows

    runTask(alice->repo->_handleJoinRequest(roomId, asked.requestId));
    EXPECT_EQ(server->joinRequestStatus(asked.requestId), QStringLiteral("claimed"));
    EXPECT_FALSE(runTask(alice->db->getStagedOp(roomId)).has_value());
    EXPECT_EQ(runTask(alice->mls->listMembers(roomId)).size(), 1);
    EXPECT_EQ(server->lastHandshakeSeq(roomId), 0);
    // The group is still the server's: a fresh admission of another joiner goes through.
    alice->repo->_lastHandshakeSeq.remove(roomId);
    RepoClient& carol = client("carol");
    registerKey(carol);
    const Asked second = askToJoin(carol, newInvite(false).value("code").toString());
    runTask(alice->repo->_handleJoinRequest(roomId, second.requestId));
    EXPECT_EQ(server->joinRequestStatus(second.requestId), QStringLiteral("committed"));
}

// Joiners that knock at once are admitted by one device side by side, as their "join:requested"
// events start them: each commit names the epoch of the one before, so none is refused as stale
// and left claimed until the claim lapses; each joiner is added once, after its key check.
TEST_F(Admitting, JoinersKnockingAtOnceAreEachAdmittedOnceWithoutAStaleCommit) {
    std::vector<std::unique_ptr<RepoClient>> joiners;
    std::vector<Asked> asked;
    const QString code = newInvite(false).value("code").toString();
    for (int i = 0; i < 5; ++i) {
        joiners.push_back(std::make_unique<RepoClient>(QStringLiteral("joiner %1").arg(i)));
        registerKey(*joiners.back());
        asked.push_back(askToJoin(*joiners.back(), code));
    }
    // One joiner's device is pinned here to another key: it is refused, and holds nobody up.
    RepoClient& mallory = client("mallory");
    registerKey(mallory);
    ASSERT_TRUE(
        runTask(alice->repo->_pinObserved(mallory.userId(), mallory.deviceId(), "c29tZSBvdGhlciBrZXk=")));
    const Asked forged = askToJoin(mallory, code);

    std::vector<QCoro::Task<>> admitting;
    for (const Asked& a : asked) {
        admitting.push_back(alice->repo->_handleJoinRequest(roomId, a.requestId));
        admitting.push_back(alice->repo->_handleJoinRequest(roomId, a.requestId)); // a second event
    }
    admitting.push_back(alice->repo->_handleJoinRequest(roomId, forged.requestId));
    for (QCoro::Task<>& t : admitting)
        runTask(std::move(t));

    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(server->joinRequestStatus(asked[i].requestId), QStringLiteral("committed")) << i;
        EXPECT_TRUE(groupHolds(*alice, roomId, joiners[i]->deviceId())) << i;
    }
    EXPECT_EQ(server->joinRequestStatus(forged.requestId), QStringLiteral("failed"));
    EXPECT_FALSE(groupHolds(*alice, roomId, mallory.deviceId()));
    EXPECT_EQ(server->lastSeq(roomId), qint64(asked.size())) << "one commit per joiner";
    EXPECT_EQ(runTask(alice->mls->listMembers(roomId)).size(), asked.size() + 1);
    EXPECT_FALSE(runTask(alice->db->getStagedOp(roomId)).has_value());
}

// Another member's commit lands between the claim and the completion: the completion is refused
// as stale, the admitter catches up on that commit and admits with a fresh commit in the new epoch.
TEST_F(Admitting, StaleEpochIsCaughtUpAndTriedOnceMore) {
    RepoClient& carol = client("carol");
    RepoClient& dave = client("dave");
    RepoClient& bob = client("bob");
    const QString room = createMlsRoom(*server, *alice, {&dave, &carol}); // carol sees the latest epoch
    storeRoomRow(*alice, room, "mls10");
    registerKey(bob);
    const std::optional<OrderedJsonObject> rival = runTask(carol.mls->removeMember(room, dave.deviceId()));
    ASSERT_TRUE(rival);
    server->landCommitAtNextJoinCompletion(room, carol.userId(),
                                           QJsonDocument::fromJson(rival->toJson()).object());
    runTask(carol.mls->mergePending(room));
    const Asked asked =
        askToJoin(bob, runTask(alice->api.createInvite(room, false, 10)).value("code").toString());

    runTask(alice->repo->_handleJoinRequest(room, asked.requestId));
    EXPECT_EQ(server->joinRequestStatus(asked.requestId), QStringLiteral("committed"));
    EXPECT_EQ(server->lastSeq(room), 2) << "the rival commit, then the admission";
    EXPECT_TRUE(groupHolds(*alice, room, bob.deviceId()));
    EXPECT_FALSE(groupHolds(*alice, room, dave.deviceId())) << "the rival commit was applied";
    EXPECT_FALSE(runTask(alice->db->getStagedOp(room)).has_value());

    // The new epoch is the same for everyone: bob (from the Welcome) and carol read alice.
    const std::optional<QJsonObject> polled = runTask(bob.api.getJoinRequest(asked.requestId));
    ASSERT_TRUE(polled);
    ASSERT_TRUE(runTask(bob.mls->joinFromWelcome(room, polled->value("welcome").toString())));
    runTask(carol.mls->decryptContent(room, 2, server->message(room, 2)->value("content").toObject()));
    const QJsonObject content = mlsContent(*alice, room, QJsonObject{{"type", "text"}, {"text", "hi all"}});
    for (RepoClient* reader : {&bob, &carol}) {
        const OrderedJsonObject opened = runTask(reader->mls->decryptContent(room, 3, content));
        EXPECT_EQ(QJsonDocument::fromJson(opened.toJson()).object().value("payload").toObject().value("text"),
                  "hi all")
            << reader->session().nickname().toStdString();
    }
}

// A device that is still a leaf of the group (it lost its state and files again) is taken out by
// a relayed commit before it is added again.
TEST_F(Admitting, DeviceStillInTheGroupIsRemovedBeforeItIsAddedAgain) {
    RepoClient& bob = client("bob");
    const QString room = createMlsRoom(*server, *alice, {&bob});
    storeRoomRow(*alice, room, "mls10");
    registerKey(bob);
    runTask(bob.mls->discardGroup(room));
    const std::optional<QString> keyPackage = runTask(bob.mls->createKeyPackageB64());
    const QList<QJsonObject> filed = runTask(bob.api.bootstrapJoinRequests(*keyPackage, {room}));
    ASSERT_EQ(filed.size(), 1);
    const QString requestId = filed.first().value("id").toString();

    runTask(alice->repo->_handleJoinRequest(room, requestId));
    EXPECT_EQ(server->joinRequestStatus(requestId), QStringLiteral("committed"));
    const QList<MemberInfo> members = runTask(alice->mls->listMembers(room));
    EXPECT_EQ(std::count_if(members.begin(), members.end(),
                            [&](const MemberInfo& m) { return m.identity == bob.deviceId(); }),
              1);
    EXPECT_EQ(server->lastSeq(room), 2) << "a removal, then the admission";

    // The Welcome is good: bob's device reads what alice sends next.
    const std::optional<QJsonObject> polled = runTask(bob.api.getJoinRequest(requestId));
    ASSERT_TRUE(polled);
    ASSERT_TRUE(runTask(bob.mls->joinFromWelcome(room, polled->value("welcome").toString())));
    const QJsonObject content = mlsContent(*alice, room, QJsonObject{{"type", "text"}, {"text", "again"}});
    const OrderedJsonObject opened = runTask(bob.mls->decryptContent(room, 3, content));
    EXPECT_EQ(QJsonDocument::fromJson(opened.toJson()).object().value("payload").toObject().value("text"),
              "again");
}

TEST_F(Admitting, SyncAdmitsPendingRequestsAndReportsWhenNoInviteWaits) {
    QStringList reported;
    alice->repo->onNoInviteRequests = [&](const QString& room) { reported.append(room); };

    runTask(alice->repo->_syncJoinRequests(roomId));
    EXPECT_EQ(reported, QStringList{roomId}) << "nothing waits";

    // An invite request this device cannot admit (a quiz made on another device) keeps waiting.
    const TestServer::Account phone = server->addDevice(alice->userId());
    const QString quizCode = server->createInvite(roomId, phone.deviceId, 5, true);
    RepoClient& carol = client("carol");
    registerKey(carol);
    const Asked waiting = askToJoin(carol, quizCode, QStringLiteral("c2VhbGVk"));
    reported.clear();
    runTask(alice->repo->_syncJoinRequests(roomId));
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_EQ(server->joinRequestStatus(waiting.requestId), QStringLiteral("pending"));

    // Admitted by the sync: in progress but no longer claimed, so it counts as nothing waiting
    // once the other one is gone.
    server->expireJoinRequest(waiting.requestId);
    RepoClient& bob = client("bob");
    registerKey(bob);
    const Asked admitted = askToJoin(bob, newInvite(false).value("code").toString());
    reported.clear();
    runTask(alice->repo->_syncJoinRequests(roomId));
    EXPECT_EQ(server->joinRequestStatus(admitted.requestId), QStringLiteral("committed"));
    EXPECT_TRUE(pollUntil([&] { return !reported.isEmpty(); })) << "the follow-up sync reports";
    EXPECT_TRUE(std::all_of(reported.begin(), reported.end(), [&](const QString& r) { return r == roomId; }));
}

TEST_F(Admitting, JoinDoorSummariesHoldOnlyInviteRequests) {
    RepoClient& bob = client("bob");
    const Asked invited = askToJoin(bob, newInvite(false).value("code").toString());
    const TestServer::Account laptop = server->addDevice(alice->userId());
    RepoClient aliceLaptop(laptop);
    const std::optional<QString> keyPackage = runTask(aliceLaptop.mls->createKeyPackageB64());
    ASSERT_EQ(runTask(aliceLaptop.api.bootstrapJoinRequests(*keyPackage, {roomId})).size(), 1);

    JoinDoorSummaries summaries = runTask(alice->repo->joinDoorSummaries(roomId));
    ASSERT_EQ(summaries.pending.size(), 1);
    EXPECT_EQ(summaries.pending.first().value("id").toString(), invited.requestId);
    EXPECT_TRUE(summaries.entering.isEmpty());

    ASSERT_TRUE(runTask(alice->api.claimJoinRequest(invited.requestId)));
    summaries = runTask(alice->repo->joinDoorSummaries(roomId));
    EXPECT_TRUE(summaries.pending.isEmpty());
    ASSERT_EQ(summaries.entering.size(), 1);
    EXPECT_EQ(summaries.entering.first().value("id").toString(), invited.requestId);
}

} // namespace
} // namespace zeltavo::test
