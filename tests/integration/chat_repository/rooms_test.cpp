/*
 * Drives room operations of a chat repository from test clients against a running test server,
 * then reads the outcome back from the client's own database, from the server's listing and media,
 * and, for a room's name and photo, from a second member's database. Several tests walk a table of
 * steps on one shared room, so a step starts from what the one before it left behind and
 * reordering the table changes the expected values. Clients are mostly connected without
 * background sync, which means a test has to fetch rooms, members and channel joins itself before
 * it can rely on them.
 */
#include "repo_harness.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <functional>

namespace zeltavo::test {
namespace {

// The helpers observe results from outside the operation under test: two read the client's
// database, two ask the server with that client's session.
class RoomsTest : public RepoFixture {
protected:
    // Scans the whole member table for the room and user pair. The row comes back as a copy, so a
    // test can keep one as a snapshot and compare it with a later read.
    std::optional<Member> memberRow(RepoClient& c, const QString& roomId, const QString& userId) {
        for (const Member& member : runTask(c.db->allMembers()))
            if (member.roomId == roomId && member.userId == userId)
                return member;
        return std::nullopt;
    }
    // Takes the rows of all users in the room, so an empty result after leaving shows that other
    // members' rows went too, not just the client's own.
    QList<Member> membersOf(RepoClient& c, const QString& roomId) {
        QList<Member> found;
        for (const Member& member : runTask(c.db->allMembers()))
            if (member.roomId == roomId)
                found.append(member);
        return found;
    }
    // A small image file in the client's own directory.
    QString imageFile(RepoClient& c, const QByteArray& bytes) {
        // The name is fixed, so a second call for the same client overwrites the first picture,
        // and a path returned earlier then leads to the new bytes.
        const QString path = c.root->filePath(QStringLiteral("photo.png"));
        QFile file(path);
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value
        // and so do not compile in a function that returns one.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // The QFile goes out of scope here, which flushes and closes it, so the bytes are on disk
        // before the caller hands the path to an upload.
        return path;
    }
    // The bytes a member of the room gets for a media path, or none when the server refuses.
    std::optional<QByteArray> fetchMedia(RepoClient& c, const QString& path) {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QStringLiteral("http://") + server->hostAndPort() + path));
        // The request carries this client's own token, so the answer shows what this user may
        // fetch, not merely whether the file exists.
        request.setRawHeader("authorization", "Bearer " + c.session().accessToken().toUtf8());
        QNetworkReply* reply = network.get(request);
        EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
        // Deletion waits for the event loop, so the reply can still be read in the lines below.
        reply->deleteLater();
        // Qt reports HTTP error statuses as reply errors too, so a missing file and a forbidden
        // one both come back as no value.
        if (reply->error() != QNetworkReply::NoError)
            return std::nullopt;
        return reply->readAll();
    }
    bool serverHasMember(const QString& roomId, RepoClient& c) {
        for (const QJsonObject& room : runTask(c.api.listRooms()).rooms)
            if (room.value("id").toString() == roomId)
                return true;
        return false;
    }
};

// Creates one room per mode and checks that the returned row, the database and the server agree on
// it, and that the signing key is registered as a side effect of the encrypted case alone.
TEST_F(RoomsTest, CreateRoomEncryptsOnlyWhenNotAiFriendlyAndAnswersTheStoredRow) {
    struct Case {
        const char* name;
        bool aiFriendly;
        const char* mode;
    };
    const Case cases[] = {{"plain when AI-friendly", true, "plain"}, {"encrypted otherwise", false, "mls10"}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        RepoClient& alice = client("alice");
        connectWithoutSync(alice); // not started: the signing key is not registered yet
        // Both preconditions matter: a key registered earlier would hide whether creation does it,
        // and without MLS available a plain room would not prove that the flag made the choice.
        ASSERT_FALSE(alice.repo->_signingKeyRegistered);
        ASSERT_TRUE(runTask(alice.mls->available()));

        const std::optional<Room> room =
            runTask(alice.repo->createRoom(QStringLiteral("Garden"), tc.aiFriendly));
        ASSERT_TRUE(room.has_value());
        EXPECT_EQ(room->name, QStringLiteral("Garden"));
        EXPECT_EQ(room->encryptionMode, QString::fromLatin1(tc.mode));
        // Compares whole rows, so a field that differs between the returned room and the stored
        // one fails the test.
        EXPECT_EQ(alice.room(room->id), room);
        // What the server made is what was asked for.
        bool listed = false;
        for (const QJsonObject& listedRoom : runTask(alice.api.listRooms()).rooms)
            if (listedRoom.value("id").toString() == room->id) {
                // Without this flag a room absent from the listing would skip the mode check and
                // let the test pass.
                listed = true;
                EXPECT_EQ(listedRoom.value("encryption_mode").toString(), QString::fromLatin1(tc.mode));
            }
        EXPECT_TRUE(listed);

        // With aiFriendly true this is false and the server must hold 0 device keys for Alice;
        // with false it must hold 1.
        const bool encrypted = !tc.aiFriendly;
        EXPECT_EQ(runTask(alice.mls->isEncrypted(room->id)), encrypted);
        EXPECT_EQ(alice.repo->_signingKeyRegistered, encrypted);
        const QList<QJsonObject> keys = runTask(alice.api.deviceKeys(alice.userId()));
        EXPECT_EQ(keys.size(), encrypted ? 1 : 0);
        EXPECT_TRUE(memberRow(alice, room->id, alice.userId()).has_value());
        // Creation alone must put the creator on the room's channel; the test makes no separate
        // join.
        EXPECT_TRUE(alice.repo->_joinedTopics.contains(QStringLiteral("room:") + room->id));
    }
}

