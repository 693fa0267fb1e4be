// Invites made on this device (stored with their quiz), listed, refreshed and revoked; approval
// records read through the repository's cache and decided by another member with a real
// signature of its device key.
#include "repo_harness.h"

#include "core/api/api_errors.h"
#include "core/approval_bytes.h"
#include "core/mls/mls_quiz.h"

#include <QCryptographicHash>
#include <QJsonDocument>

namespace zeltavo::test {
namespace {

using Quiz = ChatRepository::InviteQuiz;

// Each test starts with alice, a room she made on the server and a repository that is built but
// not started. Tests therefore call the repository's methods themselves and compare three places:
// the returned value, alice's database row and the server's own answer.
class Invites : public RepoFixture {
protected:
    void SetUp() override {
        RepoFixture::SetUp();
        alice = &client("alice");
        roomId = runTask(alice->api.createRoom(QStringLiteral("Club"))).value("id").toString();
        alice->build();
        // The MLS service opens the native library the quiz keys come from.
        ASSERT_TRUE(runTask(alice->mls->signingPublicKeyB64()).has_value());
    }

    // Makes a new key pair on each call, and relies on SetUp having opened the MLS service first.
    // The initialiser is positional: answer, public key, question, secret key. All four values are
    // strings, so the compiler would not notice two of them swapped.
    Quiz freshQuiz(const QString& question, const QString& answer) {
        const QuizKeyPair keys = runTask(quizKeypair());
        return Quiz{answer, QString::fromLatin1(keys.publicKey.toBase64()), question,
                    QString::fromLatin1(keys.secretKey.toBase64())};
    }
    // Reads the row straight from alice's database, past the repository, so a test sees what was
    // really written. Several callers dereference the result at once, which holds only for an
    // invite whose row exists.
    std::optional<MyInvite> stored(const QString& inviteId) {
        return runTask(alice->db->myInviteById(inviteId));
    }

    RepoClient* alice = nullptr;
    QString roomId;
};

TEST_F(Invites, ACreatedInviteIsStoredWithItsQuizAndListedInTheServersOrder) {
    const struct Case {
        const char* what;
        qint64 maxUses;
        bool quiz;
        // An empty value leaves the lifetime to the server, which the expiry check below takes to
        // be 7 days.
        std::optional<qint64> days;
    } cases[] = {
        {"no quiz, the server's lifetime", 5, false, std::nullopt},
        {"a quiz, three days", 1, true, 3},
    };
    QStringList made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Quiz> quiz =
            c.quiz ? std::optional<Quiz>(freshQuiz("Favourite colour?", "Blue")) : std::nullopt;
        // Taken before the request, so createdAt can't be smaller even though both are whole
        // seconds.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const MyInvite invite = runTask(alice->repo->createInvite(roomId, c.maxUses, quiz, c.days));
        made << invite.id;
        EXPECT_EQ(stored(invite.id), invite) << "the answer is the stored row";
        EXPECT_EQ(invite.roomId, roomId);
        EXPECT_EQ(invite.maxUses, c.maxUses);
        EXPECT_EQ(invite.useCount, 0);
        EXPECT_FALSE(invite.revoked);
        EXPECT_FALSE(invite.quizLocked);
        EXPECT_GE(invite.createdAt, before);
        // Three days give 3 * 86400 = 259200 seconds and an empty value gives 7 * 86400 = 604800.
        // The 5 seconds of tolerance cover the time the request itself takes.
        EXPECT_NEAR(double(invite.expiresAt - before), double(c.days.value_or(7) * 86400), 5.0);
        EXPECT_EQ(server->inviteUseCount(invite.code), 0) << "the code is the server's";
        // Without a quiz the four columns must be empty optionals, not empty strings; with one
        // they must hold exactly what the caller passed in, the secret key included, since the
        // device needs it to open answers later.
        EXPECT_EQ(invite.quizQuestion, quiz ? std::optional(quiz->question) : std::nullopt);
        EXPECT_EQ(invite.quizAnswer, quiz ? std::optional(quiz->answer) : std::nullopt);
        EXPECT_EQ(invite.quizSecretKey, quiz ? std::optional(quiz->secretKeyB64) : std::nullopt);
        EXPECT_EQ(invite.quizPublicKey, quiz ? std::optional(quiz->publicKeyB64) : std::nullopt);

        // Only a quiz invite told the server it has one: its joiner must bring a sealed answer.
        RepoClient& joiner = client("joiner");
        // The join brings neither key package nor sealed answer. Only QuizRequired is caught, so
        // any other refusal fails the test instead of passing as a quiz. In the first case the
        // join succeeds and uses up one use, which the listing below counts.
        bool quizRequired = false;
        try {
            runTask(joiner.api.joinRoom(invite.code));
        } catch (const QuizRequired&) {
            quizRequired = true;
        }
        EXPECT_EQ(quizRequired, c.quiz);
    }

