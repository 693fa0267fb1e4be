// Joining "mls10" rooms: a joiner's request, the admitter's claim, checks and completion, the
// joiner's poll and acknowledgement, relayed commits, quiz rejections, orphaned requests and
// device joins. Key packages, commits and Welcomes are opaque bytes here: the server only
// relays them.
#include "contract_fixture.h"

namespace zeltavo::test {
namespace {

class JoinsContract : public ApiContractTest {
protected:
    // Ada's "mls10" room: her device holds the group and made the invite.
    struct Vault {
        Account ada;
        QString roomId;
        QString code;
    };
    Vault vault(bool quiz = false, int maxUses = 5) {
        Vault v{signUp(QStringLiteral("Ada")), {}, {}};
        EXPECT_TRUE(runTask(v.ada.api.putSigningKey(QStringLiteral("QWRhS2V5"))));
        v.roomId = runTask(v.ada.api.createRoom(QStringLiteral("Vault"), QStringLiteral("mls10")))
                       .value("id")
                       .toString();
        v.code = runTask(v.ada.api.createInvite(v.roomId, quiz, maxUses)).value("code").toString();
        return v;
    }
    // A user who asks to join with a key package; answers the join request id.
    QString askToJoin(const Account& joiner, const QString& code,
                      std::optional<QString> sealed = std::nullopt) {
        const std::optional<JoinRoomAnswer> answer =
            runTask(joiner.api.joinRoom(code, b64("kp-" + joiner.deviceId().toLatin1()), sealed));
        EXPECT_TRUE(answer.has_value());
        if (!answer || !answer->joinRequest)
            return {};
        return answer->joinRequest->value("id").toString();
    }
    // Claims and completes as the admitter; answers the completion's client message id.
    QString admit(const Account& admitter, const QString& requestId, qint64 epochSeq) {
        EXPECT_TRUE(runTask(admitter.api.claimJoinRequest(requestId)).has_value());
        const QString clientMsgId = newId();
        const std::optional<QString> refused = runTask(admitter.api.completeJoinRequest(
            requestId, admissionCommit(clientMsgId, "commit"), epochSeq, b64("welcome")));
        EXPECT_EQ(refused, std::nullopt);
        return clientMsgId;
    }
    static QStringList idsOf(const QList<QJsonObject>& requests) {
        QStringList ids;
        for (const QJsonObject& r : requests)
            ids.append(r.value("id").toString());
        return ids;
    }
};

TEST_F(JoinsContract, AJoinerIsAdmittedByTheDeviceThatHoldsTheGroup) {
    const Vault v = vault();
    const Account bea = signUp(QStringLiteral("Bea"));
    ASSERT_TRUE(runTask(bea.api.putSigningKey(QStringLiteral("QmVhS2V5"))));

    // Bea asks: no room yet, a join request waits.
    const std::optional<JoinRoomAnswer> asked = runTask(bea.api.joinRoom(v.code, b64("kp-bea")));
    ASSERT_TRUE(asked.has_value());
    EXPECT_FALSE(asked->room.has_value());
    ASSERT_TRUE(asked->joinRequest.has_value());
    const QJsonObject& filed = *asked->joinRequest;
    const QString requestId = filed.value("id").toString();
    EXPECT_FALSE(requestId.isEmpty());
    EXPECT_EQ(filed.value("room_id").toString(), v.roomId);
    EXPECT_EQ(filed.value("room_name").toString(), "Vault");
    EXPECT_EQ(filed.value("kind").toString(), "invite");
    EXPECT_EQ(
        outcomeOf([&](const ApiClient& a) { return settled(a.joinRoom(v.code, b64("kp-bea"))); }, bea.api),
        "InviteRejected(alreadyPending)");

    // The joiner's poll sees it pending, without a Welcome.
    const std::optional<QJsonObject> polled = runTask(bea.api.getJoinRequest(requestId));
    ASSERT_TRUE(polled.has_value());
    EXPECT_EQ(polled->value("status").toString(), "pending");
    EXPECT_EQ(polled->value("room_id").toString(), v.roomId);
    EXPECT_FALSE(polled->contains("welcome"));

    // The admitter lists it, claims it and reads what the checks need.
    const JoinRequestListing listing = runTask(v.ada.api.listJoinRequests(v.roomId));
    EXPECT_EQ(idsOf(listing.pending), QStringList{requestId});
    EXPECT_EQ(listing.pending[0].value("kind").toString(), "invite");
    EXPECT_EQ(listing.pending[0].value("status").toString(), "pending");
    EXPECT_TRUE(listing.inProgress.isEmpty());
    EXPECT_TRUE(listing.orphaned.isEmpty());

    // The joining device itself never admits itself.
    EXPECT_EQ(runTask(bea.api.claimJoinRequest(requestId)), std::nullopt);
    const std::optional<QJsonObject> claimed = runTask(v.ada.api.claimJoinRequest(requestId));
    ASSERT_TRUE(claimed.has_value());
    EXPECT_EQ(claimed->value("user_id").toString(), bea.userId());
    EXPECT_EQ(claimed->value("device_id").toString(), bea.deviceId());
    EXPECT_EQ(claimed->value("key_package").toString(), b64("kp-bea"));
    EXPECT_FALSE(claimed->value("invite_id").toString().isEmpty());
    EXPECT_FALSE(claimed->contains("quiz_answer_sealed"));
    EXPECT_EQ(claimed->value("room_last_seq").toInteger(-1), 0);
    EXPECT_EQ(claimed->value("last_handshake_seq").toInteger(-1), 0);
    // Claimed already: a second claim is left alone.
    EXPECT_EQ(runTask(v.ada.api.claimJoinRequest(requestId)), std::nullopt);
    const JoinRequestListing during = runTask(v.ada.api.listJoinRequests(v.roomId));
    EXPECT_TRUE(during.pending.isEmpty());
    ASSERT_EQ(idsOf(during.inProgress), QStringList{requestId});
    EXPECT_EQ(during.inProgress[0].value("status").toString(), "claimed");

    // The key-package check reads the joiner's key from the directory.
    const QList<QJsonObject> keys = runTask(v.ada.api.deviceKeys(claimed->value("user_id").toString()));
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].value("device_id").toString(), bea.deviceId());
    EXPECT_EQ(keys[0].value("public_key").toString(), "QmVhS2V5");

