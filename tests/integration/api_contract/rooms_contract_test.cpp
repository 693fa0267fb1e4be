// Rooms, members, messages, pins and invites: two users meet in a plain room through an invite,
// read the history, pin a message, set their own room settings, and the room ends for one of
// them. Messages are sent over the realtime channel, which is not part of this suite; they are
// put into the server's state directly.
#include "contract_fixture.h"

namespace zeltavo::test {
namespace {

// Fixture for the room tests. garden() does the shared setup through the API, while member() and
// listed() only search JSON that a test has already fetched. Both lookups answer nullopt for a
// missing entry instead of failing, so a test can also assert that someone or some room is absent.
class RoomsContract : public ApiContractTest {
protected:
    // Ada's plain room with Bea let in through an invite.
    struct Garden {
        Account ada;
        Account bea;
        // Stays empty until garden() has created the room, because that call needs Ada's account
        // first.
        QString roomId;
    };
    // Signs up both users, creates the room as Ada and lets Bea in with a quiz-free invite good
    // for five uses. The join is checked with EXPECT because gtest's ASSERT macros need a function
    // that returns void. After a failed join the garden is therefore still returned, and the
    // calling test runs on without Bea in the room.
    Garden garden() {
        Garden g{signUp(QStringLiteral("Ada")), signUp(QStringLiteral("Bea")), {}};
        g.roomId = runTask(g.ada.api.createRoom(QStringLiteral("Garden"))).value("id").toString();
        const QString code = runTask(g.ada.api.createInvite(g.roomId, false, 5)).value("code").toString();
        EXPECT_TRUE(runTask(g.bea.api.joinRoom(code)).has_value());
        return g;
    }
    // A room object without "members" reads as an empty array here, so it gives nullopt just as an
    // unknown user does.
    static std::optional<QJsonObject> member(const QJsonObject& room, const QString& userId) {
        for (const QJsonValue& m : room.value("members").toArray())
            if (m.toObject().value("user_id").toString() == userId)
                return m.toObject();
        return std::nullopt;
    }
    // Returns a copy of the room object, so callers may pass the temporary listing from runTask()
    // and keep the result after that listing is gone.
    static std::optional<QJsonObject> listed(const RoomListing& listing, const QString& roomId) {
        for (const QJsonObject& room : listing.rooms)
            if (room.value("id").toString() == roomId)
                return room;
        return std::nullopt;
    }
};

TEST_F(RoomsContract, ANewRoomHasEveryKeyTheRoomSyncReads) {
    const Account ada = signUp(QStringLiteral("Ada"));
    const QJsonObject plain = runTask(ada.api.createRoom(QStringLiteral("Garden")));
    const QJsonObject secret = runTask(ada.api.createRoom(QStringLiteral("Vault"), QStringLiteral("mls10")));

    EXPECT_TRUE(isUuid(plain.value("id").toString()));
    EXPECT_EQ(plain.value("name").toString(), "Garden");
    EXPECT_EQ(plain.value("encryption_mode").toString(), "plain");
    EXPECT_EQ(secret.value("encryption_mode").toString(), "mls10");
    // toInteger() gives 0 for an absent key too, so the type is checked first; the comparison with
    // 0 below could not tell a missing "last_seq" from a real zero.
    EXPECT_TRUE(plain.value("last_seq").isDouble());
    EXPECT_EQ(plain.value("last_seq").toInteger(), 0);
    EXPECT_EQ(plain.value("my_last_read_seq").toInteger(), 0);
    // Comparing with QJsonValue(false) fails when the key is absent, since an undefined value is
    // not equal to false. toBool() would turn both into false.
    EXPECT_EQ(plain.value("my_muted"), QJsonValue(false));
    EXPECT_TRUE(timeOf(plain.value("inserted_at")).isValid());
    // The room sync tells "no pin" (null) from "pin unknown" (key absent).
    EXPECT_TRUE(plain.contains("pinned_seq"));
    EXPECT_EQ(plain.value("pinned_seq"), QJsonValue(QJsonValue::Null));
    // Only the presence of the key is fixed here; its value is left open.
    EXPECT_TRUE(plain.contains("avatar_url"));

    const QJsonArray members = plain.value("members").toArray();
    // The creator is the room's one member from the start. The test stops here otherwise, as the
    // checks below all read members[0].
    ASSERT_EQ(members.size(), 1);
    const QJsonObject owner = members[0].toObject();
    EXPECT_EQ(owner.value("user_id").toString(), ada.userId());
    EXPECT_EQ(owner.value("nickname").toString(), "Ada");
    EXPECT_EQ(owner.value("role").toString(), "owner");
    EXPECT_TRUE(owner.value("last_read_seq").isDouble());
    // These keys must be there even when nothing has been set, whatever they hold. The streamed
    // key names the missing one in the failure output.
    for (const char* key : {"room_nickname", "avatar_url", "room_avatar_url", "bio"})
        EXPECT_TRUE(owner.contains(QLatin1String(key))) << key;

    const RoomListing listing = runTask(ada.api.listRooms());
    EXPECT_EQ(listing.rooms.size(), 2);
    EXPECT_TRUE(listing.endedRoomIds.isEmpty());
    // This server has no presigned storage: media go to it as multipart uploads.
    EXPECT_FALSE(listing.r2Enabled);
    // Compares the whole object, so a listed room must carry the same keys and values as the
    // answer to its creation. A room missing from the listing fails as well, because an empty
    // optional equals no object.
    EXPECT_EQ(listed(listing, plain.value("id").toString()), plain);
}

TEST_F(RoomsContract, AnInviteLetsAUserIntoAPlainRoomAtOnce) {
    const Account ada = signUp(QStringLiteral("Ada"));
    const Account bea = signUp(QStringLiteral("Bea"));
    const QString roomId = runTask(ada.api.createRoom(QStringLiteral("Garden"))).value("id").toString();

    const QJsonObject invite = runTask(ada.api.createInvite(roomId, false, 2));
    const QString code = invite.value("code").toString();
    EXPECT_TRUE(isUuid(invite.value("id").toString()));
    EXPECT_EQ(code.size(), 8);
    // Codes must be issued in lower case, since the client lower-cases what it sends; a code with
    // a capital letter could not be matched by its exact spelling.
    EXPECT_EQ(code, code.toLower());
    EXPECT_EQ(invite.value("max_uses").toInteger(), 2);
    EXPECT_EQ(invite.value("use_count").toInteger(), 0);
    EXPECT_EQ(invite.value("created_by").toString(), ada.userId());
    EXPECT_EQ(invite.value("quiz_locked"), QJsonValue(false));
    // Without a lifetime the server picks one; with one it is that many days.
    EXPECT_GT(timeOf(invite.value("expires_at")), QDateTime::currentDateTimeUtc().addDays(1));
    // The third argument is the number of uses and the fourth the lifetime in days, one of each
    // here.
    const QJsonObject oneDay = runTask(ada.api.createInvite(roomId, false, 1, 1));
    const QDateTime oneDayEnds = timeOf(oneDay.value("expires_at"));
    // Both bounds are taken after the invite was made. With creation at T and the check two
    // seconds later, an expiry of T+86400 lies above T+86342 and not above T+86402. The lower
    // bound therefore tolerates up to a minute of delay, while the upper one allows no extra
    // lifetime.
    EXPECT_GT(oneDayEnds, QDateTime::currentDateTimeUtc().addSecs(86400 - 60));
    EXPECT_LE(oneDayEnds, QDateTime::currentDateTimeUtc().addSecs(86400));

    // Not a member yet: the probe answers nothing, and the join flow runs.
    EXPECT_EQ(runTask(bea.api.inviteJoinedRoomId(code)), std::nullopt);
    // The client trims and lower-cases what the user typed.
    const std::optional<JoinRoomAnswer> joined = runTask(bea.api.joinRoom("  " + code.toUpper() + " "));
    ASSERT_TRUE(joined.has_value());
    // A plain room answers the join with the room itself; no join request is left waiting for a
    // member to admit.
    EXPECT_FALSE(joined->joinRequest.has_value());
    ASSERT_TRUE(joined->room.has_value());
    EXPECT_EQ(joined->room->value("id").toString(), roomId);
    EXPECT_TRUE(member(*joined->room, bea.userId()).has_value());
    EXPECT_EQ(member(*joined->room, bea.userId())->value("role").toString(), "member");

    EXPECT_EQ(runTask(bea.api.inviteJoinedRoomId(" " + code.toUpper())), roomId);
    // Following the invite again is simply being in; no use is spent.
    const std::optional<JoinRoomAnswer> again = runTask(bea.api.joinRoom(code));
    ASSERT_TRUE(again.has_value() && again->room.has_value());
    const QList<QJsonObject> invites = runTask(ada.api.listInvites(roomId));
    // Two invites exist, the two-use one and then the one-day one, so index 0 is the code Bea
    // followed.
    ASSERT_EQ(invites.size(), 2);
    EXPECT_EQ(invites[0].value("code").toString(), code);
    // The limit is 2, so a second spent use would not have been refused; it would show up only
    // here, as a count of 2.
    EXPECT_EQ(invites[0].value("use_count").toInteger(), 1);

    // A revoked invite is no longer listed and counts as expired.
    runTask(ada.api.revokeInvite(roomId, invites[0].value("id").toString()));
    EXPECT_EQ(runTask(ada.api.listInvites(roomId)).size(), 1);
    // Cy is a new user because Bea is already in and would not depend on the invite any more. One
    // of the two uses is still free, so the rejection cannot come from a full invite.
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.joinRoom(code)); },
                        signUp(QStringLiteral("Cy")).api),
              "InviteRejected(expired)");
}