    const QList<ChatRepository::RoomInviteSummary> listed = runTask(alice->repo->listRoomInvites(roomId));
    // Stops the test here if the size is wrong, because the lines below index both entries.
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed.at(0).id, made.at(0));
    EXPECT_EQ(listed.at(1).id, made.at(1));
    EXPECT_EQ(listed.at(0).createdBy, alice->userId());
    EXPECT_EQ(listed.at(0).maxUses, 5);
    EXPECT_EQ(listed.at(0).useCount, 1) << "the joiner without a quiz got in";
    // The join refused for its quiz must not consume a use.
    EXPECT_EQ(listed.at(1).useCount, 0);
    // The listing carries a date-time and the row whole seconds, so the two are compared in
    // seconds.
    EXPECT_EQ(listed.at(1).expiresAt.toSecsSinceEpoch(), stored(made.at(1))->expiresAt);
}

TEST_F(Invites, ARefusedCreationStoresNothing) {
    // Zero uses is the value the server turns down. The test doesn't fix the type of the
    // exception, only that the failure reaches the caller.
    EXPECT_ANY_THROW(runTask(alice->repo->createInvite(roomId, 0, std::nullopt, std::nullopt)));
    // The first value of the watch is the present content of the table for this room. It would
    // hold a row if the invite were stored before the server had agreed.
    EXPECT_TRUE(runTask(alice->db->watchMyInvites(roomId)->first()).isEmpty());
}

// Use counts and quiz locks come from the server; an unexpired invite the server no longer
// lists was revoked elsewhere.
TEST_F(Invites, RefreshCopiesUseCountsQuizLocksAndRevocationsByAbsence) {
    // The quiz invite gets an encrypted room because a join there becomes a join request that the
    // inviting device must answer. In the plain room bob gets in at once, which is what raises the
    // use count.
    const QString secretRoom = createMlsRoom(*server, *alice, {});
    // One wrong answer is enough to lock the quiz, so a single refused joiner will do.
    server->setQuizLockThreshold(1);
    const Quiz quiz = freshQuiz("Pet's name?", "Rex");
    // Each of the three invites shows one effect: this one is used, the next is revoked and the
    // last has its quiz locked.
    const MyInvite plain = runTask(alice->repo->createInvite(roomId, 3, std::nullopt, std::nullopt));
    const MyInvite gone = runTask(alice->repo->createInvite(roomId, 3, std::nullopt, std::nullopt));
    const MyInvite quizzed = runTask(alice->repo->createInvite(secretRoom, 3, quiz, std::nullopt));

    RepoClient& bob = client("bob");
    ASSERT_TRUE(runTask(bob.api.joinRoom(plain.code)).has_value());
    // Goes through the API and not the repository, so alice's own row still says unrevoked until
    // the refresh.
    runTask(alice->api.revokeInvite(roomId, gone.id)); // another device of alice, say

    // A wrong answer sealed to the quiz key, refused by the inviting device: the quiz locks.
    RepoClient& carol = client("carol");
    const QString keyPackage = runTask(carol.mls->createKeyPackageB64()).value();
    // The key package takes part in the sealing, so the very same package has to go into joinRoom
    // below; the opening side works with the package that the request carries.
    const QByteArray sealed = runTask(quizSeal(QByteArray::fromBase64(quiz.publicKeyB64.toLatin1()),
                                               QByteArray::fromBase64(keyPackage.toLatin1()), "Fido"));
    const std::optional<JoinRoomAnswer> asked =
        runTask(carol.api.joinRoom(quizzed.code, keyPackage, QString::fromLatin1(sealed.toBase64())));
    ASSERT_TRUE(asked && asked->joinRequest);
    const QString requestId = asked->joinRequest->value("id").toString();
    // The test plays the inviting device by hand: it claims the request, then rejects it with the
    // reason for a wrong answer.
    ASSERT_TRUE(runTask(alice->api.claimJoinRequest(requestId)).has_value());
    runTask(alice->api.rejectJoinRequest(requestId, QStringLiteral("quiz_wrong")));

    // A refresh covers one room, so the quiz invite in the other room needs its own call.
    runTask(alice->repo->refreshInvites(roomId));
    runTask(alice->repo->refreshInvites(secretRoom));
    EXPECT_EQ(stored(plain.id)->useCount, 1);
    // An invite that is still listed must not be caught by the rule for absent ones.
    EXPECT_FALSE(stored(plain.id)->revoked);
    EXPECT_TRUE(stored(gone.id)->revoked);
    EXPECT_TRUE(stored(quizzed.id)->quizLocked);
    EXPECT_EQ(stored(quizzed.id)->quizSecretKey, quiz.secretKeyB64) << "the quiz stays for later joiners";
}

