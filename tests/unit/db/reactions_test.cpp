/*
 * Checks that one definition of a reaction holds in three places: the reader of raw JSON text, the
 * reader of a decoded object, and the SQL behind unread counts and tombstones. One table of
 * payloads with expected results drives them all. The first test runs the table through the C++
 * readers; the second stores each payload as a message and compares what the database does with
 * the table and with the text reader. A new payload form is added to the table once and is then
 * tried on all sides.
 */
#include "db_test_support.h"
#include "features/shared/reactions.h"

#include <QJsonDocument>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

struct PayloadCase {
    const char* payload; // JSON text of the payload
    std::optional<Reaction> expected;
    // Decoding loses how a number was spelled, so 12.0 and 12 look alike afterwards, and an object
    // keeps one value per key, so a repeated "reaction" cannot be seen. The text reader does
    // notice: it refuses 12.0 and takes the first of two equal keys.
    bool decodedAgrees = true; // false where a decoded QJsonObject cannot see the difference
};

const PayloadCase payloads[] = {
    {R"({"reaction":{"target_seq":12,"action":"add"}})", Reaction{true, 12}},
    {R"({"type":"text","text":"❤️","reaction":{"target_seq":12,"action":"add"}})", Reaction{true, 12}},
    {R"({"type":"sticker","reaction":{"action":"remove","target_seq":3,"extra":[1,{"a":2}]}})",
     Reaction{false, 3}},
    {R"( { "reaction" : { "target_seq" : 7 , "action" : "ad\u0064" } } )", Reaction{true, 7}},
    {R"({"reaction":{"target_seq":9223372036854775807,"action":"add"}})",
     Reaction{true, 9223372036854775807}},
    {R"({"reaction":{"target_seq":0,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":-3,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":12.5,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":"12","action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":true,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":12.0,"action":"add"}})", std::nullopt, false},
    {R"({"reaction":{"target_seq":1e1,"action":"add"}})", std::nullopt, false},
    {R"({"reaction":{"target_seq":99999999999999999999,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":12,"action":"Add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":12,"action":"like"}})", std::nullopt},
    {R"({"reaction":{"target_seq":12,"action":["add"]}})", std::nullopt},
    {R"({"reaction":{"target_seq":12}})", std::nullopt},
    {R"({"reaction":[12,"add"]})", std::nullopt},
    {R"({"reaction":null})", std::nullopt},
    {R"({"reaction":"add"})", std::nullopt},
    {R"({"type":"text","text":"reaction target_seq add"})", std::nullopt},
    {R"({"nested":{"reaction":{"target_seq":1,"action":"add"}}})", std::nullopt},
    {R"({"reaction":{"target_seq":1,"action":"add"},"reaction":5})", Reaction{true, 1}, false},
};

// Text that is no JSON object gives nullopt, the same value that stands for a missing payload.
std::optional<QJsonObject> decoded(const char* text) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text));
    return doc.isObject() ? std::optional<QJsonObject>(doc.object()) : std::nullopt;
}

} // namespace

TEST(Reactions, TheTestRecognisesExactlyTheReactionShape) {
    for (const PayloadCase& c : payloads) {
        EXPECT_EQ(reactionOfPayloadText(QByteArray(c.payload)), c.expected) << c.payload;
        if (c.decodedAgrees) {
            EXPECT_EQ(reactionOf(decoded(c.payload)), c.expected) << c.payload;
            EXPECT_EQ(isReactionPayload(decoded(c.payload)), c.expected.has_value()) << c.payload;
        }
    }
    EXPECT_FALSE(reactionOf(std::nullopt));
    EXPECT_FALSE(isReactionPayload(std::nullopt));
    EXPECT_FALSE(reactionOfPayloadText("not json"));
    // The payload must be an object directly inside a top-level object. Here a valid reaction sits
    // in an array within the payload, and in the next check the whole content is an array; neither
    // is searched.
    EXPECT_FALSE(reactionOfContentText(R"({"payload":[{"reaction":{"target_seq":1,"action":"add"}}]})"));
    EXPECT_FALSE(reactionOfContentText(R"([{"payload":{"reaction":{"target_seq":1,"action":"add"}}}])"));
}

class ReactionAgreement : public DbTest {};

// The unread count runs the same test in SQL: a message counts exactly when it is no reaction.
TEST_F(ReactionAgreement, TheDatabaseAndTheDisplayHelperAgree) {
    runTask(db->upsertRoom(roomNamed(QStringLiteral("r1"))));
    qint64 seq = 0;
    for (const PayloadCase& c : payloads) {
        // Starting each case from an empty database leaves one message to count, so the result is
        // 0 for a reaction and 1 for anything else.
        runTask(db->wipeAll());
        runTask(db->upsertRoom(roomNamed(QStringLiteral("r1"))));
        // The payload is spliced in as text. Building it from a QJsonObject would lose repeated
        // keys and the spelling of 12.0 before SQL could see them.
        const QByteArray content = QByteArray(R"({"v":1,"alg":"plain","payload":)") + c.payload + "}";
        runTask(db->upsertMessage(
            messageOf(QStringLiteral("r1"), ++seq, QStringLiteral("other"), QString::fromUtf8(content))));
        // The message comes from "other" and is counted for "me", so a zero can only come from the
        // reaction test and not from the rule about one's own messages.
        const qint64 counted = runTask(db->visibleUnreadCountOf(QStringLiteral("me"), QStringLiteral("r1")));
        EXPECT_EQ(counted == 0, isReactionContentText(content)) << c.payload;
        // The line above compares SQL with the C++ helper; this one compares it with the table, so
        // a mistake shared by both would still show. For the payload with 12.0 the count must be
        // 1, and the tombstone below must leave the row in place.
        EXPECT_EQ(counted == 0, c.expected.has_value()) << c.payload;
        // The tombstone follows the same test: a reaction row goes, anything else stays marked.
        runTask(db->upsertMessagesTombstone(QStringLiteral("r1"), seq));
        EXPECT_EQ(!runTask(db->hasMessage(QStringLiteral("r1"), seq)), c.expected.has_value()) << c.payload;
    }
}
