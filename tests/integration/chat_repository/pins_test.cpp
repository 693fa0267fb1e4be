// Key pins and unverified devices between real clients: first sight from the key directory,
// the room held while a device is unverified and released once it resolves, forged senders,
// the verdicts of handshakes, the roster check and verified members.

#include "e2e_story.h"

namespace zeltavo::test {
namespace {

class PinsTest : public RepoFixture {
protected:
    static std::optional<KeyPin> pinOf(RepoClient& c, const QString& deviceId) {
        return runTask(c.db->getKeyPin(deviceId));
    }
    static void pin(RepoClient& c, const QString& userId, const QString& deviceId, const QString& key) {
        runTask(c.repo->_pinObserved(userId, deviceId, key));
    }
    static bool held(RepoClient& c, const QString& roomId) {
        return runTask(c.db->hasUnverifiedLeaves(roomId));
    }
    // Alice's started repository in an "mls10" room of `owner`; every one of `others` enters
    // the group by a commit that Alice receives.
    QString onlineRoom(RepoClient& owner, RepoClient& alice, QList<RepoClient*> others = {}) {
        const QString roomId = createMlsRoom(*server, owner, {&alice});
        alice.start();
        EXPECT_TRUE(eventually([&] { return onChannel(alice, roomId) && alice.repo->_activities == 0; }));
        for (RepoClient* other : others)
            addByHand(owner, *other, alice, roomId);
        return roomId;
    }
    // `joiner` enters by a commit of `owner`, which `watcher` has stored once this returns.
    void addByHand(RepoClient& owner, RepoClient& joiner, RepoClient& watcher, const QString& roomId) {
        server->addMember(roomId, joiner.userId());
        const qint64 seq = relayAddByHand(*server, owner, joiner, roomId);
        EXPECT_TRUE(eventually([&] { return messageAt(watcher, roomId, seq).has_value(); }));
    }
    int storedFrom(const QString& roomId, const QString& clientMsgId) {
        int count = 0;
        for (const QJsonObject& m : server->storedMessages(roomId))
            count += m.value("client_msg_id").toString() == clientMsgId ? 1 : 0;
        return count;
    }
    // A handshake's stored form, as decryption gives it.
    static OrderedJsonObject handshake(const QJsonObject& payload) {
        return OrderedJsonObject{{"v", 2}, {"alg", "mls10"}, {"payload", OrderedJsonValue(payload)}};
    }
    static QJsonObject serverMessage(const QString& roomId, const QString& senderId) {
        return QJsonObject{
            {"room_id", roomId}, {"seq", 1}, {"id", "m1"}, {"sender_id", senderId}, {"client_msg_id", "c1"}};
    }
};

TEST_F(PinsTest, AnUnknownDeviceHoldsTheRoomUntilTheDirectoryNamesItThenIsPinnedAndTheOutboxGoesOnce) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = onlineRoom(bob, alice);
    RepoClient laptop(server->addDevice(bob.userId()));

    // Bob's new laptop enters the group before its key is in the directory.
    relayAddByHand(*server, bob, laptop, roomId);
    ASSERT_TRUE(eventually([&] { return unverifiedOf(alice, roomId) == QStringList{laptop.deviceId()}; }));
    runTask(alice.repo->sendText(roomId, "held"));
    ASSERT_EQ(alice.outbox().size(), 1);
    const QString clientMsgId = alice.outbox().first().clientMsgId;
    runTask(alice.repo->flushPending());
    EXPECT_EQ(alice.outbox().size(), 1);
    EXPECT_EQ(storedFrom(roomId, clientMsgId), 0);
    EXPECT_FALSE(pinOf(alice, laptop.deviceId())) << "a key seen only in the group is never pinned";

    // Once the directory names the laptop's key, a nudge settles it at once.
    const QString key = registerSigningKey(laptop);
    runTask(alice.repo->_resolveUnverifiedLeaves(roomId));
    ASSERT_TRUE(eventually([&] { return alice.outbox().isEmpty(); }));
    EXPECT_TRUE(unverifiedOf(alice, roomId).isEmpty());
    const std::optional<KeyPin> pinned = pinOf(alice, laptop.deviceId());
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->userId, bob.userId());
    EXPECT_EQ(pinned->publicKey, key);
    EXPECT_GT(pinned->firstSeenAt, 0);
    EXPECT_FALSE(pinned->mismatchedAt);
    EXPECT_FALSE(pinned->verifiedAt);

