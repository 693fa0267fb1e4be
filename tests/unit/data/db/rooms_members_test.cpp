/*
 * Checks the room and member calls of the database by writing through them and then comparing what
 * the full table reads give back. The two fixtures add small lookups over allRooms and allMembers,
 * so a test looks at stored rows rather than at what a write reports. Upserts take companions,
 * where a column can be absent, present as none or present with a value, and many checks are about
 * keeping these three apart. Within a test the rows left by earlier steps are the starting state
 * of later ones, so the order of the calls matters.
 */
#include "db_test_support.h"

#include <algorithm>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

class Rooms : public DbTest {
protected:
    // Searches the full read for the id. A missing id marks the test as failed but does not stop
    // it: the caller goes on with a default Room, so further failures after this one may only be
    // its consequence.
    Room room(const QString& id) {
        for (const Room& r : runTask(db->allRooms()))
            if (r.id == id)
                return r;
        ADD_FAILURE() << "no room " << id.toStdString();
        return {};
    }
};

class Members : public DbTest {
protected:
    // Gives none for a missing pair and reports no failure, because some tests check that no row
    // was made. Callers that dereference the result directly need the row to exist.
    std::optional<Member> member(const QString& roomId, const QString& userId) {
        for (const Member& m : runTask(db->allMembers()))
            if (m.roomId == roomId && m.userId == userId)
                return m;
        return std::nullopt;
    }
    QStringList userIdsOf(const QString& roomId) {
        QStringList ids;
        for (const Member& m : runTask(db->allMembers()))
            if (m.roomId == roomId)
                ids << m.userId;
        // Sorted because callers compare whole lists, and the order in which allMembers gives its
        // rows should not decide the outcome.
        ids.sort();
        return ids;
    }
};

} // namespace

TEST_F(Rooms, ARoomWithOnlyIdAndNameTakesTheDefaults) {
    runTask(db->upsertRoom(roomNamed(QStringLiteral("r1"), QStringLiteral("One"))));
    Room expected;
    expected.id = QStringLiteral("r1");
    expected.name = QStringLiteral("One");
    expected.encryptionMode = QStringLiteral("plain");
    // The whole row is compared, not just the three fields set above, so a column whose stored
    // default differed from the default of its field in Room would fail here.
    EXPECT_EQ(room(QStringLiteral("r1")), expected);

    // The server may give no name: an empty text is a value, not a missing one.
    runTask(db->upsertRoom(roomNamed(QStringLiteral("r2"), QString())));
    EXPECT_EQ(room(QStringLiteral("r2")).name, QString());
    // A null QString equals an empty one in Qt, so the check before this cannot tell them apart.
    // The null text that was written must come back as empty but not null.
    EXPECT_FALSE(room(QStringLiteral("r2")).name.isNull());
}

TEST_F(Rooms, UpsertChangesOnlyPresentColumnsAndNeverTheMarkerOrAlias) {
    RoomsCompanion full = roomNamed(QStringLiteral("r1"), QStringLiteral("One"));
    full.myLastReadSeq = 4;
    full.localAlias = QStringLiteral("mine");
    full.lastMessagePreview = QStringLiteral("hi");
    full.membershipEnded = true;
    full.pinnedSeq = 2;
    runTask(db->upsertRoom(full));
    Room r = room(QStringLiteral("r1"));
    EXPECT_EQ(r.myLastReadSeq, 4); // a new room takes them
    EXPECT_EQ(r.localAlias, QStringLiteral("mine"));

    RoomsCompanion again = roomNamed(QStringLiteral("r1"), QStringLiteral("Renamed"));
    // Both of these are present in the companion, a marker lower than the stored 4 and an alias of
    // none, yet the existing row must keep its own values.
    again.myLastReadSeq = 1;
    // emplace() without an argument makes the column present with none inside, which is not the
    // same as leaving it absent.
    again.localAlias.emplace();
    again.encryptionMode = QStringLiteral("mls10");
    runTask(db->upsertRoom(again));
    r = room(QStringLiteral("r1"));
    EXPECT_EQ(r.name, QStringLiteral("Renamed"));
    EXPECT_EQ(r.encryptionMode, QStringLiteral("mls10"));
    EXPECT_EQ(r.myLastReadSeq, 4);
    EXPECT_EQ(r.localAlias, QStringLiteral("mine"));
    EXPECT_EQ(r.lastMessagePreview, QStringLiteral("hi")); // absent: kept
    EXPECT_EQ(r.pinnedSeq, 2);
    EXPECT_TRUE(r.membershipEnded); // absent: a sealed room stays sealed

    RoomsCompanion unseal = roomNamed(QStringLiteral("r1"), QStringLiteral("Renamed"));
    // Absence kept the flag in the step before; it takes a present false to open the room again.
    unseal.membershipEnded = false;
    unseal.pinnedSeq.emplace(); // present as none: cleared
    runTask(db->upsertRoom(unseal));
    r = room(QStringLiteral("r1"));
    EXPECT_FALSE(r.membershipEnded);
    EXPECT_FALSE(r.pinnedSeq);
}