    const QString commitId = newId();
    EXPECT_EQ(runTask(v.ada.api.completeJoinRequest(requestId, admissionCommit(commitId, "add-bea"),
                                                    claimed->value("last_handshake_seq").toInteger(),
                                                    b64("welcome-bea"))),
              std::nullopt);
    // The commit is a room message now, found by its client message id.
    EXPECT_EQ(runTask(v.ada.api.commitSeqByClientId(v.roomId, commitId)), 1);
    const QList<QJsonObject> messages = runTask(v.ada.api.listMessages(v.roomId, 0));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].value("client_msg_id").toString(), commitId);
    EXPECT_EQ(messages[0].value("content").toObject().value("hint").toString(), "none");

    // The joiner's poll now carries the Welcome; the acknowledgement answers the room.
    const std::optional<QJsonObject> committed = runTask(bea.api.getJoinRequest(requestId));
    ASSERT_TRUE(committed.has_value());
    EXPECT_EQ(committed->value("status").toString(), "committed");
    EXPECT_EQ(committed->value("welcome").toString(), b64("welcome-bea"));
    // Only the joining device gets the Welcome.
    EXPECT_FALSE(runTask(v.ada.api.getJoinRequest(requestId))->contains("welcome"));

    const std::optional<QJsonObject> room = runTask(bea.api.ackJoinRequest(requestId));
    ASSERT_TRUE(room.has_value());
    EXPECT_EQ(room->value("id").toString(), v.roomId);
    EXPECT_EQ(room->value("encryption_mode").toString(), "mls10");
    EXPECT_EQ(room->value("members").toArray().size(), 2);
    EXPECT_EQ(runTask(bea.api.getJoinRequest(requestId))->value("status").toString(), "active");
    // A repeated acknowledgement (its answer got lost) answers the room again.
    EXPECT_TRUE(runTask(bea.api.ackJoinRequest(requestId)).has_value());
    EXPECT_EQ(runTask(bea.api.inviteJoinedRoomId(v.code)), v.roomId);
    EXPECT_EQ(runTask(bea.api.listRooms()).rooms.size(), 1);
}