TEST_F(RoomsContract, InvitesAreListedInTheOrderTheyWereMade) {
    const Account ada = signUp(QStringLiteral("Ada"));
    const QString roomId = runTask(ada.api.createRoom(QStringLiteral("Garden"))).value("id").toString();
    // Many within one millisecond: the clock alone cannot order them.
    QStringList made;
    // Made on the server directly rather than through Ada's API client, which keeps the creations
    // close together in time.
    for (int i = 0; i < 30; ++i)
        made.append(server().createInvite(roomId, ada.deviceId(), 5));
    // This local list hides the fixture's listed() helper for the rest of the test.
    QStringList listed;
    for (const QJsonObject& invite : runTask(ada.api.listInvites(roomId)))
        listed.append(invite.value("code").toString());
    // List equality covers length, content and order, so a dropped or repeated invite fails as
    // well as a swapped pair.
    EXPECT_EQ(listed, made);
}

TEST_F(RoomsContract, AnInviteThatCannotBeUsedIsRejectedWithItsReason) {
    const Account ada = signUp(QStringLiteral("Ada"));
    const QString roomId = runTask(ada.api.createRoom(QStringLiteral("Garden"))).value("id").toString();
    const QString full = runTask(ada.api.createInvite(roomId, false, 1)).value("code").toString();
    // Spends the single use. The "full" row below rests on this join, hence the ASSERT.
    ASSERT_TRUE(runTask(signUp(QStringLiteral("First")).api.joinRoom(full)).has_value());
    const QString expired = runTask(ada.api.createInvite(roomId, false, 5)).value("code").toString();
    // None of the five uses is spent, which leaves expiry as the only reason to reject this code.
    server().expireInvite(expired);
    const QString quiz = runTask(ada.api.createInvite(roomId, true, 5)).value("code").toString();
    // The quiz invite was made last and the listing follows creation order, so last() finds it.
    EXPECT_EQ(runTask(ada.api.listInvites(roomId)).last().value("has_quiz"), QJsonValue(true));

    // Unknown codes are expected to give an empty answer ("none") rather than an error, while a
    // known but unusable invite is rejected with its reason. No row expects Bea to get in, so one
    // account can serve them all. The lambdas hold the codes by reference and must run while this
    // test's locals exist.
    const std::vector<RefusalRow> rows = {
        {"unknown code", [](const ApiClient& a) { return settled(a.joinRoom(QStringLiteral("zzzzzzzz"))); },
         "none"},
        {"expired", [&](const ApiClient& a) { return settled(a.joinRoom(expired)); },
         "InviteRejected(expired)"},
        {"full", [&](const ApiClient& a) { return settled(a.joinRoom(full)); }, "InviteRejected(full)"},
        {"quiz without an answer", [&](const ApiClient& a) { return settled(a.joinRoom(quiz)); },
         "QuizRequired"},
        {"probe of an unknown code",
         [](const ApiClient& a) { return settled(a.inviteJoinedRoomId(QStringLiteral("zzzzzzzz"))); },
         "none"},
        {"probe of an empty code",
         [](const ApiClient& a) { return settled(a.inviteJoinedRoomId(QStringLiteral(" "))); }, "none"},
    };
    expectRows(signUp(QStringLiteral("Bea")).api, rows);
}

