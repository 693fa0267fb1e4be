#include "data/db/system_preview.h"
#include "db_test_support.h"

#include <QJsonArray>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

const QString room = QStringLiteral("r1");
const QString me = QStringLiteral("me");

class Messages : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        runTask(db->upsertRoom(roomNamed(room)));
    }
    QList<qint64> seqsOf(const QList<Message>& messages) {
        QList<qint64> seqs;
        for (const Message& m : messages)
            seqs << m.seq;
        return seqs;
    }
};

} // namespace

TEST_F(Messages, LatestMessagesPageBackwardsOverLiveMessages) {
    QList<MessagesCompanion> batch;
    for (qint64 seq = 1; seq <= 60; ++seq)
        batch << messageOf(room, seq, QStringLiteral("u"), textContent(QStringLiteral("m")));
    runTask(db->upsertMessages(batch));
    runTask(db->upsertMessagesTombstone(room, 55));

    const QList<Message> first = runTask(db->latestMessages(room));
    ASSERT_EQ(first.size(), 50);
    EXPECT_EQ(first.first().seq, 60);
    EXPECT_FALSE(seqsOf(first).contains(55));
    EXPECT_EQ(first.last().seq, 10);
    const QList<Message> second = runTask(db->latestMessages(room, first.last().seq));
    EXPECT_EQ(seqsOf(second), (QList<qint64>{9, 8, 7, 6, 5, 4, 3, 2, 1}));

    // The full history keeps the tombstone, oldest first.
    const QList<Message> all = runTask(db->roomMessages(room));
    ASSERT_EQ(all.size(), 60);
    EXPECT_EQ(all.first().seq, 1);
    EXPECT_TRUE(all[54].deleted);
}

TEST_F(Messages, LookupsAndCounts) {
    EXPECT_FALSE(runTask(db->maxSeq(room)));
    EXPECT_EQ(runTask(db->messageCount()), 0);
    EXPECT_FALSE(runTask(db->hasMessage(room, 1)));
    EXPECT_FALSE(runTask(db->messageAt(room, 1)));

    runTask(db->upsertMessage(messageOf(QStringLiteral("r2"), 1, QStringLiteral("u"), std::nullopt)));
    runTask(db->upsertMessage(messageOf(room, 4, QStringLiteral("u"), textContent(QStringLiteral("four")))));
    runTask(db->upsertMessage(messageOf(room, 2, QStringLiteral("u"), textContent(QStringLiteral("two")))));
    runTask(db->upsertMessagesTombstone(room, 4));
    EXPECT_EQ(runTask(db->maxSeq(room)), 4); // deleted rows count
    EXPECT_EQ(runTask(db->messageCount()), 3);
    EXPECT_TRUE(runTask(db->hasMessage(room, 2)));
    EXPECT_EQ(runTask(db->messageAt(room, 2))->contentJson, textContent(QStringLiteral("two")));

    QList<std::pair<QString, qint64>> order;
    for (const Message& m : runTask(db->allMessages()))
        order.append({m.roomId, m.seq});
    EXPECT_EQ(order, (QList<std::pair<QString, qint64>>{{room, 2}, {room, 4}, {QStringLiteral("r2"), 1}}));
}