TEST_F(Invites, RefreshWithTheServerUnreachableChangesNothingAndRaisesNothing) {
    const MyInvite invite = runTask(alice->repo->createInvite(roomId, 2, std::nullopt, std::nullopt));
    server->stop();
    // The background refresh swallows the failure, while the listing that a user asks for passes
    // it on.
    EXPECT_NO_THROW(runTask(alice->repo->refreshInvites(roomId)));
    EXPECT_ANY_THROW(runTask(alice->repo->listRoomInvites(roomId)));
    // A failed request must not be read as an empty list: by the absence rule, that would mark
    // this invite as revoked.
    EXPECT_EQ(stored(invite.id), invite);
    ASSERT_TRUE(server->restart());
}

TEST_F(Invites, RevokingAsksTheServerFirst) {
    const QString otherRoom = runTask(alice->api.createRoom(QStringLiteral("Other"))).value("id").toString();
    const MyInvite invite = runTask(alice->repo->createInvite(roomId, 2, std::nullopt, std::nullopt));

    // The server refuses (the invite is not of that room): the row stays as it was.
    EXPECT_THROW(runTask(alice->repo->revokeInvite(otherRoom, invite.id)), HttpError);
    EXPECT_FALSE(stored(invite.id)->revoked);

    runTask(alice->repo->revokeInvite(roomId, invite.id));
    EXPECT_TRUE(stored(invite.id)->revoked);
    // The server drops revoked invites from its list, which is the behaviour that lets a refresh
    // conclude a revocation from absence.
    EXPECT_TRUE(runTask(alice->repo->listRoomInvites(roomId)).isEmpty());
    RepoClient& late = client("late");
    EXPECT_ANY_THROW(runTask(late.api.joinRoom(invite.code))) << "the code no longer lets anyone in";
}

// Alice watches approvals through a started repository, while bob decides them through his API and
// device key alone. The record itself is created on the server in the name of a third member.
class Approvals : public RepoFixture {
protected:
    void SetUp() override {
        RepoFixture::SetUp();
        alice = &client("alice");
        bob = &client("bob");
        roomId = runTask(alice->api.createRoom(QStringLiteral("Ops"))).value("id").toString();
        server->addMember(roomId, bob->userId());
        const TestServer::Account agent = server->createUser(QStringLiteral("agent"));
        server->addMember(roomId, agent.userId);
        approvalId = server->createApproval(roomId, agent.userId, canonical);
        ASSERT_FALSE(approvalId.isEmpty());
        alice->start();
        // An update sent before alice has joined the room's topic would not reach her, so the
        // tests begin only once the topic is joined.
        ASSERT_TRUE(pollUntil([&] { return alice->repo->_joinedTopics.contains("room:" + roomId); }));
        // Bob decides with his device key, as the approval card does.
        const std::optional<QString> key = runTask(bob->mls->signingPublicKeyB64());
        ASSERT_TRUE(key);
        ASSERT_TRUE(runTask(bob->api.putSigningKey(*key)));
    }

    // The approval card's signature: the grant bytes over the canonical digest and the record's
    // challenge, for the given signer ids.
    QString signedDecision(bool grant, const QString& signerUserId, const QString& signerDeviceId) {
        // The challenge comes from the server's record on every call, so each signature costs one
        // read of the record by bob.
        const QJsonObject record = runTask(bob->api.getApproval(approvalId));
        const QByteArray bytes = grantBytes(
            GrantBytesArgs{approvalId, roomId, signerUserId, signerDeviceId,
                           QCryptographicHash::hash(canonical, QCryptographicHash::Sha256), grant,
                           QByteArray::fromBase64(record.value("challenge").toString().toLatin1())});
        return runTask(bob->mls->signB64(bytes)).value();
    }
    // Turns a refusal into text such as "403 invalid_signature", so that status and code are
    // compared together. An absent status shows as 0 and an absent code as nothing. Exceptions of
    // other types pass through to the test.
    static QString errorCodeOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const HttpError& e) {
            return QString::number(e.status().value_or(0)) + QLatin1Char(' ') +
                   e.errorCode().value_or(QString());
        }
        return QStringLiteral("no error");
    }

    // The same bytes go to the server in SetUp and into the digest in signedDecision. Even a
    // changed space would alter the SHA-256 and make a genuine signature fail, so both must use
    // this one constant.
    const QByteArray canonical = R"({"v":1,"action":"room.pin.set","target":"seq:3","max_uses":1})";
    RepoClient* alice = nullptr;
    RepoClient* bob = nullptr;
    QString roomId;
    QString approvalId;
};