TEST_F(RoomsContract, TheHistoryIsPagedBySequenceNumber) {
    const Garden g = garden();
    const QString clientMsgId = newId();
    for (int i = 1; i <= 3; ++i)
        server().sendEvent(g.roomId, i == 2 ? g.bea.userId() : g.ada.userId(),
                           plainText(QStringLiteral("line %1").arg(i)), i == 2 ? clientMsgId : QString());

    const QList<QJsonObject> all = runTask(g.bea.api.listMessages(g.roomId, 0));
    ASSERT_EQ(all.size(), 3);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QJsonObject& m = all[i];
        EXPECT_EQ(m.value("room_id").toString(), g.roomId);
        // Sequence numbers start at 1 in a new room and have no gaps, so index 0 holds seq 1.
        EXPECT_EQ(m.value("seq").toInteger(), i + 1);
        EXPECT_TRUE(isUuid(m.value("id").toString()));
        EXPECT_FALSE(m.value("client_msg_id").toString().isEmpty());
        EXPECT_TRUE(m.contains("reply_to_seq"));
        EXPECT_EQ(m.value("deleted"), QJsonValue(false));
        EXPECT_TRUE(timeOf(m.value("inserted_at")).isValid());
    }
    EXPECT_EQ(all[1].value("sender_id").toString(), g.bea.userId());
    EXPECT_EQ(all[1].value("client_msg_id").toString(), clientMsgId);
    EXPECT_EQ(all[1].value("content").toObject(), plainText(QStringLiteral("line 2")));

    // The argument is exclusive: asking after 2 returns seq 3 and not seq 2 again.
    const QList<QJsonObject> after2 = runTask(g.bea.api.listMessages(g.roomId, 2));
    ASSERT_EQ(after2.size(), 1);
    EXPECT_EQ(after2[0].value("seq").toInteger(), 3);
    EXPECT_TRUE(runTask(g.bea.api.listMessages(g.roomId, 3)).isEmpty());
    // A position far past the end is answered like the exact end, with an empty page and no error.
    EXPECT_TRUE(runTask(g.bea.api.listMessages(g.roomId, 1000)).isEmpty());

    // The room card's newest message and last seq follow.
    const std::optional<QJsonObject> room = listed(runTask(g.bea.api.listRooms()), g.roomId);
    ASSERT_TRUE(room.has_value());
    EXPECT_EQ(room->value("last_seq").toInteger(), 3);
    const QJsonObject last = room->value("last_message").toObject();
    EXPECT_EQ(last.value("content").toObject(), plainText(QStringLiteral("line 3")));
    EXPECT_EQ(last.value("sender_id").toString(), g.ada.userId());
    EXPECT_TRUE(timeOf(last.value("inserted_at")).isValid());
}

