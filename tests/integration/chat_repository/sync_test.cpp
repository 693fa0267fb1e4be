/*
 * Runs the room-list sync against a test server and checks what it leaves in the client's
 * database, MLS groups and realtime channels. A test shapes the server's listing with an override,
 * calls sync() and reads the rows back; states that no listing produces are written straight into
 * the database. An override stays in force until another one or nullptr replaces it, so its place
 * in a test matters. Two results are told apart throughout: sync() returning true means the list
 * was fetched and worked through, while onSyncComplete also needs every room to be applied and
 * caught up.
 */
#include "repo_harness.h"

#include "data/db/sqlite_connection.h"

#include <QDateTime>
#include <QJsonArray>

#include <functional>
#include <vector>

namespace zeltavo::test {
namespace {

// The plain content form, version 1. The sync takes a room's preview from payload.text, so
// textContent("hello") gives the preview "hello".
QJsonObject textContent(const QString& text) {
    return QJsonObject{{"v", 1}, {"payload", QJsonObject{{"type", "text"}, {"text", text}}}};
}

// A reaction is also of type "text" and has a text of its own; only the "reaction" key sets it
// apart from a message that may serve as preview. The escapes stay as they are in the raw string
// and are left to the JSON parser.
QString reactionContentJson(qint64 targetSeq) {
    return QStringLiteral(
               R"({"v":1,"payload":{"type":"text","text":"\u2764\ufe0f","reaction":{"target_seq":%1,"action":"add"}}})")
        .arg(targetSeq);
}

QString textContentJson(const QString& text) {
    return QString::fromUtf8(json::compact(textContent(text)));
}

// Applies `edit` to the listed object of one room.
void editRoom(QJsonObject& listing, const QString& roomId, const std::function<void(QJsonObject&)>& edit) {
    // Qt's JSON values are copies, so a change has to be put back at each level: the room into the
    // array, the array into the listing. If no room has the id, the listing keeps its content.
    QJsonArray rooms = listing.value("rooms").toArray();
    for (qsizetype i = 0; i < rooms.size(); ++i) {
        QJsonObject room = rooms.at(i).toObject();
        if (room.value("id").toString() != roomId)
            continue;
        edit(room);
        rooms.replace(i, room);
    }
    listing.insert("rooms", rooms);
}

void dropRoom(QJsonObject& listing, const QString& roomId) {
    QJsonArray rooms = listing.value("rooms").toArray();
    // Goes from the back, so that removing an entry does not shift those still to be looked at.
    for (qsizetype i = rooms.size() - 1; i >= 0; --i)
        if (rooms.at(i).toObject().value("id").toString() == roomId)
            rooms.removeAt(i);
    listing.insert("rooms", rooms);
}

// The one member of a room object built by hand. The nickname and role are fixed, so it only suits
// rooms in which this client is the owner.
QJsonObject memberOf(const RepoClient& client) {
    return QJsonObject{{"user_id", client.userId()},
                       {"nickname", "alice"},
                       {"role", "owner"},
                       {"avatar_url", QJsonValue::Null},
                       {"bio", QJsonValue::Null}};
}

// The server and client ids come from the seq alone, so seq 1 gives "m-1" and "c-1" in any room;
// the room id keeps such rows apart. `insertedAt` is in seconds, the unit in which a room's last
// activity is compared.
MessagesCompanion localMessage(const QString& roomId, qint64 seq, std::optional<QString> contentJson,
                               qint64 insertedAt) {
    MessagesCompanion row;
    row.roomId = roomId;
    row.seq = seq;
    row.serverId = QStringLiteral("m-%1").arg(seq);
    row.senderId = QStringLiteral("someone");
    row.clientMsgId = QStringLiteral("c-%1").arg(seq);
    row.contentJson = std::move(contentJson);
    row.insertedAt = insertedAt;
    return row;
}

// Returns a set, so tests need not care about row order. A room without member rows gives an empty
// set, which is how a deleted room shows.
QSet<QString> memberIds(RepoClient& client, const QString& roomId) {
    QSet<QString> ids;
    for (const Member& member : runTask(client.db->allMembers()))
        if (member.roomId == roomId)
            ids.insert(member.userId);
    return ids;
}

std::optional<Member> memberRow(RepoClient& client, const QString& roomId, const QString& userId) {
    for (const Member& member : runTask(client.db->allMembers()))
        if (member.roomId == roomId && member.userId == userId)
            return member;
    return std::nullopt;
}

// Turns the server's ISO time into whole seconds, as the room row stores it; milliseconds are
// dropped.
qint64 secondsOf(const QJsonValue& isoTime) {
    return QDateTime::fromString(isoTime.toString(), Qt::ISODateWithMs).toSecsSinceEpoch();
}

class RoomSyncTest : public RepoFixture {
protected:
    void TearDown() override {
        // A sync may leave a hook that asks over this test's session. It is cleared before the
        // fixture's own teardown, so the next test starts without one.
        ApiClient::presignedDownloadHook = nullptr; // process-wide
        RepoFixture::TearDown();
    }
    // True does not mean that every room was applied: a room that fails is skipped and the sync
    // still succeeds. Tests count onSyncComplete calls to see the difference.
    bool sync(RepoClient& client) { return runTask(client.repo->syncRooms()); }
    // Lets a test act through the API as a user who has no repository or database of its own.
    Session sessionOf(const TestServer::Account& account) {
        return Session(account.userId, account.deviceId, account.nickname, account.token);
    }
};

TEST_F(RoomSyncTest, StoresTheListedRoomsMembersCardReadPositionsAndMute) {
    RepoClient& alice = client("alice");
    const TestServer::Account bob = server->createUser("bob");
    const QString room = server->createRoom(alice.userId(), "Garden");
    server->addMember(room, bob.userId);
    server->sendEvent(room, bob.userId, textContent("hello"));
    runTask(alice.api.setRoomMuted(room, true));
    server->setRoomListingOverride([&](QJsonObject& listing) {
        editRoom(listing, room, [&](QJsonObject& r) {
            r.insert("my_last_read_seq", 1);
            QJsonArray members = r.value("members").toArray();
            // The creator is listed first, so index 1 is bob.
            QJsonObject second = members.at(1).toObject();
            second.insert("last_read_seq", 1);
            members.replace(1, second);
            r.insert("members", members);
        });
    });
    alice.build();
    int completions = 0;
    alice.repo->onSyncComplete = [&] { ++completions; };

    EXPECT_TRUE(sync(alice));

    const std::optional<Room> row = alice.room(room);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, "Garden");
    EXPECT_EQ(row->encryptionMode, "plain");
    EXPECT_EQ(row->lastSeq, 1);
    EXPECT_EQ(row->lastMessagePreview, std::optional<QString>("hello"));
    EXPECT_EQ(row->lastActivityAt, secondsOf(server->message(room, 1)->value("inserted_at")));
    EXPECT_EQ(row->myLastReadSeq, 1);
    EXPECT_FALSE(row->membershipEnded);
    EXPECT_EQ(memberIds(alice, room), (QSet<QString>{alice.userId(), bob.userId}));
    const std::optional<Member> me = memberRow(alice, room, alice.userId());
    ASSERT_TRUE(me);
    EXPECT_EQ(me->role, "owner");
    // The mute was set through the API before the sync, and it is stored on alice's own member row
    // rather than on the room.
    EXPECT_TRUE(me->muted);
    const std::optional<Member> other = memberRow(alice, room, bob.userId);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->nickname, "bob");
    EXPECT_EQ(other->lastReadSeq, 1);
    EXPECT_TRUE(alice.repo->firstSyncDone());
    // The default listing does not name "r2" as its media backend, so presigned downloads stay
    // off.
    EXPECT_FALSE(alice.repo->_r2Enabled);
}