TEST_F(Rooms, AnIncompleteNewRoomIsRefusedAndNothingIsWritten) {
    RoomsCompanion nameless;
    nameless.id = QStringLiteral("r1");
    // No row r1 exists yet that could supply the name, so the upsert has to throw, and the
    // exception reaches the test through runTask.
    EXPECT_THROW(runTask(db->upsertRoom(nameless)), InvalidDataError);
    EXPECT_TRUE(runTask(db->allRooms()).isEmpty());
}

TEST_F(Rooms, CardActivityAndProfileWrites) {
    // Fixes the clock, so that the time filled in by bumpRoomActivity is a known number.
    db->setClockForTesting([] { return qint64(1700000999); });
    RoomsCompanion c = roomNamed(QStringLiteral("r1"));
    c.lastSeq = 20;
    c.avatarUrl = QStringLiteral("/old.png");
    runTask(db->upsertRoom(c));

    runTask(db->bumpRoomActivity(QStringLiteral("r1"), 7, QStringLiteral("seven"), std::nullopt));
    Room r = room(QStringLiteral("r1"));
    EXPECT_EQ(r.lastSeq, 7); // exactly the given number, even when lower
    EXPECT_EQ(r.lastMessagePreview, QStringLiteral("seven"));
    EXPECT_EQ(r.lastActivityAt, 1700000999); // no time given: now

    // The room already has an activity time, so 5 is ignored. The same call further down does
    // write 5, because setRoomCard has cleared the time in between.
    runTask(db->touchRoomActivityIfNull(QStringLiteral("r1"), 5));
    EXPECT_EQ(room(QStringLiteral("r1")).lastActivityAt, 1700000999);

    // None means clear here, for the preview and the time alike, whereas bumpRoomActivity takes a
    // time of none as the current one.
    runTask(db->setRoomCard(QStringLiteral("r1"), std::nullopt, std::nullopt));
    r = room(QStringLiteral("r1"));
    EXPECT_FALSE(r.lastMessagePreview);
    EXPECT_FALSE(r.lastActivityAt);
    runTask(db->touchRoomActivityIfNull(QStringLiteral("r1"), 5));
    EXPECT_EQ(room(QStringLiteral("r1")).lastActivityAt, 5);

    // None for the avatar removes /old.png rather than keeping it, while the name is replaced in
    // the same call.
    runTask(db->updateRoomProfile(QStringLiteral("r1"), std::nullopt, QStringLiteral("New")));
    r = room(QStringLiteral("r1"));
    EXPECT_FALSE(r.avatarUrl);
    EXPECT_EQ(r.name, QStringLiteral("New"));
    runTask(db->updateRoomName(QStringLiteral("r1"), QStringLiteral("Newer")));
    runTask(db->setRoomLocalAlias(QStringLiteral("r1"), QStringLiteral("alias")));
    r = room(QStringLiteral("r1"));
    EXPECT_EQ(r.name, QStringLiteral("Newer"));
    EXPECT_EQ(r.localAlias, QStringLiteral("alias"));
    runTask(db->setRoomLocalAlias(QStringLiteral("r1"), std::nullopt));
    EXPECT_FALSE(room(QStringLiteral("r1")).localAlias);

    // Writes to an unknown room change nothing and raise nothing.
    EXPECT_NO_THROW(runTask(db->updateRoomName(QStringLiteral("nope"), QStringLiteral("x"))));
    EXPECT_EQ(runTask(db->allRooms()).size(), 1);
}