TEST_F(RoomsContract, ALongHistoryComesInPagesOf200) {
    const Garden g = garden();
    for (int i = 1; i <= 205; ++i)
        server().sendEvent(g.roomId, g.ada.userId(), plainText(QString::number(i)));
    // The catch-up asks for the page after the last seq it has, until a page comes back empty.
    QList<qint64> pageSizes;
    qint64 after = 0;
    // Three requests are expected: after 0 (seq 1 to 200), after 200 (201 to 205) and after 205
    // (empty). The limit of five keeps the test finite if an empty page never comes.
    for (int page = 0; page < 5; ++page) {
        const QList<QJsonObject> messages = runTask(g.bea.api.listMessages(g.roomId, after));
        pageSizes.append(messages.size());
        if (messages.isEmpty())
            break;
        // Each page must start right behind the previous one, at 1 and then at 201, so pages
        // neither overlap nor skip a message.
        EXPECT_EQ(messages.first().value("seq").toInteger(), after + 1);
        after = messages.last().value("seq").toInteger();
    }
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into further macro arguments.
    EXPECT_EQ(pageSizes, (QList<qint64>{200, 5, 0}));
    EXPECT_EQ(after, 205);
}

TEST_F(RoomsContract, TheOwnerPinsAMessageForEveryone) {
    const Garden g = garden();
    server().sendEvent(g.roomId, g.ada.userId(), plainText(QStringLiteral("one")));
    server().sendEvent(g.roomId, g.bea.userId(), plainText(QStringLiteral("two")));

    // Seq 2 is Bea's message, so the owner is pinning something another member wrote.
    const QJsonObject pinned = runTask(g.ada.api.pinMessage(g.roomId, 2));
    EXPECT_EQ(pinned.value("pinned_seq").toInteger(), 2);
    EXPECT_EQ(pinned.value("message").toObject().value("seq").toInteger(), 2);
    EXPECT_EQ(pinned.value("message").toObject().value("content").toObject(),
              plainText(QStringLiteral("two")));

    const std::optional<QJsonObject> seen = listed(runTask(g.bea.api.listRooms()), g.roomId);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->value("pinned_seq").toInteger(), 2);
    EXPECT_EQ(seen->value("pinned_message").toObject().value("seq").toInteger(), 2);

    // Bea is a member, message 1 exists and a pin is set, so only her not owning the room can
    // explain the 403s.
    const std::vector<RefusalRow> rows = {
        {"a member who does not own the room",
         [&](const ApiClient& a) { return settled(a.pinMessage(g.roomId, 1)); }, "HttpError 403"},
        {"unpin by a member who does not own the room",
         [&](const ApiClient& a) { return settled(a.unpinMessage(g.roomId)); }, "HttpError 403"},
    };
    expectRows(g.bea.api, rows);
    // The owner passes the ownership check, and the room has just two messages, so seq 9 gives 404
    // instead of 403.
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.pinMessage(g.roomId, 9)); }, g.ada.api),
              "HttpError 404");

    runTask(g.ada.api.unpinMessage(g.roomId));
    const std::optional<QJsonObject> cleared = listed(runTask(g.bea.api.listRooms()), g.roomId);
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(cleared->value("pinned_seq"), QJsonValue(QJsonValue::Null));
    // Unpinning a room without a pin is fine.
    runTask(g.ada.api.unpinMessage(g.roomId));
}