// Where a catch-up resumes: the end of the unbroken run that starts at the lowest stored seq, or
// at the seq a catch-up has seen through (what gave no row included).
TEST_F(Messages, ContiguousThroughSeqEndsBeforeTheFirstMissingSeq) {
    const struct {
        const char* name;
        QList<qint64> stored;
        qint64 expected;
        qint64 seen = 0;
    } cases[] = {
        {"none stored", {}, 0},
        {"one run", {1, 2, 3}, 3},
        {"a gap after the run", {1, 2, 3, 6, 7}, 3},
        {"two gaps", {1, 2, 4, 6}, 2},
        {"a lone first message", {1, 3, 4, 5}, 1},
        // A room whose first messages never came (an event before any catch-up) is fetched from the start.
        {"a run that starts late", {40, 41, 42, 50}, 0},
        {"one late message", {7}, 0},
        {"one message", {1}, 1},
        {"stored out of order", {5, 3, 4, 1, 2, 9}, 5},
        {"seen over a gap", {1, 2, 4, 5}, 5, 3},
        {"seen above everything stored", {1, 2}, 10, 10},
        {"seen below a gap", {1, 2, 3, 6}, 3, 2},
        {"seen, nothing stored", {}, 4, 4},
        {"seen, then a run, then a gap", {5, 6, 9}, 6, 4},
    };
    for (const auto& c : cases) {
        runTask(db->deleteRoomData(room));
        runTask(db->upsertRoom(roomNamed(room)));
        QList<MessagesCompanion> batch;
        for (qint64 seq : c.stored)
            batch << messageOf(room, seq, QStringLiteral("u"), textContent(QStringLiteral("m")));
        runTask(db->upsertMessages(batch));
        runTask(db->raiseSeenThroughSeq(room, c.seen));
        // Another room's messages and tombstones play no part.
        runTask(db->upsertMessage(messageOf(QStringLiteral("r2"), 4, QStringLiteral("u"), std::nullopt)));
        if (!c.stored.isEmpty())
            runTask(db->upsertMessagesTombstone(room, c.stored.last()));
        EXPECT_EQ(runTask(db->contiguousThroughSeq(room)), c.expected) << c.name;
    }
}

TEST_F(Messages, AnUpsertUpdatesOnlyWhatItCarries) {
    MessagesCompanion m = messageOf(room, 1, QStringLiteral("u"), textContent(QStringLiteral("a")));
    m.replyToSeq = 0;
    runTask(db->upsertMessage(m));
    MessagesCompanion again = messageOf(room, 1, QStringLiteral("u"), textContent(QStringLiteral("b")));
    runTask(db->upsertMessage(again));
    const Message stored = *runTask(db->messageAt(room, 1));
    EXPECT_EQ(stored.contentJson, textContent(QStringLiteral("b")));
    EXPECT_EQ(stored.replyToSeq, 0);
}

// A message once deleted stays so: a later copy of it (single or in a batch) changes nothing,
// and the card does not move to it.
TEST_F(Messages, ADeletedRowIsNeverWrittenBackAndGivesNoCard) {
    runTask(db->upsertMessage(messageOf(room, 1, QStringLiteral("u"), textContent(QStringLiteral("a")))));
    runTask(db->upsertMessagesTombstone(room, 1));
    MessagesCompanion copy = messageOf(room, 1, QStringLiteral("u"), textContent(QStringLiteral("a")));
    copy.deleted = false;
    runTask(db->upsertMessage(copy));
    runTask(db->upsertMessages(
        {copy, messageOf(room, 2, QStringLiteral("u"), textContent(QStringLiteral("b")))}));
    const Message stored = *runTask(db->messageAt(room, 1));
    EXPECT_TRUE(stored.deleted);
    EXPECT_EQ(stored.contentJson, std::nullopt);
    EXPECT_EQ(runTask(db->messageAt(room, 2))->contentJson, textContent(QStringLiteral("b")));

    EXPECT_FALSE(runTask(db->bumpRoomActivity(room, 1, QStringLiteral("a"), 100)));
    EXPECT_TRUE(runTask(db->bumpRoomActivity(room, 2, QStringLiteral("b"), 200)));
    EXPECT_EQ(runTask(db->allRooms()).value(0).lastMessagePreview, QStringLiteral("b"));
}

// A copy that could not be decrypted fills only a free seq: a row written first (a merged
// backup's text while the catch-up decrypted) stays, single or in a batch.
TEST_F(Messages, AnUndecryptableCopyNeverReplacesAStoredRow) {
    const QString text = QStringLiteral(R"({"v":2,"alg":"mls10","payload":{"type":"text","text":"four"}})");
    const QString lost = QStringLiteral(R"({"v":2,"alg":"mls10","payload":{"type":"undecryptable"}})");
    runTask(db->upsertMessage(messageOf(room, 1, QStringLiteral("u"), text)));
    runTask(db->upsertMessage(messageOf(room, 1, QStringLiteral("u"), lost)));
    runTask(db->upsertMessages(
        {messageOf(room, 1, QStringLiteral("u"), lost), messageOf(room, 2, QStringLiteral("u"), lost)}));
    EXPECT_EQ(runTask(db->messageAt(room, 1))->contentJson, text);
    EXPECT_EQ(runTask(db->messageAt(room, 2))->contentJson, lost);

    // The decrypted text still repairs an undecryptable row.
    runTask(db->upsertMessage(messageOf(room, 2, QStringLiteral("u"), text)));
    EXPECT_EQ(runTask(db->messageAt(room, 2))->contentJson, text);
}