TEST_F(RoomSyncTest, ServerPinIsAppliedUnlessAbsentOrOlderThanALocalPinChange) {
    RepoClient& alice = client("alice");
    const QString room = server->createRoom(alice.userId(), "Pins");
    server->sendEvent(room, alice.userId(), textContent("one"));
    server->sendEvent(room, alice.userId(), textContent("two"));
    alice.build();
    ASSERT_TRUE(sync(alice));
    const QString oldJson = R"({"old":1})";
    // An hour in milliseconds, far more than a sync takes, so "before" and "after" the fetch
    // cannot be blurred by how fast the test runs.
    const qint64 hour = 3600 * 1000;

    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> edit;
        std::optional<qint64> touchedFromNowMs; // a local pin change this long after (or before) now
        std::optional<qint64> seq;
        std::optional<QString> json;
    };
    // Each case starts with seq 1 and oldJson. A missing key says nothing about the pin, so both
    // stay; null means unpinned and clears both. The last two cases send the same null, and only
    // the time of the local change decides whether it is applied.
    const Case cases[] = {
        {"no pinned_seq key", [](QJsonObject& r) { r.remove("pinned_seq"); }, std::nullopt, 1, oldJson},
        {"pinned_seq null", [](QJsonObject& r) { r.insert("pinned_seq", QJsonValue::Null); }, std::nullopt,
         std::nullopt, std::nullopt},
        {"pinned_seq set, message null",
         [](QJsonObject& r) {
             // The pin moves to 2 although its message is not given; the stored JSON is then left
             // as it was rather than cleared.
             r.insert("pinned_seq", 2);
             r.insert("pinned_message", QJsonValue::Null);
         },
         std::nullopt, 2, oldJson},
        {"pinned_seq and message",
         [](QJsonObject& r) {
             r.insert("pinned_seq", 2);
             r.insert("pinned_message", QJsonObject{{"seq", 2}});
         },
         std::nullopt, 2, R"({"seq":2})"},
        {"changed locally during the fetch", [](QJsonObject& r) { r.insert("pinned_seq", QJsonValue::Null); },
         hour, 1, oldJson},
        {"changed locally before the fetch", [](QJsonObject& r) { r.insert("pinned_seq", QJsonValue::Null); },
         -hour, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the pin back and forgets any local change, so that no case depends on what the one
        // before it left.
        runTask(alice.db->setRoomPin(room, 1, oldJson));
        alice.repo->_pinTouchedAtMs.remove(room);
        // A time one hour ahead lies after the start of the fetch, so the listing counts as older
        // and the local pin wins. One hour back lies before it, so the server's pin is applied.
        if (c.touchedFromNowMs)
            alice.repo->_pinTouchedAtMs.insert(room, alice.repo->_nowMs() + *c.touchedFromNowMs);
        server->setRoomListingOverride([&](QJsonObject& listing) { editRoom(listing, room, c.edit); });
        ASSERT_TRUE(sync(alice));
        const std::optional<Room> row = alice.room(room);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->pinnedSeq, c.seq);
        EXPECT_EQ(row->pinnedMessageJson, c.json);
    }
}