TEST_F(JoinsContract, RequestsAreListedInTheOrderTheyWereFiled) {
    const Vault v = vault(false, 50);
    std::vector<Account> joiners;
    for (int i = 0; i < 12; ++i)
        joiners.push_back(signUp(QStringLiteral("Joiner %1").arg(i)));
    QStringList filed;
    for (const Account& joiner : joiners)
        filed.append(askToJoin(joiner, v.code));
    // The admitter takes them first come, first served.
    EXPECT_EQ(idsOf(runTask(v.ada.api.listJoinRequests(v.roomId)).pending), filed);
}

TEST_F(JoinsContract, TwoAdmittingDevicesRaceForOneRequestAndOneGetsIt) {
    const Vault v = vault();
    const Account tablet = linkDevice(v.ada);
    const QString requestId = askToJoin(signUp(QStringLiteral("Bea")), v.code);

    // Both devices hear "join:requested" and claim at the same moment.
    auto first = v.ada.api.claimJoinRequest(requestId);
    auto second = tablet.api.claimJoinRequest(requestId);
    const std::optional<QJsonObject> a = runTask(std::move(first));
    const std::optional<QJsonObject> b = runTask(std::move(second));
    EXPECT_NE(a.has_value(), b.has_value());
    const Account& winner = a ? v.ada : tablet;
    const Account& loser = a ? tablet : v.ada;
    // Only the claimer completes.
    EXPECT_EQ(outcomeOf(
                  [&](const ApiClient& c) {
                      return settled(
                          c.completeJoinRequest(requestId, admissionCommit(newId(), "c"), 0, b64("w")));
                  },
                  loser.api),
              "HttpError 403");
    EXPECT_EQ(runTask(winner.api.completeJoinRequest(requestId, admissionCommit(newId(), "c"), 0, b64("w"))),
              std::nullopt);
}

TEST_F(JoinsContract, ACompletionOnAStaleEpochAnswersTheServersCode) {
    const Vault v = vault();
    const Account bea = signUp(QStringLiteral("Bea"));
    const QString requestId = askToJoin(bea, v.code);
    ASSERT_TRUE(runTask(v.ada.api.claimJoinRequest(requestId)).has_value());
    // Another commit moved the epoch on meanwhile.
    ASSERT_TRUE(
        runTask(v.ada.api.relayCommit(v.roomId, newId(), mlsEnvelope("other", QStringLiteral("none")), 0))
            .has_value());

    EXPECT_EQ(runTask(v.ada.api.completeJoinRequest(requestId, admissionCommit(newId(), "add"), 0, b64("w"))),
              QStringLiteral("stale_epoch"));
    // The admitter catches up and tries once more with a fresh commit.
    EXPECT_EQ(runTask(v.ada.api.completeJoinRequest(requestId, admissionCommit(newId(), "add"), 1, b64("w"))),
              std::nullopt);
    // Completed: a further completion is refused with a code of its own.
    const std::optional<QString> again =
        runTask(v.ada.api.completeJoinRequest(requestId, admissionCommit(newId(), "add"), 2, b64("w")));
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(*again, "stale_epoch");
}