// A removed reaction leaves no gap below the watermark when the run reached it; above a gap the
// watermark stays where it was.
TEST_F(Messages, ARemovedReactionKeepsTheWatermarkThatReachedIt) {
    QList<MessagesCompanion> batch;
    for (qint64 seq : {1, 2, 3, 6, 7})
        batch << messageOf(room, seq, QStringLiteral("u"),
                           seq == 2 || seq == 7 ? reactionContent(1, "add")
                                                : textContent(QStringLiteral("m")));
    runTask(db->upsertMessages(batch));
    runTask(db->upsertMessagesTombstone(room, 2));
    EXPECT_FALSE(runTask(db->hasMessage(room, 2)));
    EXPECT_EQ(runTask(db->contiguousThroughSeq(room)), 3);
    runTask(db->upsertMessagesTombstone(room, 7));
    EXPECT_FALSE(runTask(db->hasMessage(room, 7)));
    EXPECT_EQ(runTask(db->contiguousThroughSeq(room)), 3);
}

TEST_F(Messages, ABatchIsWrittenWholeOrNotAtAll) {
    runTask(db->upsertMessages({}));
    QList<MessagesCompanion> broken;
    broken << messageOf(room, 1, QStringLiteral("u"), std::nullopt);
    MessagesCompanion incomplete = messageOf(room, 2, QStringLiteral("u"), std::nullopt);
    incomplete.serverId.reset();
    broken << incomplete;
    EXPECT_THROW(runTask(db->upsertMessages(broken)), InvalidDataError);
    EXPECT_EQ(runTask(db->messageCount()), 0);

    // A failure of the engine half-way undoes the rows before it.
    runTask(db->upsertMessage(messageOf(room, 9, QStringLiteral("u"), std::nullopt)));
    const qint64 takenRowid = scalar(R"(SELECT rowid FROM "messages" WHERE "seq" = 9)");
    QList<MessagesCompanion> clash;
    clash << messageOf(room, 1, QStringLiteral("u"), std::nullopt);
    MessagesCompanion sameRowid = messageOf(room, 2, QStringLiteral("u"), std::nullopt);
    sameRowid.rowid = takenRowid;
    clash << sameRowid;
    EXPECT_THROW(runTask(db->upsertMessages(clash)), ConstraintError);
    EXPECT_EQ(runTask(db->messageCount()), 1);
}

TEST_F(Messages, TombstonesMarkMessagesAndRemoveReactions) {
    struct Case {
        const char* name;
        QString content;
        bool removed;
    };
    const Case cases[] = {
        {"text", textContent(QStringLiteral("hi")), false},
        {"reaction remove", reactionContent(5, "remove"), true},
        {"reaction add", reactionContent(5, "add"), true},
        {"target 0", reactionContent(0, "add"), false},
        {"target as text", QStringLiteral(R"({"payload":{"reaction":{"target_seq":"5","action":"add"}}})"),
         false},
        {"target 5.0", QStringLiteral(R"({"payload":{"reaction":{"target_seq":5.0,"action":"add"}}})"),
         false},
        {"action Add", reactionContent(5, "Add"), false},
        {"reaction list", QStringLiteral(R"({"payload":{"reaction":[5,"add"]}})"), false},
        {"payload not an object", QStringLiteral(R"({"payload":"reaction"})"), false},
    };
    qint64 seq = 0;
    for (const Case& c : cases) {
        ++seq;
        runTask(db->upsertMessage(messageOf(room, seq, QStringLiteral("u"), c.content)));
        runTask(db->upsertMessagesTombstone(room, seq));
        const auto stored = runTask(db->messageAt(room, seq));
        if (c.removed) {
            EXPECT_FALSE(stored) << c.name;
            continue;
        }
        ASSERT_TRUE(stored) << c.name;
        EXPECT_TRUE(stored->deleted) << c.name;
        EXPECT_FALSE(stored->contentJson) << c.name;
    }
    // An absent message stays absent; a tombstone of a tombstone changes nothing.
    runTask(db->upsertMessagesTombstone(room, 999));
    EXPECT_FALSE(runTask(db->hasMessage(room, 999)));
    runTask(db->upsertMessagesTombstone(room, 1));
    EXPECT_TRUE(runTask(db->messageAt(room, 1))->deleted);
}