TEST_F(RoomSyncTest, ASealedRoomListedAgainIsUnsealed) {
    RepoClient& alice = client("alice");
    const QString room = server->createRoom(alice.userId(), "Back again");
    alice.build();
    ASSERT_TRUE(sync(alice));
    // Seals the row directly in the database while the server still lists the room, which is the
    // state of a member who was let in again.
    runTask(alice.db->sealRoom(room));
    ASSERT_TRUE(alice.room(room)->membershipEnded);

    ASSERT_TRUE(sync(alice));
    EXPECT_FALSE(alice.room(room)->membershipEnded);
}

// Three ways out of the list: a room alice left is deleted with its messages and members, one she
// was removed from is sealed and keeps its history, and one that was sealed already is not
// touched.
TEST_F(RoomSyncTest, VanishedRoomsAreDeletedOrSealedAndSealedOnesLeftAlone) {
    RepoClient& alice = client("alice");
    const TestServer::Account bob = server->createUser("bob");
    const ApiClient bobApi(sessionOf(bob));
    const QString left = server->createRoom(alice.userId(), "Left");
    const QString removed = server->createRoom(bob.userId, "Removed", "mls10");
    server->addMember(removed, alice.userId());
    const QString sealed = server->createRoom(alice.userId(), "Sealed");
    // Gives the room a group, so that the test can later see the sync discard it together with the
    // membership.
    runTask(alice.mls->setupCreatedRoom(removed));
    alice.build();
    ASSERT_TRUE(sync(alice));
    // Every room gets a stored message before it vanishes; whether that row survives tells sealing
    // from deletion.
    for (const QString& room : {left, removed, sealed})
        runTask(alice.db->upsertMessage(localMessage(room, 1, textContentJson("kept?"), 1000)));
    // This room is left the same way as `left` below. Only the seal set here makes the sync keep
    // it.
    runTask(alice.db->sealRoom(sealed));

    runTask(alice.api.leaveRoom(left));
    runTask(bobApi.removeMember(removed, alice.userId())); // listed as "ended" from now on
    runTask(alice.api.leaveRoom(sealed));
    ASSERT_TRUE(sync(alice));

    EXPECT_FALSE(alice.room(left));
    EXPECT_TRUE(alice.messages(left).isEmpty());
    EXPECT_TRUE(memberIds(alice, left).isEmpty());

    ASSERT_TRUE(alice.room(removed));
    EXPECT_TRUE(alice.room(removed)->membershipEnded);
    EXPECT_EQ(alice.messages(removed).size(), 1);
    EXPECT_FALSE(runTask(alice.mls->isEncrypted(removed)));

    const std::optional<Room> untouched = alice.room(sealed);
    ASSERT_TRUE(untouched);
    EXPECT_TRUE(untouched->membershipEnded);
    EXPECT_EQ(alice.messages(sealed).size(), 1);
    // The member row stays as well: a sealed room is passed over as a whole, not just spared the
    // deletion of its messages.
    EXPECT_EQ(memberIds(alice, sealed), QSet<QString>{alice.userId()});
}