TEST_F(RoomsTest, RoomNameAndPhotoComeFromTheServerAndReachTheOtherMembers) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    connectWithoutSync(alice);
    const std::optional<Room> created = runTask(alice.repo->createRoom(QStringLiteral("Garden"), true));
    ASSERT_TRUE(created.has_value());
    const QString roomId = created->id;
    // Bob becomes a member on the server before he joins. His room row and the channel join are
    // then made by hand, because no background sync does it for him.
    server->addMember(roomId, bob.userId());
    connectWithoutSync(bob);
    storeRoomRow(bob, roomId);
    ASSERT_TRUE(runTask(bob.repo->_joinAndCatchUp(roomId)));

    const QByteArray photo = "\x89PNG\r\n\x1a\nnot really";
    const QString photoPath = imageFile(alice, photo);

    struct Step {
        const char* name;
        // A QCoro::Task starts running as soon as it is created. Holding a function instead delays
        // the operation until the loop reaches its step; a table of tasks would start all of them
        // together.
        std::function<QCoro::Task<>()> run;
        QString expectedName;
        bool hasPhoto;
    };
    // The steps build on each other: the photo goes from none to a first URL, to a second one, and
    // back to none, while the name stays "Orchard" after the first step.
    const Step steps[] = {
        // The server trims the name: the stored name is its answer, not what was asked.
        {"rename", [&] { return alice.repo->renameRoom(roomId, QStringLiteral("  Orchard  ")); },
         QStringLiteral("Orchard"), false},
        {"set photo",
         [&] { return alice.repo->setRoomPhoto(roomId, photoPath, QStringLiteral("image/png")); },
         QStringLiteral("Orchard"), true},
        {"replace photo",
         [&] { return alice.repo->setRoomPhoto(roomId, photoPath, QStringLiteral("image/png")); },
         QStringLiteral("Orchard"), true},
        {"remove photo", [&] { return alice.repo->removeRoomPhoto(roomId); }, QStringLiteral("Orchard"),
         false},
    };
    std::optional<QString> previousPhoto;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        runTask(step.run());
        const std::optional<Room> mine = alice.room(roomId);
        ASSERT_TRUE(mine.has_value());
        EXPECT_EQ(mine->name, step.expectedName);
        EXPECT_EQ(mine->avatarUrl.has_value(), step.hasPhoto);
        if (step.hasPhoto) {
            EXPECT_TRUE(mine->avatarUrl->startsWith(QStringLiteral("/uploads/") + roomId + QLatin1Char('/')));
            // Both photo steps upload the same file, so the second must get a new URL even for
            // identical bytes. In the first photo step the previous value is empty and the
            // comparison holds trivially.
            EXPECT_NE(mine->avatarUrl, previousPhoto);
            // Any member can fetch the photo, and the replaced one is gone.
            EXPECT_EQ(fetchMedia(bob, *mine->avatarUrl), photo);
            if (previousPhoto) {
                EXPECT_FALSE(fetchMedia(bob, *previousPhoto).has_value());
            }
        }
        // Bob hears of the change through the server some time after Alice's call returns, so his
        // row is polled. Name and photo are compared with Alice's stored row, which ties both
        // clients to the same answer.
        EXPECT_TRUE(pollUntil([&] {
            const std::optional<Room> theirs = bob.room(roomId);
            return theirs && theirs->name == mine->name && theirs->avatarUrl == mine->avatarUrl;
        }));
        previousPhoto = mine->avatarUrl;
    }
}