TEST_F(Rooms, PinsFollowTheirSequenceNumber) {
    runTask(db->upsertRoom(roomNamed(QStringLiteral("r1"))));
    runTask(db->setRoomPin(QStringLiteral("r1"), 9, QStringLiteral(R"({"seq":9})")));
    EXPECT_EQ(room(QStringLiteral("r1")).pinnedSeq, 9);
    EXPECT_EQ(room(QStringLiteral("r1")).pinnedMessageJson, QStringLiteral(R"({"seq":9})"));

    // The clear names the pin it is meant for: 7 does not match the pinned 9, so the pin stays,
    // and the call with 9 then removes both the number and the text.
    runTask(db->clearRoomPinIfSeq(QStringLiteral("r1"), 7));
    EXPECT_EQ(room(QStringLiteral("r1")).pinnedSeq, 9);
    runTask(db->clearRoomPinIfSeq(QStringLiteral("r1"), 9));
    EXPECT_FALSE(room(QStringLiteral("r1")).pinnedSeq);
    EXPECT_FALSE(room(QStringLiteral("r1")).pinnedMessageJson);

    // Pins again, since the step above left nothing that the next call could clear.
    runTask(db->setRoomPin(QStringLiteral("r1"), 3, QStringLiteral("{}")));
    // No number: the text goes too, whatever was given.
    runTask(db->setRoomPin(QStringLiteral("r1"), std::nullopt, QStringLiteral(R"({"seq":3})")));
    EXPECT_FALSE(room(QStringLiteral("r1")).pinnedSeq);
    EXPECT_FALSE(room(QStringLiteral("r1")).pinnedMessageJson);
}

TEST_F(Rooms, TheReadMarkerOnlyMovesForward) {
    runTask(db->upsertRoom(roomNamed(QStringLiteral("r1"))));
    runTask(db->setMyLastReadSeq(QStringLiteral("r1"), 12));
    // 10 is below the stored 12 and leaves it alone; 15 then raises it. A caller can therefore
    // report positions out of order without losing progress.
    runTask(db->setMyLastReadSeq(QStringLiteral("r1"), 10));
    EXPECT_EQ(room(QStringLiteral("r1")).myLastReadSeq, 12);
    runTask(db->setMyLastReadSeq(QStringLiteral("r1"), 15));
    EXPECT_EQ(room(QStringLiteral("r1")).myLastReadSeq, 15);
}

TEST_F(Members, AliasesCarryOverToNewRowsButNeverOverwrite) {
    MembersCompanion first = memberOf(QStringLiteral("r1"), QStringLiteral("u"));
    first.localAlias = QStringLiteral("Mum");
    runTask(db->upsertMember(first));
    // This companion leaves the alias absent, so the new row in r2 takes Mum from the row the same
    // user has in r1.
    runTask(db->upsertMember(memberOf(QStringLiteral("r2"), QStringLiteral("u"))));
    EXPECT_EQ(member(QStringLiteral("r2"), QStringLiteral("u"))->localAlias, QStringLiteral("Mum"));

    MembersCompanion noAlias = memberOf(QStringLiteral("r3"), QStringLiteral("u"));
    noAlias.localAlias.emplace(); // present as none: stored as none, nothing copied
    runTask(db->upsertMember(noAlias));
    EXPECT_FALSE(member(QStringLiteral("r3"), QStringLiteral("u"))->localAlias);

    // A profile update of a known row keeps its alias.
    runTask(
        db->upsertMember(memberOf(QStringLiteral("r1"), QStringLiteral("u"), QStringLiteral("New nick"))));
    const auto updated = member(QStringLiteral("r1"), QStringLiteral("u"));
    EXPECT_EQ(updated->nickname, QStringLiteral("New nick"));
    EXPECT_EQ(updated->localAlias, QStringLiteral("Mum"));

    // The call names a user and no room, so it clears the alias in r1, r2 and r3 alike. On failure
    // the message gives the room whose row kept one.
    runTask(db->setMemberLocalAlias(QStringLiteral("u"), std::nullopt));
    for (const Member& m : runTask(db->allMembers()))
        EXPECT_FALSE(m.localAlias) << m.roomId.toStdString();
}