TEST_F(JoinsContract, RelayedCommitsAreOrderedByEpochAndFoundByClientMessageId) {
    const Vault v = vault();
    const QString first = newId();
    const std::optional<QJsonObject> stored =
        runTask(v.ada.api.relayCommit(v.roomId, first, mlsEnvelope("remove", QStringLiteral("none")), 0));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->value("seq").toInteger(), 1);
    EXPECT_EQ(stored->value("room_id").toString(), v.roomId);
    EXPECT_EQ(stored->value("sender_id").toString(), v.ada.userId());
    EXPECT_EQ(stored->value("client_msg_id").toString(), first);
    EXPECT_EQ(stored->value("content").toObject().value("payload").toObject().value("ct").toString(),
              b64("remove"));

    // A lost answer sent again gives the stored commit, not a second one.
    const std::optional<QJsonObject> resent =
        runTask(v.ada.api.relayCommit(v.roomId, first, mlsEnvelope("remove", QStringLiteral("none")), 0));
    ASSERT_TRUE(resent.has_value());
    EXPECT_EQ(resent->value("seq").toInteger(), 1);
    EXPECT_EQ(server().lastSeq(v.roomId), 1);

    // The epoch moved on: a commit on the old one is refused (nothing), one on the new is stored.
    EXPECT_EQ(
        runTask(v.ada.api.relayCommit(v.roomId, newId(), mlsEnvelope("late", QStringLiteral("none")), 0)),
        std::nullopt);
    const QString second = newId();
    EXPECT_EQ(runTask(v.ada.api.relayCommit(v.roomId, second, mlsEnvelope("next", QStringLiteral("none")), 1))
                  ->value("seq")
                  .toInteger(),
              2);

    EXPECT_EQ(runTask(v.ada.api.commitSeqByClientId(v.roomId, first)), 1);
    EXPECT_EQ(runTask(v.ada.api.commitSeqByClientId(v.roomId, second)), 2);
    EXPECT_EQ(runTask(v.ada.api.commitSeqByClientId(v.roomId, newId())), std::nullopt);
    // An application message is no commit.
    const QString chat = newId();
    server().sendEvent(v.roomId, v.ada.userId(),
                       QJsonObject{{"v", 2}, {"alg", "mls10"}, {"payload", QJsonObject{{"ct", "eA=="}}}},
                       chat);
    EXPECT_EQ(runTask(v.ada.api.commitSeqByClientId(v.roomId, chat)), std::nullopt);

    // Commits belong in "mls10" rooms and carry "mls10" envelopes.
    const QString plainRoom = runTask(v.ada.api.createRoom(QStringLiteral("Open"))).value("id").toString();
    const std::vector<RefusalRow> rows = {
        {"a plain room",
         [&](const ApiClient& a) {
             return settled(a.relayCommit(plainRoom, newId(), mlsEnvelope("x", "none"), 0));
         },
         "HttpError 422"},
        {"a plain envelope",
         [&](const ApiClient& a) {
             return settled(
                 a.relayCommit(v.roomId, newId(), OrderedJsonObject::fromJsonObject(plainText("hi")), 2));
         },
         "HttpError 400"},
    };
    expectRows(v.ada.api, rows);
}

TEST_F(JoinsContract, AWrongQuizAnswerIsRejectedAndCountedUntilTheQuizLocks) {
    server().setQuizLockThreshold(2);
    const Vault v = vault(true);
    const Account bea = signUp(QStringLiteral("Bea"));
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.joinRoom(v.code, b64("kp"))); }, bea.api),
              "QuizRequired");

    const QString first = askToJoin(bea, v.code, b64("sealed-wrong"));
    const std::optional<QJsonObject> claimed = runTask(v.ada.api.claimJoinRequest(first));
    ASSERT_TRUE(claimed.has_value());
    EXPECT_EQ(claimed->value("quiz_answer_sealed").toString(), b64("sealed-wrong"));
    const std::optional<RejectQuizState> once =
        runTask(v.ada.api.rejectJoinRequest(first, QStringLiteral("quiz_wrong")));
    ASSERT_TRUE(once.has_value());
    EXPECT_EQ(once->misses, 1);
    EXPECT_FALSE(once->locked);
    EXPECT_EQ(runTask(bea.api.getJoinRequest(first))->value("status").toString(), "failed");

    // The rejected request frees the invite's use; the joiner may try again.
    const QString second = askToJoin(bea, v.code, b64("sealed-wrong-again"));
    ASSERT_TRUE(runTask(v.ada.api.claimJoinRequest(second)).has_value());
    const std::optional<RejectQuizState> twice =
        runTask(v.ada.api.rejectJoinRequest(second, QStringLiteral("quiz_wrong")));
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(twice->misses, 2);
    EXPECT_TRUE(twice->locked);
    const QList<QJsonObject> invites = runTask(v.ada.api.listInvites(v.roomId));
    ASSERT_EQ(invites.size(), 1);
    EXPECT_EQ(invites[0].value("quiz_locked"), QJsonValue(true));
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.joinRoom(v.code, b64("kp"), b64("s"))); },
                        bea.api),
              "InviteRejected(full)");
}