// Changes one setting at a time on Alice's own member row and checks after each step that her
// other fields and Bob's row are as before.
TEST_F(RoomsTest, MyRoomProfileAndMuteAreWrittenToMyOwnMemberRowOnly) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    connectWithoutSync(alice);
    const std::optional<Room> created = runTask(alice.repo->createRoom(QStringLiteral("Garden"), true));
    ASSERT_TRUE(created.has_value());
    const QString roomId = created->id;
    server->addMember(roomId, bob.userId());
    // Bob was added on the server behind Alice's back, so she has to catch up and sync before her
    // database holds his row, which the snapshot below dereferences.
    ASSERT_TRUE(runTask(alice.repo->_joinAndCatchUp(roomId)));
    runTask(alice.repo->syncRooms());
    ASSERT_TRUE(memberRow(alice, roomId, bob.userId()).has_value());
    // Device-local state of the row that none of these operations may touch.
    runTask(alice.repo->setMemberAlias(alice.userId(), QStringLiteral("me")));
    // A read position of 7 is a recognisable value: a step that rebuilt the row from the server's
    // answer instead of updating it would lose it.
    runTask(alice.db->setMemberReadSeq(roomId, alice.userId(), 7));
    const Member bobBefore = *memberRow(alice, roomId, bob.userId());

    const QString photoPath = imageFile(alice, "\x89PNG\r\n\x1a\nme");
    struct Step {
        const char* name;
        std::function<QCoro::Task<>()> run;
        std::optional<QString> roomNickname;
        bool hasRoomPhoto;
        bool muted;
    };
    // Expected values accumulate. After "photo" the row has "Ali", a picture and mute; "nickname
    // cleared" drops the name alone, and "photo reset" then drops the picture while mute stays on
    // until the last step.
    const Step steps[] = {
        {"nickname", [&] { return alice.repo->setRoomNickname(roomId, QStringLiteral("Ali")); },
         QStringLiteral("Ali"), false, false},
        {"mute", [&] { return alice.repo->setMuted(roomId, true); }, QStringLiteral("Ali"), false, true},
        {"photo", [&] { return alice.repo->setMyRoomPhoto(roomId, photoPath, QStringLiteral("image/png")); },
         QStringLiteral("Ali"), true, true},
        {"nickname cleared", [&] { return alice.repo->setRoomNickname(roomId, std::nullopt); }, std::nullopt,
         true, true},
        {"photo reset", [&] { return alice.repo->resetMyRoomPhoto(roomId); }, std::nullopt, false, true},
        {"unmute", [&] { return alice.repo->setMuted(roomId, false); }, std::nullopt, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        runTask(step.run());
        const std::optional<Member> me = memberRow(alice, roomId, alice.userId());
        ASSERT_TRUE(me.has_value());
        EXPECT_EQ(me->roomNickname, step.roomNickname);
        EXPECT_EQ(me->roomAvatarUrl.has_value(), step.hasRoomPhoto);
        if (step.hasRoomPhoto) {
            EXPECT_TRUE(fetchMedia(alice, *me->roomAvatarUrl).has_value());
        }
        EXPECT_EQ(me->muted, step.muted);
        // The server names a member by its name in the room while one is set.
        EXPECT_EQ(me->nickname, step.roomNickname.value_or(QStringLiteral("alice")));
        EXPECT_EQ(me->role, QStringLiteral("owner"));
        EXPECT_EQ(me->localAlias, QStringLiteral("me"));
        EXPECT_EQ(me->lastReadSeq, 7);
        EXPECT_EQ(memberRow(alice, roomId, bob.userId()), bobBefore);
        // The server holds the same switch: a fresh listing says so.
        for (const QJsonObject& room : runTask(alice.api.listRooms()).rooms)
            if (room.value("id").toString() == roomId) {
                EXPECT_EQ(room.value("my_muted").toBool(), step.muted);
            }
    }
}