    // Exactly once, whatever else flushes.
    runTask(alice.repo->flushPending());
    runTask(alice.repo->nudgeCatchUp());
    EXPECT_TRUE(eventually([&] { return !alice.repo->_resolvingLeaves.contains(roomId); }));
    EXPECT_EQ(storedFrom(roomId, clientMsgId), 1);
    EXPECT_EQ(server->roomPushCount("message:send"), 1);
}

// The resolver gives up after its tries when the directory keeps failing (a server busy past the
// request time-out). What it leaves is a recorded device with no pin and no resolver running;
// the room's next outbox pass must start it again, or the outbox stays held for good.
TEST_F(PinsTest, AnOutboxHeldAfterTheResolverGaveUpStartsItAgainAndGoesOnceTheDirectoryAnswers) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = onlineRoom(bob, alice);
    RepoClient laptop(server->addDevice(bob.userId()));
    const QString key = registerSigningKey(laptop);
    runTask(alice.db->upsertUnverifiedLeaf(roomId, laptop.deviceId(), key));
    ASSERT_FALSE(alice.repo->_resolvingLeaves.contains(roomId));

    runTask(alice.repo->sendText(roomId, "held, then sent"));
    EXPECT_TRUE(eventually([&] { return alice.outbox().isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(unverifiedOf(alice, roomId).isEmpty());
    ASSERT_TRUE(pinOf(alice, laptop.deviceId()));
    EXPECT_EQ(pinOf(alice, laptop.deviceId())->publicKey, key);
    EXPECT_EQ(server->roomPushCount("message:send"), 1);
}

TEST_F(PinsTest, AKeyOtherThanThePinMarksItMismatchedAndHoldsTheRoomWhateverTheDirectorySays) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = onlineRoom(bob, alice);
    // Alice pinned carol's device from the directory (as an admission does) ...
    pin(alice, carol.userId(), carol.deviceId(), registerSigningKey(carol));
    addByHand(bob, carol, alice, roomId);
    ASSERT_FALSE(held(alice, roomId)) << "the pinned key: nothing recorded";
    // ... and then a commit shows that device with another key: a fresh store under its id.
    RepoClient carolAgain(TestServer::Account{carol.userId(), carol.deviceId(), carol.session().accessToken(),
                                              carol.session().nickname()});
    relayRemoveByHand(*server, bob, roomId, carol.deviceId());
    relayAddByHand(*server, bob, carolAgain, roomId);

    ASSERT_TRUE(eventually([&] { return unverifiedOf(alice, roomId) == QStringList{carol.deviceId()}; }));
    EXPECT_TRUE(pinOf(alice, carol.deviceId())->mismatchedAt);
    EXPECT_FALSE(alice.repo->_resolvingLeaves.contains(roomId)) << "a key conflict starts no resolver";
    // A pass settles nothing: the conflict stays recorded and the pass does not ask again.
    EXPECT_TRUE(runTask(alice.repo->_resolveLeavesOnce(roomId)));
    EXPECT_TRUE(held(alice, roomId));
    server->clearRequestsHeard();
    runTask(alice.repo->sendText(roomId, "waits"));
    EXPECT_EQ(alice.outbox().size(), 1);
    // Nor does the held send ask the directory.
    ASSERT_TRUE(eventually([&] { return alice.repo->_activities == 0; }));
    for (const TestServer::HeardRequest& heard : server->requestsHeard())
        EXPECT_FALSE(heard.target.contains("device-keys")) << heard.target.constData();
}

// Documents a gap that these rules leave: a legitimate rotation of another member's signing key
// (the rekey service: the directory takes the new key, the device re-enters its groups with it)
// leaves every shared room held with no way out, because a pin is never re-made and a mismatch
// never cleared. Nothing short of removing that device from the group releases the room.
TEST_F(PinsTest, KnownGapARotatedSigningKeyOfAnotherMembersDeviceHoldsSharedRoomsForGood) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    RepoClient bobLaptop(server->addDevice(bob.userId())); // lets the rotation be approved
    const QString oldKey = registerSigningKey(bob);
    // Bob enters after Alice: his device is pinned on first sight.
    const QString roomId = onlineRoom(carol, alice, {&bob});
    ASSERT_TRUE(eventually([&] { return pinOf(alice, bob.deviceId()).has_value() && !held(alice, roomId); }));
    ASSERT_EQ(pinOf(alice, bob.deviceId())->publicKey, oldKey);

    // Bob rotates his device's key: the directory now names the new one ...
    RepoClient bobRotated(TestServer::Account{bob.userId(), bob.deviceId(), bob.session().accessToken(),
                                              bob.session().nickname()});
    const QString newKey = *runTask(bobRotated.mls->signingPublicKeyB64());
    const QJsonObject rotation = runTask(bobRotated.api.startRotation(newKey, {}));
    ASSERT_TRUE(server->approveRotation(rotation.value("rotation").toObject().value("id").toString()));
    // ... and his device re-enters the group with it.
    relayRemoveByHand(*server, carol, roomId, bob.deviceId());
    relayAddByHand(*server, carol, bobRotated, roomId);
    ASSERT_TRUE(eventually([&] { return unverifiedOf(alice, roomId) == QStringList{bob.deviceId()}; }));

    runTask(alice.repo->sendText(roomId, "after the rotation"));
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_TRUE(runTask(alice.repo->_resolveLeavesOnce(roomId)));
    runTask(alice.repo->nudgeCatchUp());
    const std::optional<KeyPin> stale = pinOf(alice, bob.deviceId());
    EXPECT_EQ(stale->publicKey, oldKey);
    EXPECT_TRUE(stale->mismatchedAt);
    EXPECT_TRUE(held(alice, roomId)) << "held for good";
    EXPECT_EQ(alice.outbox().size(), 1);
}