TEST_F(Approvals, ARecordIsCachedUntilForcedOrUpdatedAndDecidedWithARealSignature) {
    const QJsonObject first = runTask(alice->repo->fetchApproval(approvalId));
    EXPECT_EQ(first.value("status").toString(), "pending");
    EXPECT_EQ(server->approvalReadCount(approvalId), 1);
    EXPECT_EQ(runTask(alice->repo->fetchApproval(approvalId)), first);
    EXPECT_EQ(server->approvalReadCount(approvalId), 1) << "the second read comes from the cache";
    runTask(alice->repo->fetchApproval(approvalId, true));
    EXPECT_EQ(server->approvalReadCount(approvalId), 2) << "force asks the server again";

    // Forgeries the server refuses: nothing changes, nothing is announced.
    QStringList updates;
    // Connected before the forgeries are sent, so an announcement caused by one of them would be
    // recorded too.
    QObject::connect(alice->repo.get(), &ChatRepository::approvalUpdates,
                     [&](const QString& id) { updates << id; });
    // The first two cases differ only in the grant flag: what was signed is the opposite of what
    // is posted. In the third the flags agree, so the device id in the signed bytes is the only
    // thing wrong.
    const struct Forgery {
        const char* what;
        bool signedGrant; // what the signature covers
        bool postedGrant; // what is asked for
        bool otherDevice; // bytes naming another device
    } forgeries[] = {
        {"a denial's signature sent as a grant", false, true, false},
        {"a grant's signature sent as a denial", true, false, false},
        {"bytes naming another device", true, true, true},
    };
    for (const Forgery& f : forgeries) {
        SCOPED_TRACE(f.what);
        // Every signature is made with bob's registered key; what fails is the match between the
        // signed bytes and the request.
        const QString signature =
            signedDecision(f.signedGrant, bob->userId(), f.otherDevice ? alice->deviceId() : bob->deviceId());
        EXPECT_EQ(
            errorCodeOf([&] { runTask(bob->api.decideApproval(approvalId, f.postedGrant, signature)); }),
            "403 invalid_signature");
    }
    EXPECT_EQ(runTask(bob->api.getApproval(approvalId)).value("status").toString(), "pending");

    const QString signature = signedDecision(true, bob->userId(), bob->deviceId());
    // Counted after signedDecision, which reads the record itself and would otherwise spoil the
    // difference checked at the end.
    const int readsBefore = server->approvalReadCount(approvalId);
    const QJsonObject granted = runTask(bob->api.decideApproval(approvalId, true, signature));
    EXPECT_EQ(granted.value("status").toString(), "granted");
    ASSERT_TRUE(pollUntil([&] { return !updates.isEmpty(); }));
    EXPECT_EQ(updates, QStringList{approvalId}) << "only the real decision was announced";
    // Not forced: a record still in the cache would come back as pending.
    const QJsonObject fresh = runTask(alice->repo->fetchApproval(approvalId));
    EXPECT_EQ(fresh.value("status").toString(), "granted") << "the update dropped the cached record";
    EXPECT_EQ(fresh.value("signer_user_id").toString(), bob->userId());
    EXPECT_EQ(server->approvalReadCount(approvalId), readsBefore + 1);
}

// The record fetched while an update arrives may predate it: it is not kept.
TEST_F(Approvals, AnUpdateDuringAFetchKeepsItsAnswerOutOfTheCache) {
    auto fetching = alice->repo->fetchApproval(approvalId); // waits for the server's answer
    // The event is handed to the repository directly instead of being provoked on the server, so
    // it is certain to fall between the request and its answer.
    runTask(
        alice->repo->_onRoomEvent(roomId, PhoenixEvent{"approval:update", {{"approval_id", approvalId}}}));
    // The caller still gets the answer it waited for; it is only kept from the cache.
    EXPECT_EQ(runTask(std::move(fetching)).value("id").toString(), approvalId);
    runTask(alice->repo->fetchApproval(approvalId));
    // One read was the interrupted fetch and one the fetch after it. Had the first answer been
    // cached, the count would have stayed at 1.
    EXPECT_EQ(server->approvalReadCount(approvalId), 2) << "the next read asked the server again";
}

TEST_F(Approvals, AFailedFetchLeavesTheCachedRecord) {
    const QJsonObject cached = runTask(alice->repo->fetchApproval(approvalId));
    server->stop();
    // Forcing passes over the cache and meets the stopped server, so the failure comes from the
    // request itself.
    EXPECT_ANY_THROW(runTask(alice->repo->fetchApproval(approvalId, true)));
    // With the server down this answer can only come from the cache, which shows that a forced
    // fetch doesn't drop the old record before it has a new one.
    EXPECT_EQ(runTask(alice->repo->fetchApproval(approvalId)), cached);
    ASSERT_TRUE(server->restart());
}

} // namespace
} // namespace zeltavo::test