TEST_F(Members, AMemberWithoutRoleIsRefusedBeforeAnySql) {
    MembersCompanion c = memberOf(QStringLiteral("r1"), QStringLiteral("u"));
    // Makes the column absent; the companion from memberOf is otherwise complete enough to be
    // stored, as the other tests show.
    c.role.reset();
    EXPECT_THROW(runTask(db->upsertMember(c)), InvalidDataError);
    EXPECT_TRUE(runTask(db->allMembers()).isEmpty());
}

TEST_F(Members, MutingAndReadMarkersTouchOnlyTheirColumn) {
    MembersCompanion c = memberOf(QStringLiteral("r1"), QStringLiteral("u"));
    c.bio = QStringLiteral("bio");
    c.roomNickname = QStringLiteral("room nick");
    runTask(db->upsertMember(c));
    const Member before = *member(QStringLiteral("r1"), QStringLiteral("u"));

    runTask(db->setMemberMuted(QStringLiteral("r1"), QStringLiteral("u"), true));
    Member after = *member(QStringLiteral("r1"), QStringLiteral("u"));
    EXPECT_TRUE(after.muted);
    // Undoes the one expected difference. The comparison of whole rows then fails if the write
    // also changed another column, such as bio or roomNickname.
    after.muted = false;
    EXPECT_EQ(after, before);

    runTask(db->setMemberReadSeq(QStringLiteral("r1"), QStringLiteral("u"), 8));
    // 3 is below the stored 8 and must not lower it, the same rule as for the user's own marker on
    // a room.
    runTask(db->setMemberReadSeq(QStringLiteral("r1"), QStringLiteral("u"), 3));
    EXPECT_EQ(member(QStringLiteral("r1"), QStringLiteral("u"))->lastReadSeq, 8);
    // Marking a user who has no row must not create one.
    runTask(db->setMemberReadSeq(QStringLiteral("r1"), QStringLiteral("stranger"), 3));
    EXPECT_FALSE(member(QStringLiteral("r1"), QStringLiteral("stranger")));
}

TEST_F(Members, RosterPruning) {
    // Users in keep stay whatever else is given. When pruneOnly is present it narrows removal to
    // the users it lists: none sets no such limit, while an empty list lets nobody go.
    struct Case {
        const char* name;
        QSet<QString> keep;
        std::optional<QStringList> pruneOnly;
        QStringList remaining;
    };
    // Each case starts with a, b and d in the room. In the third, keep is {a} and the list is {b,
    // c}: b goes, c has no row to remove, and d stays because it is not listed.
    const Case cases[] = {
        {"empty keep set deletes nothing", {}, std::nullopt, {"a", "b", "d"}},
        {"everyone else goes", {"a"}, std::nullopt, {"a"}},
        {"only the listed others go", {"a"}, QStringList{"b", "c"}, {"a", "d"}},
        {"an empty prune list deletes nothing", {"a"}, QStringList{}, {"a", "b", "d"}},
        {"kept users are never pruned", {"a", "b"}, QStringList{"b"}, {"a", "b", "d"}},
    };
    for (const Case& c : cases) {
        runTask(db->wipeAll());
        for (const char* id : {"a", "b", "d"})
            runTask(db->upsertMember(memberOf(QStringLiteral("r1"), QString::fromLatin1(id))));
        // The same user id in a second room: pruning b from r1 must leave this row alone.
        runTask(db->upsertMember(memberOf(QStringLiteral("other"), QStringLiteral("b"))));
        runTask(db->removeMembersNotIn(QStringLiteral("r1"), c.keep, c.pruneOnly));
        EXPECT_EQ(userIdsOf(QStringLiteral("r1")), c.remaining) << c.name;
        EXPECT_EQ(userIdsOf(QStringLiteral("other")), QStringList{"b"}) << c.name;
    }
    // Works on what the last case left, which is a, b and d. Reordering the cases or adding one at
    // the end can change what the check below should expect.
    runTask(db->removeMember(QStringLiteral("r1"), QStringLiteral("a")));
    EXPECT_EQ(userIdsOf(QStringLiteral("r1")), (QStringList{"b", "d"}));
}