TEST_F(PinsTest, ASenderDevicePinnedToAnotherUserIsStoredMarkedForged) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = onlineRoom(bob, alice, {&carol});
    RepoClient laptop(server->addDevice(bob.userId()));
    const qint64 added = relayAddByHand(*server, bob, laptop, roomId); // the laptop stays without a pin
    pin(alice, bob.userId(), bob.deviceId(), registerSigningKey(bob));
    ASSERT_TRUE(eventually([&] { return messageAt(alice, roomId, added).has_value(); }));

    struct Case {
        const char* name;
        RepoClient* device;   // whose group key encrypts it
        RepoClient* claimant; // "sender_id" as the server names it
        bool forged;
    };
    const Case cases[] = {
        {"pinned to the sender", &bob, &bob, false},
        {"pinned to another user", &bob, &carol, true},
        {"no pin", &laptop, &carol, false},
    };
    const auto send = [&](const Case& c) {
        return server->sendEvent(roomId, c.claimant->userId(),
                                 mlsContent(*c.device, roomId, {{"type", "text"}, {"text", c.name}}));
    };
    const auto expectJudged = [&](const Case& c, qint64 seq, const char* path) {
        const std::optional<Message> stored = messageAt(alice, roomId, seq);
        ASSERT_TRUE(stored) << c.name << ", " << path;
        const QJsonObject payload = parseObject(*stored->contentJson).value("payload").toObject();
        EXPECT_EQ(payload.value("text").toString(), c.name) << path;
        EXPECT_EQ(payload.value("_sender_device").toString(), c.device->deviceId()) << c.name << ", " << path;
        EXPECT_EQ(payload.contains("_forged_sender"), c.forged) << c.name << ", " << path;
        if (c.forged) {
            EXPECT_EQ(payload.value("_forged_sender"), QJsonValue(true)) << path;
        }
    };
    for (const Case& c : cases) {
        const qint64 seq = send(c);
        ASSERT_TRUE(eventually([&] { return messageAt(alice, roomId, seq).has_value(); })) << c.name;
        expectJudged(c, seq, "live");
    }

    // The same messages in one catch-up page, each judged by its own sender.
    runTask(alice.repo->dispose());
    QList<qint64> seqs;
    for (const Case& c : cases)
        seqs.append(send(c));
    alice.build();
    ASSERT_TRUE(runTask(alice.repo->_catchUpRoom(roomId, seqs.last())));
    for (qsizetype i = 0; i < seqs.size(); ++i)
        expectJudged(cases[i], seqs[i], "catch-up");
}