TEST_F(RoomSyncTest, MembersWhoJoinedDuringTheFetchAreNotRemovedByTheOlderList) {
    RepoClient& alice = client("alice");
    const TestServer::Account bob = server->createUser("bob");
    const QString room = server->createRoom(alice.userId(), "Roster");
    server->addMember(room, bob.userId);
    alice.build();
    ASSERT_TRUE(sync(alice));
    ASSERT_EQ(memberIds(alice, room), (QSet<QString>{alice.userId(), bob.userId}));

    // Bob's removal is known only to the server. His local row has to go with the next list, which
    // shows that the sync still removes members while it spares the new one.
    runTask(alice.api.removeMember(room, bob.userId));
    const QString fresh = server->createRoom(alice.userId(), "New here");
    // "member:joined" of carol lands while the (older) list is on its way.
    std::vector<QCoro::Task<>> joins;
    // The override runs while the server answers the request, that is after the sync has started
    // and before it can read the list. It leaves the listing unchanged, so carol is missing from
    // it in both rooms.
    server->setRoomListingOverride([&](QJsonObject&) {
        for (const QString& r : {room, fresh}) {
            MembersCompanion carol;
            carol.roomId = r;
            carol.userId = QStringLiteral("carol");
            carol.nickname = QStringLiteral("carol");
            carol.role = QStringLiteral("member");
            // A QCoro task starts when it is called, so the write is under way at once; the vector
            // only keeps the task until it can be awaited after the sync.
            joins.push_back(alice.db->upsertMember(carol));
        }
    });
    ASSERT_TRUE(sync(alice));
    for (QCoro::Task<>& join : joins)
        runTask(std::move(join));

    // Bob was known before the fetch and is missing from the list, so he goes. Carol is missing
    // too but joined during the fetch, so she stays.
    EXPECT_EQ(memberIds(alice, room), (QSet<QString>{alice.userId(), "carol"}));
    // The second room had no local rows when the fetch began, so the same rule is checked for a
    // room that this sync stores for the first time.
    EXPECT_EQ(memberIds(alice, fresh), (QSet<QString>{alice.userId(), "carol"}));
}

TEST_F(RoomSyncTest, CardComesFromTheServerOrFromTheNewestLocalMessageWithinTwoHundred) {
    RepoClient& alice = client("alice");
    alice.build();
    const QString createdAt = "2024-05-06T07:08:09.000Z";
    const qint64 created = secondsOf(QJsonValue(createdAt));
    // An encrypted last message: the server cannot supply a preview for it, so the sync has to
    // look for one among the local messages.
    const QJsonObject envelope{{"v", 2}, {"alg", "mls10"}, {"payload", QJsonObject{{"ct", "AAAA"}}}};

    struct Case {
        const char* name;
        QJsonValue lastMessage;  // undefined: no "last_message"
        int reactionsOnTop;      // local reactions newer than the one local text
        QStringList newestFirst; // further local contents, newer than the reactions
        std::optional<QString> storedPreview;
        std::optional<qint64> storedActivity;
        std::optional<QString> preview;
        std::optional<qint64> activity; // expected; -1: the local text's time
        // Decides whether the listed message is news: with one local message, 1 gives a listed
        // last seq of 2, which is newer, and 0 gives 1, which is not.
        qint64 listedAhead = 0;         // seqs the listing knows above the local ones
    };
    const QJsonObject serverText{
        {"content", textContent("from server")}, {"sender_id", "s"}, {"inserted_at", createdAt}};
    // The limit counts rows from the newest down. With 199 reactions on top, the text is number
    // 200 and is found; with 200 it is number 201 and is missed. The preview then stays empty, and
    // the activity is the room's creation time, unless one is stored already (500). Reactions,
    // text that is no JSON and a payload whose text is a number are passed over but still use up
    // places.
    const Case cases[] = {
        {"server text newer than the local messages",
         serverText,
         0,
         {},
         std::nullopt,
         std::nullopt,
         "from server",
         created,
         1},
        // It may be a message deleted since the list was fetched: the local messages tell.
        {"server text no newer than the local messages",
         serverText,
         0,
         {},
         std::nullopt,
         std::nullopt,
         "local text",
         -1},
        {"envelope, text is the 200th newest",
         QJsonObject{{"content", envelope}},
         199,
         {},
         std::nullopt,
         std::nullopt,
         "local text",
         -1},
        {"envelope, text beyond 200",
         QJsonObject{{"content", envelope}},
         200,
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         created},
        {"beyond 200, activity already set",
         QJsonObject{{"content", envelope}},
         200,
         {},
         std::nullopt,
         500,
         std::nullopt,
         500},
        {"no last message, undecodable and malformed rows skipped",
         QJsonValue(QJsonValue::Undefined),
         3,
         {"not json", R"({"v":1,"payload":{"type":"text","text":5}})"},
         std::nullopt,
         std::nullopt,
         "local text",
         -1},
        {"reaction as last message",
         QJsonObject{{"content", QJsonDocument::fromJson(reactionContentJson(1).toUtf8()).object()}},
         0,
         {},
         std::nullopt,
         std::nullopt,
         "local text",
         -1},
        {"stored card kept", QJsonObject{{"content", envelope}}, 0, {}, "kept", 700, "kept", 700},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A room of its own for each case, so that local messages and stored cards of earlier
        // cases cannot be found.
        const QString room = QStringLiteral("card-room-%1").arg(++n);
        if (c.storedPreview || c.storedActivity) {
            RoomsCompanion stored;
            stored.id = room;
            stored.name = QStringLiteral("before");
            stored.lastMessagePreview = c.storedPreview;
            stored.lastActivityAt = c.storedActivity;
            runTask(alice.db->upsertRoom(stored));
        }
        QList<MessagesCompanion> local;
        qint64 seq = 0;
        const qint64 textTime = 2000;
        local.append(localMessage(room, ++seq, textContentJson("local text"), textTime));
        for (int i = 0; i < c.reactionsOnTop; ++i) {
            ++seq;
            // Each reaction is newer than the text: the one at seq 3 gets time 2003. An expected
            // activity of 2000 therefore proves that the time comes from the message shown as
            // preview, not from the newest row.
            local.append(localMessage(room, seq, reactionContentJson(1), textTime + seq));
        }
        // The list is written newest first but seqs are given out upwards, so it is walked
        // backwards. In the malformed case the text has seq 1, the reactions 2 to 4, the numeric
        // text 5 and "not json" 6.
        for (auto it = c.newestFirst.crbegin(); it != c.newestFirst.crend(); ++it) {
            ++seq;
            local.append(localMessage(room, seq, *it, textTime + seq));
        }
        runTask(alice.db->upsertMessages(local));

        const qint64 lastSeq = seq + c.listedAhead;
        QJsonObject json{
            {"id", room},          {"name", "Vault"},          {"encryption_mode", "mls10"},
            {"last_seq", lastSeq}, {"inserted_at", createdAt}, {"members", QJsonArray{memberOf(alice)}}};
        if (!c.lastMessage.isUndefined())
            json.insert("last_message", c.lastMessage);
        // Goes straight to the step that applies one room, since the server would not list such
        // made-up rooms.
        runTask(alice.repo->_upsertRoomFromJson(json));

        const std::optional<Room> row = alice.room(room);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->lastMessagePreview, c.preview);
        // -1 stands for the local text's time. An empty expectation never equals -1 and is
        // compared as it is.
        EXPECT_EQ(row->lastActivityAt, c.activity == -1 ? std::optional<qint64>(textTime) : c.activity);
        EXPECT_EQ(row->lastSeq, lastSeq); // the repair does not move the last seq
    }
}