TEST_F(Messages, ATombstoneOfContentThatIsNotAnObjectFailsAndChangesNothing) {
    for (const QString& content : {QStringLiteral("[1,2]"), QStringLiteral("not json")}) {
        runTask(db->upsertMessage(messageOf(room, 1, QStringLiteral("u"), content)));
        EXPECT_THROW(runTask(db->upsertMessagesTombstone(room, 1)), FormatError);
        const Message stored = *runTask(db->messageAt(room, 1));
        EXPECT_FALSE(stored.deleted);
        EXPECT_EQ(stored.contentJson, content);
    }
}

TEST_F(Messages, TheOutboxKeepsOrderAndRefusesDuplicates) {
    const auto pending = [](const char* id, qint64 createdAt) {
        PendingMessagesCompanion p;
        p.clientMsgId = QString::fromLatin1(id);
        p.roomId = room;
        p.contentJson = QStringLiteral(R"({"v":1})");
        p.createdAt = createdAt;
        return p;
    };
    runTask(db->addPending(pending("c", 30)));
    runTask(db->addPending(pending("b", 10)));
    runTask(db->addPending(pending("a", 10)));
    PendingMessagesCompanion duplicate = pending("c", 99);
    duplicate.contentJson = QStringLiteral("{}");
    EXPECT_THROW(runTask(db->addPending(duplicate)), ConstraintError);
    EXPECT_EQ(runTask(db->getPending(QStringLiteral("c")))->createdAt, 30);

    QStringList order;
    for (const PendingMessage& p : runTask(db->allPending()))
        order << p.clientMsgId;
    EXPECT_EQ(order, (QStringList{"b", "a", "c"})); // same second: the order of queuing
    runTask(db->removePending(QStringLiteral("b")));
    EXPECT_FALSE(runTask(db->getPending(QStringLiteral("b"))));
    EXPECT_EQ(runTask(db->allPending()).size(), 2);
}

TEST_F(Messages, OnlyVisibleUnreadMessagesCount) {
    runTask(db->setMyLastReadSeq(room, 10));
    struct Case {
        const char* name;
        qint64 seq;
        QString sender;
        std::optional<QString> content;
        bool counts;
    };
    const Case cases[] = {
        {"at the marker", 10, QStringLiteral("u"), textContent(QStringLiteral("x")), false},
        {"above the marker", 11, QStringLiteral("u"), textContent(QStringLiteral("x")), true},
        {"own message", 12, me, textContent(QStringLiteral("x")), false},
        {"handshake", 13, QStringLiteral("u"), QStringLiteral(R"({"payload":{"type":"mls_handshake"}})"),
         false},
        {"undecryptable", 14, QStringLiteral("u"), QStringLiteral(R"({"payload":{"type":"undecryptable"}})"),
         false},
        {"reaction", 15, QStringLiteral("u"), reactionContent(11, "add"), false},
        {"reaction to 0", 16, QStringLiteral("u"), reactionContent(0, "add"), true},
        {"no content", 17, QStringLiteral("u"), std::nullopt, true},
        {"no payload type", 18, QStringLiteral("u"), QStringLiteral(R"({"payload":{}})"), true},
    };
    for (const Case& c : cases) {
        runTask(db->wipeAll());
        runTask(db->upsertRoom(roomNamed(room)));
        runTask(db->setMyLastReadSeq(room, 10));
        runTask(db->upsertMessage(messageOf(room, c.seq, c.sender, c.content)));
        EXPECT_EQ(runTask(db->visibleUnreadCountOf(me, room)), c.counts ? 1 : 0) << c.name;
    }
    // A deleted message never counts; messages of a room without a row never count.
    runTask(db->upsertMessage(messageOf(room, 30, QStringLiteral("u"), textContent(QStringLiteral("x")))));
    runTask(db->upsertMessagesTombstone(room, 30));
    runTask(db->upsertMessage(messageOf(QStringLiteral("ghost"), 30, QStringLiteral("u"), textContent("x"))));
    EXPECT_EQ(runTask(db->visibleUnreadCountOf(me, room)), 1); // the row of the last case
    EXPECT_EQ(runTask(db->visibleUnreadCountOf(me, QStringLiteral("ghost"))), 0);
}