TEST_F(PinsTest, HandshakeVerdictsFollowThePins) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = createMlsRoom(*server, bob, {&alice});
    storeRoomRow(alice, roomId, "mls10");
    alice.build();
    pin(alice, bob.userId(), "clean", "a2V5");
    pin(alice, bob.userId(), "rekeyed", "a2V5");
    pin(alice, bob.userId(), "marked", "a2V5");
    runTask(alice.db->markPinMismatch("marked"));

    struct Case {
        const char* name;
        QJsonObject payload;
        QStringList unverified; // afterwards
        bool resolverStarted;
    };
    const auto added = [](const char* device, const char* key) {
        return QJsonObject{{"type", "mls_handshake"},
                           {"added", QJsonArray{QJsonObject{{"device_id", device}, {"key", key}}}}};
    };
    const Case cases[] = {
        {"same key, clean pin", added("clean", "a2V5"), {}, false},
        {"no added or removed",
         QJsonObject{{"type", "mls_handshake"}, {"reason", "rejected_external_join"}},
         {},
         false},
        {"undecryptable", QJsonObject{{"type", "undecryptable"}}, {}, false},
        {"another key", added("rekeyed", "b3RoZXI="), {"rekeyed"}, false},
        {"same key, marked pin", added("marked", "a2V5"), {"marked", "rekeyed"}, false},
        {"removal",
         QJsonObject{{"type", "mls_handshake"},
                     {"removed", QJsonArray{QJsonObject{{"device_id", "rekeyed"}}}}},
         {"marked"},
         false},
        {"no pin", added("stranger", "c3RyYW5nZQ=="), {"marked", "stranger"}, true},
    };
    for (const Case& c : cases) {
        OrderedJsonObject stored = handshake(c.payload);
        runTask(alice.repo->_applyAsVerdicts(roomId, serverMessage(roomId, bob.userId()), stored));
        EXPECT_EQ(unverifiedOf(alice, roomId), c.unverified) << c.name;
        EXPECT_EQ(alice.repo->_resolvingLeaves.contains(roomId), c.resolverStarted) << c.name;
        EXPECT_EQ(QString::fromUtf8(stored.toJson()), QString::fromUtf8(handshake(c.payload).toJson()))
            << c.name << ": a handshake is stored as it came";
    }
    EXPECT_TRUE(pinOf(alice, "rekeyed")->mismatchedAt);
    EXPECT_FALSE(pinOf(alice, "clean")->mismatchedAt);
    EXPECT_EQ(pinOf(alice, "rekeyed")->publicKey, "a2V5") << "a pin keeps its first key";
}