TEST_F(RoomSyncTest, UncommittedGroupStateIsClearedOnTheFirstSyncOfEachRepositoryOnly) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    RepoClient& carol = client("carol");
    RepoClient& dave = client("dave");
    const QString room = server->createRoom(alice.userId(), "Vault", "mls10");
    runTask(alice.mls->setupCreatedRoom(room));
    // Adding a member creates a commit that stays pending until it is merged or cleared. It is not
    // sent here, as after a run that ended halfway.
    auto leavePending = [&](RepoClient& joiner) {
        const QString kp = *runTask(joiner.mls->createKeyPackageB64());
        ASSERT_TRUE(runTask(alice.mls->addMember(room, kp)));
    };

    alice.build();
    leavePending(bob);
    ASSERT_TRUE(sync(alice));
    EXPECT_TRUE(alice.repo->_pendingCleared.contains(room));
    // mergePending() throws when nothing is pending, which serves here as the test for "cleared".
    EXPECT_THROW(runTask(alice.mls->mergePending(room)), Error); // cleared

    leavePending(bob);
    ASSERT_TRUE(sync(alice));
    // The first sync has already noted the room in _pendingCleared, so the second passes it by. It
    // has to: a pending commit made since then may belong to work in progress. Merging it leaves
    // alice and bob, hence two members.
    EXPECT_NO_THROW(runTask(alice.mls->mergePending(room))); // the same repository: kept
    EXPECT_EQ(runTask(alice.mls->listMembers(room)).size(), 2);

    // A staged commit is resolved, not cleared: its lookup finds it on the server and merges it.
    runTask(alice.repo->dispose());
    alice.build();
    const std::optional<MlsAddResult> added =
        runTask(alice.mls->addMember(room, *runTask(carol.mls->createKeyPackageB64())));
    ASSERT_TRUE(added);
    StagedOpsCompanion staged;
    staged.roomId = room;
    staged.clientMsgId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    staged.createdAt = 1;
    runTask(alice.db->putStagedOp(staged));
    // The outer optional says whether the column is set at all and the inner one whether it has a
    // value, hence two dereferences. The epoch is 0 because bob's add was only merged locally, so
    // the server has no handshake of this room.
    ASSERT_TRUE(runTask(alice.api.relayCommit(room, **staged.clientMsgId, added->commitEnvelope, 0)));
    ASSERT_TRUE(sync(alice));
    // The room is not marked as cleared, because its pending commit was left to the lookup.
    EXPECT_FALSE(alice.repo->_pendingCleared.contains(room));
    // The lookup may still be running when the sync returns, so the record's removal is waited for
    // before the members are counted: alice, bob and now carol.
    EXPECT_TRUE(waitUntil([&] { return !runTask(alice.db->getStagedOp(room)); }));
    EXPECT_EQ(runTask(alice.mls->listMembers(room)).size(), 3);

    // A new repository clears again.
    runTask(alice.db->removeStagedOp(room));
    runTask(alice.repo->dispose());
    alice.build();
    // The list of cleared rooms belongs to one repository object, so the new one starts without it
    // and clears dave's pending add on its first sync.
    leavePending(dave);
    ASSERT_TRUE(sync(alice));
    EXPECT_THROW(runTask(alice.mls->mergePending(room)), Error);
}