TEST_F(RoomsContract, EachMemberKeepsTheirOwnRoomSettings) {
    const Garden g = garden();

    runTask(g.bea.api.setRoomMuted(g.roomId, true));
    EXPECT_EQ(listed(runTask(g.bea.api.listRooms()), g.roomId)->value("my_muted"), QJsonValue(true));
    // Ada's listing of the same room must stay unmuted, which shows that the flag belongs to the
    // member and not to the room.
    EXPECT_EQ(listed(runTask(g.ada.api.listRooms()), g.roomId)->value("my_muted"), QJsonValue(false));
    runTask(g.bea.api.setRoomMuted(g.roomId, false));
    EXPECT_EQ(listed(runTask(g.bea.api.listRooms()), g.roomId)->value("my_muted"), QJsonValue(false));

    const QJsonObject named = runTask(g.bea.api.setRoomNickname(g.roomId, QStringLiteral("Bee")));
    EXPECT_EQ(named.value("user_id").toString(), g.bea.userId());
    // "nickname" is the member's name in this room.
    EXPECT_EQ(named.value("nickname").toString(), "Bee");
    EXPECT_EQ(named.value("room_nickname").toString(), "Bee");
    EXPECT_EQ(named.value("role").toString(), "member");
    // Read through Ada's listing, so the room nickname is shown to reach the other members and not
    // just the one who set it.
    const std::optional<QJsonObject> inRoom =
        member(*listed(runTask(g.ada.api.listRooms()), g.roomId), g.bea.userId());
    ASSERT_TRUE(inRoom.has_value());
    EXPECT_EQ(inRoom->value("room_nickname").toString(), "Bee");

    // No nickname clears it: the key is there, and null.
    const QJsonObject cleared = runTask(g.bea.api.setRoomNickname(g.roomId, std::nullopt));
    EXPECT_TRUE(cleared.contains("room_nickname"));
    EXPECT_EQ(cleared.value("room_nickname"), QJsonValue(QJsonValue::Null));
    // With the room nickname gone, "nickname" falls back to the name Bea signed up with.
    EXPECT_EQ(cleared.value("nickname").toString(), "Bea");

    // Only the owner renames; everyone sees the new name.
    const QJsonObject renamed = runTask(g.ada.api.renameRoom(g.roomId, QStringLiteral("Orchard")));
    EXPECT_EQ(renamed.value("id").toString(), g.roomId);
    EXPECT_EQ(renamed.value("name").toString(), "Orchard");
    EXPECT_EQ(listed(runTask(g.bea.api.listRooms()), g.roomId)->value("name").toString(), "Orchard");
    EXPECT_EQ(
        outcomeOf([&](const ApiClient& a) { return settled(a.renameRoom(g.roomId, QStringLiteral("Mine"))); },
                  g.bea.api),
        "HttpError 403");
}