TEST_F(JoinsContract, ARejectionWithoutAReasonCarriesNoQuizState) {
    const Vault v = vault(true);
    const Account bea = signUp(QStringLiteral("Bea"));
    const QString requestId = askToJoin(bea, v.code, b64("sealed"));
    // Only the device that made a quiz invite can open its answers.
    const Account ada2 = linkDevice(v.ada);
    EXPECT_EQ(runTask(ada2.api.claimJoinRequest(requestId)), std::nullopt);
    // A rejection needs a claim first.
    EXPECT_EQ(
        outcomeOf([&](const ApiClient& a) { return settled(a.rejectJoinRequest(requestId)); }, v.ada.api),
        "HttpError 409");

    ASSERT_TRUE(runTask(v.ada.api.claimJoinRequest(requestId)).has_value());
    // The key package is not the joiner's: rejected without a reason, and no quiz is counted.
    EXPECT_EQ(runTask(v.ada.api.rejectJoinRequest(requestId)), std::nullopt);
    EXPECT_EQ(runTask(bea.api.getJoinRequest(requestId))->value("status").toString(), "failed");
    EXPECT_EQ(runTask(v.ada.api.listInvites(v.roomId))[0].value("quiz_locked"), QJsonValue(false));
    // The poller of a closed request gets JoinClosed from the acknowledgement.
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.ackJoinRequest(requestId)); }, bea.api),
              "JoinClosed");
}

TEST_F(JoinsContract, AnAbandonedCommittedJoinIsOrphanedUntilAMemberResolvesIt) {
    const Vault v = vault();
    const Account bea = signUp(QStringLiteral("Bea"));
    const QString requestId = askToJoin(bea, v.code);
    admit(v.ada, requestId, 0);

    // The Welcome did not open on Bea's device: she abandons, and the request is orphaned.
    runTask(bea.api.abandonJoinRequest(requestId));
    EXPECT_EQ(runTask(bea.api.getJoinRequest(requestId))->value("status").toString(), "orphaned");
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.ackJoinRequest(requestId)); }, bea.api),
              "JoinClosed");
    const JoinRequestListing listing = runTask(v.ada.api.listJoinRequests(v.roomId));
    ASSERT_EQ(idsOf(listing.orphaned), QStringList{requestId});

    // The clean-up reads the orphan's device, removes it from the group, then resolves.
    const std::optional<QJsonObject> orphan = runTask(v.ada.api.getJoinRequest(requestId));
    ASSERT_TRUE(orphan.has_value());
    EXPECT_EQ(orphan->value("device_id").toString(), bea.deviceId());
    ASSERT_TRUE(
        runTask(v.ada.api.relayCommit(v.roomId, newId(), mlsEnvelope("remove-bea", "none"), 1)).has_value());
    runTask(v.ada.api.resolveJoinRequest(requestId));
    EXPECT_EQ(runTask(v.ada.api.getJoinRequest(requestId))->value("status").toString(), "resolved");
    EXPECT_TRUE(runTask(v.ada.api.listJoinRequests(v.roomId)).orphaned.isEmpty());
    // Resolved again, or gone altogether, counts as done.
    runTask(v.ada.api.resolveJoinRequest(requestId));
    runTask(v.ada.api.resolveJoinRequest(newId()));
    // Only an orphan is resolved.
    const QString open = askToJoin(signUp(QStringLiteral("Cy")), v.code);
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.resolveJoinRequest(open)); }, v.ada.api),
              "HttpError 409");
}