TEST_F(Messages, UnreadCountsFailOnStoredTextThatIsNotJson) {
    runTask(db->upsertMessage(messageOf(room, 1, QStringLiteral("u"), QStringLiteral("{broken"))));
    EXPECT_THROW(runTask(db->visibleUnreadCountOf(me, room)), DatabaseError);
}

TEST(SystemPreview, EncodesTheFiveKeysInOrder) {
    QJsonObject payload{
        {"type", "system"}, {"event", "member_joined"}, {"actor", "A"}, {"text", "A joined"}, {"extra", 1}};
    EXPECT_EQ(encodeSystemPreview(payload, QStringLiteral("u1")),
              QStringLiteral(
                  "[[sys:v1]]eyJldmVudCI6Im1lbWJlcl9qb2luZWQiLCJhY3RvciI6IkEiLCJkZXRhaWwiOm51bGwsInRleHQi"
                  "OiJBIGpvaW5lZCIsImFjdG9yX2lkIjoidTEifQ=="));
    const QString other =
        encodeSystemPreview(QJsonObject{{"detail", QJsonArray{1, "x"}}, {"text", "é/\"ü"}}, std::nullopt);
    const auto back = decodeSystemPreview(other);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->keys().size(), 5);
    EXPECT_TRUE(back->value(QStringLiteral("event")).isNull());
    EXPECT_TRUE(back->value(QStringLiteral("actor_id")).isNull());
    EXPECT_EQ(back->value(QStringLiteral("detail")), QJsonArray({1, "x"}));
    EXPECT_EQ(back->value(QStringLiteral("text")).toString(), QStringLiteral("é/\"ü"));
}

TEST(SystemPreview, DecodingGivesNoneForAnythingButAnObjectToken) {
    const QString token = encodeSystemPreview(QJsonObject{{"event", "member_joined"}}, QStringLiteral("u1"));
    const struct {
        const char* name;
        QString text;
        bool decodes;
    } cases[] = {
        {"the token", token, true},
        {"without padding",
         token.chopped(token.endsWith(QStringLiteral("==")) ? 2
                       : token.endsWith('=')                ? 1
                                                            : 0),
         true},
        {"no prefix", token.mid(10), false},
        {"plain text", QStringLiteral("hello"), false},
        {"not base64url", QStringLiteral("[[sys:v1]]@@@not base64"), false},
        {"a JSON list",
         QStringLiteral("[[sys:v1]]") +
             QString::fromLatin1(QByteArray("[1,2]").toBase64(QByteArray::Base64UrlEncoding)),
         false},
        {"bad UTF-8",
         QStringLiteral("[[sys:v1]]") +
             QString::fromLatin1(QByteArray("{\"a\":\"\xff\"}").toBase64(QByteArray::Base64UrlEncoding)),
         false},
        {"empty", QStringLiteral("[[sys:v1]]"), false},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeSystemPreview(c.text);
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.name;
        if (decoded) {
            EXPECT_EQ(decoded->value(QStringLiteral("actor_id")).toString(), QStringLiteral("u1")) << c.name;
        }
    }
}