TEST_F(RoomsContract, ARemovedMemberSeesTheRoomEndedAndOneWhoLeftDoesNot) {
    Garden g = garden();
    // A third member lets one test compare both ways out of a room: Bea is removed by the owner,
    // Cy leaves by choice.
    const Account cy = signUp(QStringLiteral("Cy"));
    const QString code = runTask(g.ada.api.createInvite(g.roomId, false, 5)).value("code").toString();
    ASSERT_TRUE(runTask(cy.api.joinRoom(code)).has_value());

    // Only the owner removes.
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.removeMember(g.roomId, cy.userId())); },
                        g.bea.api),
              "HttpError 403");

    runTask(g.ada.api.removeMember(g.roomId, g.bea.userId()));
    const RoomListing bea = runTask(g.bea.api.listRooms());
    EXPECT_FALSE(listed(bea, g.roomId).has_value());
    // Removal takes the room out of Bea's list and reports its id as ended, so her client can tell
    // it from a room she left herself.
    EXPECT_EQ(bea.endedRoomIds, QSet<QString>{g.roomId});
    EXPECT_FALSE(member(*listed(runTask(g.ada.api.listRooms()), g.roomId), g.bea.userId()).has_value());
    // The owner may remove members, but Bea is no longer one, hence 404 rather than the 403 she
    // got as a non-owner.
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.removeMember(g.roomId, g.bea.userId())); },
                        g.ada.api),
              "HttpError 404");

    runTask(cy.api.leaveRoom(g.roomId));
    const RoomListing left = runTask(cy.api.listRooms());
    EXPECT_TRUE(left.rooms.isEmpty());
    EXPECT_TRUE(left.endedRoomIds.isEmpty());
    // Leaving a second time is refused with 403, since Cy is no longer a member.
    EXPECT_EQ(outcomeOf([&](const ApiClient& a) { return settled(a.leaveRoom(g.roomId)); }, cy.api),
              "HttpError 403");

    // An ended membership comes back with a new invite.
    const QString again = runTask(g.ada.api.createInvite(g.roomId, false, 5)).value("code").toString();
    ASSERT_TRUE(runTask(g.bea.api.joinRoom(again)).has_value());
    const RoomListing back = runTask(g.bea.api.listRooms());
    EXPECT_TRUE(listed(back, g.roomId).has_value());
    // Once Bea is back in, the room must not be reported as ended any more; otherwise it would be
    // listed as both open and ended.
    EXPECT_TRUE(back.endedRoomIds.isEmpty());
}

} // namespace
} // namespace zeltavo::test