TEST_F(Members, TheKeysASyncComparesAreThoseOfTheWholeRows) {
    // Enough rooms for the id table to grow while it is filled, their members written
    // interleaved, ids that sort apart in UTF-8 and UTF-16, some rooms ended and some empty.
    QStringList roomIds;
    // Ids run from r39 down to r0, so the order of writing is not the sorted order.
    for (int i = 0; i < 40; ++i)
        roomIds << QStringLiteral("r%1").arg(39 - i);
    // The emoji starts with the unit D83D in UTF-16, below the fullwidth letter at FF41, but with
    // the byte F0 in UTF-8, above that letter's EF. The two encodings therefore sort this pair in
    // opposite ways.
    roomIds << QStringLiteral("été") << QStringLiteral("\U0001F600") << QStringLiteral("ａ");
    for (qsizetype i = 0; i < roomIds.size(); ++i) {
        RoomsCompanion r = roomNamed(roomIds.at(i));
        // Ends the rooms at 3, 10, 17, 24, 31 and 38, six of the 43.
        r.membershipEnded = i % 7 == 3;
        runTask(db->upsertRoom(r));
    }
    for (int user = 0; user < 6; ++user) {
        for (qsizetype i = 0; i < roomIds.size(); ++i) {
            // Rooms at multiples of 5 stay empty, the first one included. The others get i % 6 + 1
            // members: the emoji id is at 41, 41 % 6 is 5, so u0 to u5 all join, the six expected
            // at the end.
            if (i % 5 != 0 && user <= i % 6)
                runTask(db->upsertMember(memberOf(roomIds.at(i), QStringLiteral("u%1").arg(user))));
        }
    }
    // A member whose room has no row. It must still appear in memberIdsByRoom, since the expected
    // map is built from member rows alone.
    runTask(db->upsertMember(memberOf(QStringLiteral("unlisted"), QStringLiteral("u0"))));

    QList<RoomPresence> fromRows;
    for (const Room& r : runTask(db->allRooms()))
        fromRows.append({r.id, r.membershipEnded});
    // Comparing lists takes order into account, so roomPresences has to give the rooms in the
    // order of allRooms.
    EXPECT_EQ(runTask(db->roomPresences()), fromRows);
    // Guards the test data: with no ended room, the comparison above would also pass if the flag
    // were never read.
    EXPECT_TRUE(std::any_of(fromRows.cbegin(), fromRows.cend(),
                            [](const RoomPresence& r) { return r.membershipEnded; }));

    QHash<QString, QSet<QString>> byRoom;
    for (const Member& m : runTask(db->allMembers()))
        byRoom[m.roomId].insert(m.userId);
    EXPECT_EQ(runTask(db->memberIdsByRoom()), byRoom);
    EXPECT_FALSE(byRoom.contains(roomIds.at(0))); // a room without members has no entry
    EXPECT_EQ(byRoom.value(QStringLiteral("\U0001F600")).size(), 6);
}