// Feeds hand-made server answers straight into the member upsert, which allows control over which
// keys are present. The client is built but not connected, since no server call is needed.
TEST_F(RoomsTest, AMemberAnswerReplacesTheRoomProfileOnlyWhereItHasTheKey) {
    RepoClient& alice = client("alice");
    alice.build();
    const QString roomId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    storeRoomRow(alice, roomId);
    // Holds neither of the room profile keys, so a case that adds none of them tests the
    // absent-key path.
    const QJsonObject base{{"user_id", alice.userId()}, {"nickname", "alice"}, {"role", "member"}};

    struct Case {
        const char* name;
        QJsonObject extra;
        std::optional<QString> roomNickname;
        std::optional<QString> roomAvatarUrl;
        std::optional<QString> avatarUrl;
    };
    // All cases write the same row in turn. Absent room keys keep the earlier value, but an absent
    // "avatar_url" clears: the second case stores "/uploads/u/p.png" and the third, which omits
    // the key, expects none.
    const Case cases[] = {
        {"both set",
         {{"room_nickname", "Ali"}, {"room_avatar_url", "/uploads/r/a.png"}},
         QStringLiteral("Ali"),
         QStringLiteral("/uploads/r/a.png"),
         std::nullopt},
        {"keys absent keep",
         {{"avatar_url", "/uploads/u/p.png"}},
         QStringLiteral("Ali"),
         QStringLiteral("/uploads/r/a.png"),
         QStringLiteral("/uploads/u/p.png")},
        {"null nickname clears",
         {{"room_nickname", QJsonValue::Null}},
         std::nullopt,
         QStringLiteral("/uploads/r/a.png"),
         std::nullopt},
        {"null photo clears",
         {{"room_avatar_url", QJsonValue::Null}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Starts from a fresh copy, so keys added by an earlier case do not leak into this answer.
        QJsonObject member = base;
        for (auto it = tc.extra.begin(); it != tc.extra.end(); ++it)
            member.insert(it.key(), it.value());
        runTask(alice.repo->_upsertMyMember(roomId, member));
        const std::optional<Member> row = memberRow(alice, roomId, alice.userId());
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->roomNickname, tc.roomNickname);
        EXPECT_EQ(row->roomAvatarUrl, tc.roomAvatarUrl);
        EXPECT_EQ(row->avatarUrl, tc.avatarUrl);
        EXPECT_EQ(row->role, QStringLiteral("member"));
    }
}

// Sets a room alias and a member alias from the same text and checks both the trimming and how far
// each one reaches.
TEST_F(RoomsTest, AliasesAreTrimmedAndOnlySpacesClear) {
    RepoClient& alice = client("alice");
    alice.build();
    const QString roomA = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString roomB = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString bobId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Bob gets a row in both rooms, which is what lets the test tell a per-user alias from a
    // per-room one.
    for (const QString& roomId : {roomA, roomB}) {
        storeRoomRow(alice, roomId);
        MembersCompanion bob;
        bob.roomId = roomId;
        bob.userId = bobId;
        bob.nickname = QStringLiteral("bob");
        bob.role = QStringLiteral("member");
        runTask(alice.db->upsertMember(bob));
    }
    struct Case {
        const char* given;
        std::optional<QString> stored;
    };
    // The spaces-only case follows one that stored "Boss", so it has to erase a value. "Bo b"
    // shows that trimming leaves inner spaces alone.
    const Case cases[] = {{"  Boss  ", QStringLiteral("Boss")},
                          {"   ", std::nullopt},
                          {"Bo b", QStringLiteral("Bo b")},
                          {"", std::nullopt}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.given);
        runTask(alice.repo->setRoomAlias(roomA, QString::fromUtf8(tc.given)));
        runTask(alice.repo->setMemberAlias(bobId, QString::fromUtf8(tc.given)));
        EXPECT_EQ(alice.room(roomA)->localAlias, tc.stored);
        // The room alias belongs to one room, so the second stays without one, whereas the member
        // alias below must appear in Bob's row of both rooms.
        EXPECT_EQ(alice.room(roomB)->localAlias, std::nullopt);
        for (const QString& roomId : {roomA, roomB})
            EXPECT_EQ(memberRow(alice, roomId, bobId)->localAlias, tc.stored);
    }
}