TEST_F(RoomSyncTest, AnMlsRoomNeverTurnsPlainAndKeepsItsGroup) {
    RepoClient& alice = client("alice");
    const QString mlsRoom = server->createRoom(alice.userId(), "Vault", "mls10");
    const QString plainRoom = server->createRoom(alice.userId(), "Lobby");
    runTask(alice.mls->setupCreatedRoom(mlsRoom));
    alice.build();
    ASSERT_TRUE(sync(alice));
    ASSERT_EQ(alice.room(mlsRoom)->encryptionMode, "mls10");

    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> edit;
    };
    // A missing mode, an explicit "plain" and an unknown value are all refused alike. A room that
    // turned plain would have its later messages sent unencrypted.
    const Case cases[] = {
        {"no encryption_mode", [](QJsonObject& r) { r.remove("encryption_mode"); }},
        {"plain", [](QJsonObject& r) { r.insert("encryption_mode", "plain"); }},
        {"another value", [](QJsonObject& r) { r.insert("encryption_mode", "mls11"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->setRoomListingOverride([&](QJsonObject& listing) { editRoom(listing, mlsRoom, c.edit); });
        ASSERT_TRUE(sync(alice));
        EXPECT_EQ(alice.room(mlsRoom)->encryptionMode, "mls10");
        EXPECT_TRUE(runTask(alice.mls->isEncrypted(mlsRoom)));
    }

    // The joiner's path writes through the same rule.
    QJsonObject downgraded{{"id", mlsRoom}, {"last_seq", 0}, {"members", QJsonArray{memberOf(alice)}}};
    runTask(alice.repo->_upsertRoomFromJson(downgraded));
    EXPECT_EQ(alice.room(mlsRoom)->encryptionMode, "mls10");

    // A group left over for a plain room is discarded.
    server->setRoomListingOverride(nullptr);
    // Creates the opposite mismatch: a group for a room that is stored and listed as plain. Here
    // the room's mode wins and the group goes, while the other room's group has to stay.
    runTask(alice.mls->setupCreatedRoom(plainRoom));
    ASSERT_TRUE(sync(alice));
    EXPECT_EQ(alice.room(plainRoom)->encryptionMode, "plain");
    EXPECT_FALSE(runTask(alice.mls->isEncrypted(plainRoom)));
    EXPECT_TRUE(runTask(alice.mls->isEncrypted(mlsRoom)));
}

TEST_F(RoomSyncTest, ARoomThatCannotBeAppliedIsSkippedAndTheOthersSync) {
    RepoClient& alice = client("alice");
    const TestServer::Account bob = server->createUser("bob");
    const QString first = server->createRoom(alice.userId(), "First");
    const QString broken = server->createRoom(alice.userId(), "Broken");
    const QString last = server->createRoom(alice.userId(), "Last");
    for (const QString& room : {first, broken, last})
        server->addMember(room, bob.userId);

    // Makes an edit that takes one key from the second member, bob. The key is captured by value,
    // because the edit runs only when the server answers.
    auto withoutMemberKey = [](const char* key) {
        return [key](QJsonObject& r) {
            QJsonArray members = r.value("members").toArray();
            QJsonObject member = members.at(1).toObject();
            member.remove(key);
            members.replace(1, member);
            r.insert("members", members);
        };
    };
    const QString trigger = QStringLiteral("refuse_room");
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> edit; // none: the database refuses the room instead
    };
    const Case cases[] = {
        {"room without id", [](QJsonObject& r) { r.remove("id"); }},
        {"room without last_seq", [](QJsonObject& r) { r.remove("last_seq"); }},
        {"room without members", [](QJsonObject& r) { r.remove("members"); }},
        {"member without user_id", withoutMemberKey("user_id")},
        {"member without nickname", withoutMemberKey("nickname")},
        {"member without role", withoutMemberKey("role")},
        {"database failure", nullptr},
    };
    alice.build();
    int completions = 0;
    alice.repo->onSyncComplete = [&] { ++completions; };
    // A clean first sync stores all three rooms, so that each case updates existing rows and
    // `broken` has a local seq to compare with.
    ASSERT_TRUE(sync(alice));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int completionsBefore = completions;
        // News in every room for every case: the two good rooms must advance, and `broken` must
        // visibly stay behind.
        for (const QString& room : {first, broken, last})
            server->sendEvent(room, bob.userId, textContent(QStringLiteral("news of %1").arg(c.name)));
        const qint64 brokenSeqBefore = alice.room(broken)->lastSeq;
        // Listed first, whatever order the ids give: the rooms after it must still sync.
        server->setRoomListingOverride([&](QJsonObject& listing) {
            QJsonArray rooms = listing.value("rooms").toArray();
            for (qsizetype i = 0; i < rooms.size(); ++i) {
                if (rooms.at(i).toObject().value("id") == broken) {
                    // The move comes before the edit, because one edit removes the id by which the
                    // room is found. The loop ends here, as the array has changed under its index.
                    rooms.prepend(rooms.takeAt(i));
                    break;
                }
            }
            listing.insert("rooms", rooms);
            if (c.edit)
                editRoom(listing, broken, c.edit);
        });
        if (!c.edit) {
            // Makes SQLite abort any update of this one room row. A trigger on UPDATE is enough,
            // because the first sync has inserted the row already.
            const std::string sql =
                QStringLiteral("CREATE TRIGGER %1 BEFORE UPDATE ON rooms WHEN NEW.id = '%2' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .arg(trigger, broken)
                    .toStdString();
            runTask(alice.db->runRaw<void>(0, [sql](SqliteConnection& db) { db.exec(sql); }));
        }

        EXPECT_TRUE(sync(alice));
        for (const QString& room : {first, last}) {
            EXPECT_EQ(alice.room(room)->lastSeq, server->lastSeq(room));
            // Seqs start at 1 without gaps, so a room is caught up when it has as many messages as
            // its last seq.
            EXPECT_EQ(alice.messages(room).size(), server->lastSeq(room)); // caught up
        }
        // A listed room without an id looks as if the known one had vanished. The sync must not
        // delete it on such a list.
        ASSERT_TRUE(alice.room(broken)); // kept, also when it could not be told by its id
        EXPECT_EQ(alice.room(broken)->lastSeq, brokenSeqBefore);
        EXPECT_TRUE(alice.repo->firstSyncDone());
        // The sync reports success but no completion, because one room was left out.
        EXPECT_EQ(completions, completionsBefore);

        // Tried again on the next sync.
        server->setRoomListingOverride(nullptr);
        if (!c.edit)
            runTask(alice.db->runRaw<void>(
                0, [trigger](SqliteConnection& db) { db.exec(("DROP TRIGGER " + trigger).toStdString()); }));
        EXPECT_TRUE(sync(alice));
        // The skipped room catches up with the first list it can be applied from: its stored seq
        // had not moved, so nothing was taken as already seen.
        EXPECT_EQ(alice.room(broken)->lastSeq, server->lastSeq(broken));
        EXPECT_EQ(completions, completionsBefore + 1);
    }
}

TEST_F(RoomSyncTest, AListThatCannotBeFetchedWritesNothing) {
    RepoClient& alice = client("alice");
    server->createRoom(alice.userId(), "Unseen");
    ApiClient::presignedDownloadHook = [](QString) -> QCoro::Task<std::optional<QString>> {
        std::optional<QString> url = QStringLiteral("kept");
        co_return url;
    };
    alice.build();
    int completions = 0;
    alice.repo->onSyncComplete = [&] { ++completions; };

    // Refused as malformed (an "ended" that is no list), with a backend that would set the hook.
    server->setRoomListingOverride([](QJsonObject& listing) {
        // The rest of this list is well formed and names a room and a backend. Nothing of it may
        // be used, so the whole list has to be checked before the first write.
        listing.insert("ended", 5);
        listing.insert("media_backend", "r2");
    });
    EXPECT_FALSE(sync(alice));
    // Unreachable.
    server.reset();
    // The server object is gone from here on, so the checks below can only look at the database
    // and the repository.
    EXPECT_FALSE(sync(alice));

    EXPECT_TRUE(runTask(alice.db->allRooms()).isEmpty());
    EXPECT_TRUE(runTask(alice.db->allMembers()).isEmpty());
    EXPECT_FALSE(alice.repo->firstSyncDone());
    EXPECT_FALSE(alice.repo->_r2Enabled);
    ASSERT_TRUE(ApiClient::presignedDownloadHook);
    EXPECT_EQ(runTask(ApiClient::presignedDownloadHook("/media/x")), std::optional<QString>("kept"));
    EXPECT_EQ(completions, 0);
}

TEST_F(RoomSyncTest, PresignedDownloadHookFollowsTheMediaBackendAndOutlivesTheRepository) {
    RepoClient& alice = client("alice");
    server->setRoomListingOverride([](QJsonObject& listing) { listing.insert("media_backend", "r2"); });
    alice.build();
    ASSERT_TRUE(sync(alice));
    EXPECT_TRUE(alice.repo->_r2Enabled);
    ASSERT_TRUE(ApiClient::presignedDownloadHook);
    // The server has no presigned copy: none, asked over this session's client.
    EXPECT_EQ(runTask(ApiClient::presignedDownloadHook("/media/missing")), std::nullopt);

    // The hook is called again after the repository is destroyed. It must therefore hold what it
    // needs itself and not point back to the repository.
    runTask(alice.repo->dispose());
    alice.repo.reset();
    EXPECT_EQ(runTask(ApiClient::presignedDownloadHook("/media/missing")), std::nullopt);

    server->setRoomListingOverride(nullptr);
    alice.build();
    ASSERT_TRUE(sync(alice));
    EXPECT_FALSE(alice.repo->_r2Enabled);
    // The listing no longer names "r2", and the sync removes the hook that an earlier repository
    // installed.
    EXPECT_FALSE(ApiClient::presignedDownloadHook);
}

TEST_F(RoomSyncTest, OnlineSyncJoinsChannelsPushesReadPositionsAndReportsCompletion) {
    RepoClient& alice = client("alice");
    const TestServer::Account bob = server->createUser("bob");
    const QString room = server->createRoom(alice.userId(), "Talk");
    const QString gone = server->createRoom(alice.userId(), "Gone");
    server->addMember(room, bob.userId);
    for (int i = 0; i < 3; ++i)
        server->sendEvent(room, bob.userId, textContent(QStringLiteral("m%1").arg(i)));
    alice.build();
    int completions = 0;
    alice.repo->onSyncComplete = [&] { ++completions; };
    runTask(alice.repo->start());
    // The start's sync and the first connect's.
    ASSERT_TRUE(waitUntil([&] { return completions == 2; }));
    EXPECT_EQ(alice.messages(room).size(), 3);
    PhoenixClient* realtime = alice.repo->realtimeForTesting();
    ASSERT_TRUE(realtime);
    ASSERT_TRUE(realtime->existingTopic("room:" + room));
    ASSERT_TRUE(realtime->existingTopic("room:" + gone));

    // A read position the server missed is sent on the room's channel.
    runTask(alice.db->setMyLastReadSeq(room, 3));
    ASSERT_TRUE(sync(alice));
    EXPECT_EQ(completions, 3);
    // The position travels over the channel and may arrive after the sync has returned, so the
    // server's list is asked until it shows 3.
    EXPECT_TRUE(waitUntil([&] {
        const RoomListing listing = runTask(alice.api.listRooms());
        for (const QJsonObject& r : listing.rooms)
            if (r.value("id").toString() == room)
                return r.value("my_last_read_seq").toInteger() == 3;
        return false;
    }));

    // A room gone from the list: its channel is left and its data deleted.
    server->setRoomListingOverride([&](QJsonObject& listing) { dropRoom(listing, gone); });
    ASSERT_TRUE(sync(alice));
    // Checked without waiting: the channel has to be left by the time the sync returns.
    EXPECT_FALSE(realtime->existingTopic("room:" + gone));
    EXPECT_FALSE(alice.room(gone));
    EXPECT_EQ(completions, 4);

    // A listed room whose messages cannot be fetched: the sync still succeeds, without completion.
    const QString foreign = server->createRoom(bob.userId, "Not mine");
    server->setRoomListingOverride([&](QJsonObject& listing) {
        // A new override replaces the one before it, so `gone` has to be dropped again; otherwise
        // it would come back as a listed room.
        dropRoom(listing, gone);
        QJsonArray rooms = listing.value("rooms").toArray();
        QJsonObject copy = rooms.at(0).toObject();
        // A copy of a valid entry under the id of a room alice is not in. It can be applied like
        // any other, but the server refuses her its messages, so the failure comes only at the
        // catch-up.
        copy.insert("id", foreign);
        rooms.append(copy);
        listing.insert("rooms", rooms);
    });
    EXPECT_TRUE(sync(alice));
    // The count stays at 4: completion is reported only when the catch-up of every listed room has
    // worked.
    EXPECT_EQ(completions, 4);
    EXPECT_TRUE(alice.repo->firstSyncDone());
}

} // namespace
} // namespace zeltavo::test