TEST_F(PinsTest, ADeviceRecordedWhileAResolverPassRunsGetsAnotherPass) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = onlineRoom(bob, alice);
    RepoClient laptop(server->addDevice(bob.userId()));
    RepoClient tablet(server->addDevice(bob.userId()));
    registerSigningKey(laptop);
    const QString tabletKey = registerSigningKey(tablet);

    // While the pass for the laptop waits for the directory, the tablet is recorded and the
    // resolver is woken, as a handshake's verdict does.
    std::optional<QCoro::Task<>> recording;
    server->onNextDeviceKeys([&](const QString&) {
        recording.emplace(alice.db->upsertUnverifiedLeaf(roomId, tablet.deviceId(), tabletKey));
        auto waking = alice.repo->_resolveUnverifiedLeaves(roomId);
        (void)waking;
    });
    relayAddByHand(*server, bob, laptop, roomId);
    ASSERT_TRUE(eventually([&] { return recording.has_value(); }));
    runTask(alice.repo->sendText(roomId, "after both are known"));

    EXPECT_TRUE(eventually([&] { return unverifiedOf(alice, roomId).isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(eventually([&] { return alice.outbox().isEmpty(); }, std::chrono::seconds(5)));
    ASSERT_TRUE(pinOf(alice, tablet.deviceId()));
    EXPECT_EQ(pinOf(alice, tablet.deviceId())->publicKey, tabletKey);
}

// A member who joins after this device's room listing but before its channel is joined sends
// no "member:joined" that reaches it; the commit adding that member's device does reach it. The
// resolver looks the device up by the room's members, so the room must learn of that member.
TEST_F(PinsTest, ADeviceOfAMemberWhoJoinedBetweenTheListingAndTheJoinResolves) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = createMlsRoom(*server, bob, {&alice});
    registerSigningKey(carol);
    alice.build();
    bool joinedMeanwhile = false;
    server->setRoomListingOverride([&](QJsonObject&) {
        // The listing of the first connect: it was made before Carol joined.
        if (alice.repo->connected() && !joinedMeanwhile) {
            joinedMeanwhile = true;
            server->addMember(roomId, carol.userId());
        }
    });
    runTask(alice.repo->start());
    ASSERT_TRUE(eventually([&] { return joinedMeanwhile && onChannel(alice, roomId); }));
    server->setRoomListingOverride(nullptr);

    const qint64 added = relayAddByHand(*server, bob, carol, roomId);
    ASSERT_TRUE(eventually([&] { return messageAt(alice, roomId, added).has_value(); }));
    runTask(alice.repo->sendText(roomId, "after carol came in"));
    EXPECT_TRUE(eventually([&] { return alice.outbox().isEmpty(); }, std::chrono::seconds(10)))
        << "unverified: " << unverifiedOf(alice, roomId).join(' ').toStdString();
    ASSERT_TRUE(pinOf(alice, carol.deviceId()));
    EXPECT_EQ(pinOf(alice, carol.deviceId())->userId, carol.userId());
}

// However the roster fell behind (an event lost while joining a room from an acknowledgement,
// or while the channel rejoined), a device of a member this device does not list is looked up
// by the room's members on the server.
TEST_F(PinsTest, ADeviceOfAMemberMissingFromTheLocalRosterResolvesFromTheServersRoster) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = onlineRoom(bob, alice);
    registerSigningKey(carol);
    server->addMember(roomId, carol.userId());
    ASSERT_TRUE(eventually([&] { return memberRow(alice, roomId, carol.userId()).has_value(); }));
    runTask(alice.db->removeMember(roomId, carol.userId()));

    const qint64 added = relayAddByHand(*server, bob, carol, roomId);
    ASSERT_TRUE(eventually([&] { return messageAt(alice, roomId, added).has_value(); }));
    runTask(alice.repo->sendText(roomId, "carol is in"));
    EXPECT_TRUE(eventually([&] { return alice.outbox().isEmpty(); }, std::chrono::seconds(10)))
        << "unverified: " << unverifiedOf(alice, roomId).join(' ').toStdString();
    EXPECT_TRUE(memberRow(alice, roomId, carol.userId()).has_value());
    ASSERT_TRUE(pinOf(alice, carol.deviceId()));
    EXPECT_EQ(pinOf(alice, carol.deviceId())->userId, carol.userId());
}

TEST_F(PinsTest, AHandshakeRemovingTheLastUnverifiedDeviceReleasesTheOutbox) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = onlineRoom(bob, alice);
    RepoClient laptop(server->addDevice(bob.userId()));
    relayAddByHand(*server, bob, laptop, roomId);
    ASSERT_TRUE(eventually([&] { return held(alice, roomId); }));
    runTask(alice.repo->sendText(roomId, "after the laptop is gone"));
    ASSERT_EQ(alice.outbox().size(), 1);

    relayRemoveByHand(*server, bob, roomId, laptop.deviceId());
    EXPECT_TRUE(eventually([&] { return alice.outbox().isEmpty(); }));
    EXPECT_FALSE(held(alice, roomId));
    EXPECT_EQ(server->roomPushCount("message:send"), 1);
}