TEST_F(JoinsContract, AnAbandonedOpenRequestFailsAndFreesItsUse) {
    const Vault v = vault(false, 1);
    const Account bea = signUp(QStringLiteral("Bea"));
    const QString requestId = askToJoin(bea, v.code);
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.joinRoom(v.code, b64("kp"))); },
                        signUp(QStringLiteral("Cy")).api),
              "InviteRejected(full)");
    // Only the joining device abandons its request.
    EXPECT_EQ(
        outcomeOf([&](const ApiClient& a) { return settled(a.abandonJoinRequest(requestId)); }, v.ada.api),
        "HttpError 403");
    runTask(bea.api.abandonJoinRequest(requestId));
    EXPECT_EQ(runTask(bea.api.getJoinRequest(requestId))->value("status").toString(), "failed");
    EXPECT_FALSE(askToJoin(signUp(QStringLiteral("Dee")), v.code).isEmpty());
}

TEST_F(JoinsContract, ANewDeviceFilesADeviceJoinForEachEncryptedRoom) {
    const Vault v = vault();
    const QString plainRoom = runTask(v.ada.api.createRoom(QStringLiteral("Open"))).value("id").toString();
    const QString otherVault =
        runTask(signUp(QStringLiteral("Bea")).api.createRoom(QStringLiteral("Hers"), QStringLiteral("mls10")))
            .value("id")
            .toString();
    const Account laptop = linkDevice(v.ada);
    ASSERT_TRUE(runTask(laptop.api.putSigningKey(QStringLiteral("TGFwdG9w"))));

    // Rooms that are not this user's encrypted rooms are passed over.
    const QList<QJsonObject> filed = runTask(
        laptop.api.bootstrapJoinRequests(b64("kp-laptop"), {v.roomId, plainRoom, otherVault, newId()}));
    ASSERT_EQ(filed.size(), 1);
    const QString requestId = filed[0].value("id").toString();
    EXPECT_EQ(filed[0].value("room_id").toString(), v.roomId);
    EXPECT_EQ(filed[0].value("kind").toString(), "link");
    EXPECT_EQ(filed[0].value("status").toString(), "pending");
    // Filing again gives the same open request.
    EXPECT_EQ(idsOf(runTask(laptop.api.bootstrapJoinRequests(b64("kp-laptop-2"), {v.roomId}))),
              QStringList{requestId});

    const JoinRequestListing listing = runTask(v.ada.api.listJoinRequests(v.roomId));
    ASSERT_EQ(idsOf(listing.pending), QStringList{requestId});
    EXPECT_EQ(listing.pending[0].value("kind").toString(), "link");

    const std::optional<QJsonObject> claimed = runTask(v.ada.api.claimJoinRequest(requestId));
    ASSERT_TRUE(claimed.has_value());
    EXPECT_EQ(claimed->value("user_id").toString(), v.ada.userId());
    EXPECT_EQ(claimed->value("device_id").toString(), laptop.deviceId());
    EXPECT_EQ(claimed->value("key_package").toString(), b64("kp-laptop-2"));
    EXPECT_FALSE(claimed->contains("invite_id"));
    ASSERT_EQ(runTask(v.ada.api.completeJoinRequest(requestId, admissionCommit(newId(), "add-laptop"), 0,
                                                    b64("w"))),
              std::nullopt);

    const std::optional<QJsonObject> committed = runTask(laptop.api.getJoinRequest(requestId));
    ASSERT_TRUE(committed.has_value());
    EXPECT_EQ(committed->value("welcome").toString(), b64("w"));
    const std::optional<QJsonObject> room = runTask(laptop.api.ackJoinRequest(requestId));
    ASSERT_TRUE(room.has_value());
    EXPECT_EQ(room->value("id").toString(), v.roomId);
    EXPECT_EQ(room->value("members").toArray().size(), 1);
}

} // namespace
} // namespace zeltavo::test