// Leaves a room once as an ordinary member and once after it was sealed locally. The local
// clean-up must be the same; the server is told in the first case only.
TEST_F(RoomsTest, LeavingDeletesTheRoomAndTellsTheServerUnlessTheMembershipEnded) {
    struct Case {
        const char* name;
        bool sealed;
    };
    const Case cases[] = {{"member", false}, {"sealed", true}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        RepoClient& alice = client("alice");
        RepoClient& bob = client("bob");
        const QString roomId = server->createRoom(bob.userId(), QStringLiteral("Garden"));
        server->addMember(roomId, alice.userId());
        server->sendEvent(roomId, bob.userId(), plainText(QStringLiteral("hi")));
        // Not started: no background sync may join the channel again behind the leave.
        connectWithoutSync(alice);
        // The sync brings in the room and the catch-up its message. The assertions that follow
        // make sure there is something to delete, or the empty results after leaving would prove
        // nothing.
        ASSERT_TRUE(runTask(alice.repo->syncRooms()));
        ASSERT_TRUE(runTask(alice.repo->_joinAndCatchUp(roomId)));
        ASSERT_TRUE(alice.room(roomId).has_value());
        ASSERT_EQ(alice.messages(roomId).size(), 1);
        ASSERT_TRUE(alice.repo->_joinedTopics.contains(QStringLiteral("room:") + roomId));
        // A key pin is tied to a device, not to a room, so it must outlive the room. Losing it
        // would make the client forget which key it had seen for Bob's device.
        KeyPinsCompanion pin;
        pin.deviceId = bob.deviceId();
        pin.userId = bob.userId();
        pin.publicKey = QStringLiteral("key");
        pin.firstSeenAt = 1;
        runTask(alice.db->upsertKeyPin(pin));
        // Sealing touches Alice's database alone, so the server still counts her as a member and a
        // leave request sent by mistake would show up in its listing.
        if (tc.sealed)
            runTask(alice.db->sealRoom(roomId)); // as if the server had ended it unseen

        runTask(alice.repo->leaveRoom(roomId));
        EXPECT_FALSE(alice.room(roomId).has_value());
        EXPECT_TRUE(membersOf(alice, roomId).isEmpty());
        EXPECT_TRUE(alice.messages(roomId).isEmpty());
        EXPECT_FALSE(alice.repo->_joinedTopics.contains(QStringLiteral("room:") + roomId));
        EXPECT_TRUE(runTask(alice.db->getKeyPin(bob.deviceId())).has_value());
        // A sealed room is not the server's to leave: the server still lists this user.
        EXPECT_EQ(serverHasMember(roomId, alice), tc.sealed);
    }
}

// Runs operations that the server refuses and checks that the error reaches the caller and the
// stored rows stay equal to their snapshots, so nothing is written ahead of the server's answer.
TEST_F(RoomsTest, AFailedServerCallWritesNothing) {
    RepoClient& alice = client("alice");
    connectWithoutSync(alice);
    // A room the server does not know: every call about it fails there.
    const QString roomId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The room and the member row exist locally, so the operations have something they could
    // wrongly change or delete.
    storeRoomRow(alice, roomId);
    MembersCompanion me;
    me.roomId = roomId;
    me.userId = alice.userId();
    me.nickname = QStringLiteral("alice");
    me.role = QStringLiteral("owner");
    // Starting with a room nickname gives the "nickname" case something to lose: it asks to clear
    // it, and "Ali" must survive the refusal.
    me.roomNickname.emplace(QStringLiteral("Ali"));
    runTask(alice.db->upsertMember(me));
    const QString photoPath = imageFile(alice, "\x89PNG\r\n\x1a\nx");
    const std::optional<Room> roomBefore = alice.room(roomId);
    const std::optional<Member> meBefore = memberRow(alice, roomId, alice.userId());

    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> run;
    };
    const Case cases[] = {
        {"rename", [&] { return alice.repo->renameRoom(roomId, QStringLiteral("New")); }},
        {"room photo",
         [&] { return alice.repo->setRoomPhoto(roomId, photoPath, QStringLiteral("image/png")); }},
        {"remove room photo", [&] { return alice.repo->removeRoomPhoto(roomId); }},
        {"nickname", [&] { return alice.repo->setRoomNickname(roomId, std::nullopt); }},
        {"my photo",
         [&] { return alice.repo->setMyRoomPhoto(roomId, photoPath, QStringLiteral("image/png")); }},
        {"reset my photo", [&] { return alice.repo->resetMyRoomPhoto(roomId); }},
        {"mute", [&] { return alice.repo->setMuted(roomId, true); }},
        {"leave", [&] { return alice.repo->leaveRoom(roomId); }},
    };
    // Nothing is restored between cases; they share the snapshots taken above, so a write by one
    // case would also fail those after it.
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The exception has to come out through runTask. For "leave" this also means that a
        // refused request keeps the room and the member row.
        EXPECT_THROW(runTask(tc.run()), std::exception);
        EXPECT_EQ(alice.room(roomId), roomBefore);
        EXPECT_EQ(memberRow(alice, roomId, alice.userId()), meBefore);
    }

    // A refused creation stores no room.
    EXPECT_THROW(runTask(alice.repo->createRoom(QStringLiteral("   "), true)), std::exception);
    // The one room is the row stored at the start, so the refused creation added none.
    EXPECT_EQ(runTask(alice.db->allRooms()).size(), 1);
}

} // namespace
} // namespace zeltavo::test