TEST_F(PinsTest, AHandshakeRemovingThisDeviceDiscardsTheGroup) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString roomId = onlineRoom(bob, alice);
    ASSERT_TRUE(runTask(alice.mls->isEncrypted(roomId)));
    relayRemoveByHand(*server, bob, roomId, alice.deviceId());
    EXPECT_TRUE(eventually([&] { return !runTask(alice.mls->isEncrypted(roomId)); }));
}

TEST_F(PinsTest, TheRosterCheckRecordsEveryOtherDeviceNotCleanlyPinned) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    const QString roomId = createMlsRoom(*server, bob, {&alice, &carol});
    storeRoomRow(alice, roomId, "mls10");
    alice.build();
    pin(alice, carol.userId(), carol.deviceId(), *runTask(carol.mls->signingPublicKeyB64()));
    pin(alice, alice.userId(), alice.deviceId(), "bm90IG1pbmU=");

    runTask(alice.repo->_verifyRoster(roomId));
    EXPECT_EQ(unverifiedOf(alice, roomId), QStringList{bob.deviceId()}) << "own device skipped, carol clean";
    EXPECT_TRUE(alice.repo->_resolvingLeaves.contains(roomId));
    // Nothing to check without a group: no failure, nothing recorded.
    runTask(alice.repo->_verifyRoster("00000000-0000-4000-8000-000000000000"));
}

TEST_F(PinsTest, VerifiedMembersAreUsersWhosePinnedDevicesAreAllVerified) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    RepoClient& dave = client("dave");
    RepoClient bobLaptop(server->addDevice(bob.userId()));
    const QString roomId = createMlsRoom(*server, alice, {&bob, &bobLaptop, &carol, &dave});
    alice.build();
    EXPECT_TRUE(runTask(alice.repo->verifiedMemberIds(roomId)).isEmpty()) << "no pins";

    const auto pinVerified = [&](RepoClient& c, const QString& userId, bool verified) {
        KeyPinsCompanion row;
        row.deviceId = c.deviceId();
        row.userId = userId;
        row.publicKey = QStringLiteral("a2V5");
        row.firstSeenAt = 1;
        row.verifiedAt = verified ? std::optional<qint64>(2) : std::nullopt;
        runTask(alice.db->upsertKeyPin(row));
    };
    pinVerified(alice, alice.userId(), true); // never this user
    pinVerified(bob, bob.userId(), true);
    pinVerified(bobLaptop, bob.userId(), false); // one unverified device drops bob
    pinVerified(carol, carol.userId(), true);
    // dave's device is pinned to carol: the pin's user counts, not the group's claim
    pinVerified(dave, carol.userId(), true);
    EXPECT_EQ(runTask(alice.repo->verifiedMemberIds(roomId)), (QSet<QString>{carol.userId()}));
    EXPECT_TRUE(runTask(alice.repo->verifiedMemberIds("00000000-0000-4000-8000-000000000000")).isEmpty());
}

TEST_F(PinsTest, PinOnFirstSightKeepsTheFirstKeyAndUser) {
    RepoClient& alice = client("alice");
    alice.build();
    pin(alice, "user-1", "device-1", "a2V5");
    const KeyPin first = *pinOf(alice, "device-1");
    pin(alice, "user-2", "device-1", "a2V5");
    EXPECT_EQ(*pinOf(alice, "device-1"), first) << "same key: nothing, and the user is never changed";
    pin(alice, "user-1", "device-1", "b3RoZXI=");
    const KeyPin after = *pinOf(alice, "device-1");
    EXPECT_EQ(after.publicKey, "a2V5");
    EXPECT_TRUE(after.mismatchedAt);

    // Two first sights at once with different keys: one pin, then a mismatch; never a silent
    // replacement by the later one.
    auto one = alice.repo->_pinObserved("user-3", "device-2", "Zmlyc3Q=");
    auto two = alice.repo->_pinObserved("user-3", "device-2", "c2Vjb25k");
    runTask(std::move(one));
    runTask(std::move(two));
    const KeyPin raced = *pinOf(alice, "device-2");
    EXPECT_EQ(raced.publicKey, "Zmlyc3Q=");
    EXPECT_TRUE(raced.mismatchedAt);
}

} // namespace
} // namespace zeltavo::test
