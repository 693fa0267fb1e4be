#include "core/reactions.h"
#include "db_test_support.h"

#include <QJsonDocument>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// One table for every form of the reaction test and for the database's SQL rule: the same
// payload texts go through all of them, and all must give the same answer.
struct PayloadCase {
    const char* payload; // JSON text of the payload
    std::optional<Reaction> expected;
};

const PayloadCase payloads[] = {
    {R"({"reaction":{"target_seq":12,"action":"add"}})", Reaction{true, 12}},
    {R"({"reaction":{"target_seq":12,"action":"remove"}})", Reaction{false, 12}},
    {R"({"type":"text","text":"❤️","reaction":{"target_seq":12,"action":"add"}})", Reaction{true, 12}},
    {R"({"type":"sticker","reaction":{"action":"remove","target_seq":3,"extra":[1,{"a":2}]}})",
     Reaction{false, 3}},
    {R"( { "reaction" : { "target_seq" : 7 , "action" : "ad\u0064" } } )", Reaction{true, 7}},
    // "target_seq": an integer above 0 within 64 bits, written as an integer.
    {R"({"reaction":{"target_seq":1,"action":"add"}})", Reaction{true, 1}},
    {R"({"reaction":{"target_seq":9223372036854775807,"action":"add"}})",
     Reaction{true, 9223372036854775807}},
    {R"({"reaction":{"target_seq":9223372036854775808,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":99999999999999999999,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":0,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":-0,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":-3,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":-9223372036854775808,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":12.5,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":12.0,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":1e1,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":12e0,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":"12","action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":true,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":null,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":[12],"action":"add"}})", std::nullopt},
    // "action": exactly "add" or "remove".
    {R"({"reaction":{"target_seq":12,"action":"Add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":12,"action":"add "}})", std::nullopt},
    {R"({"reaction":{"target_seq":12,"action":"like"}})", std::nullopt},
    {R"({"reaction":{"target_seq":12,"action":""}})", std::nullopt},
    {R"({"reaction":{"target_seq":12,"action":["add"]}})", std::nullopt},
    {R"({"reaction":{"target_seq":12,"action":null}})", std::nullopt},
    {R"({"reaction":{"target_seq":12}})", std::nullopt},
    // "reaction": an object.
    {R"({"reaction":{}})", std::nullopt},
    {R"({"reaction":[12,"add"]})", std::nullopt},
    {R"({"reaction":[{"target_seq":12,"action":"add"}]})", std::nullopt},
    {R"({"reaction":null})", std::nullopt},
    {R"({"reaction":"add"})", std::nullopt},
    {R"({"type":"text","text":"reaction target_seq add"})", std::nullopt},
    {R"({"nested":{"reaction":{"target_seq":1,"action":"add"}}})", std::nullopt},
    {R"({})", std::nullopt},
    // Repeated keys count by their first member, and keys by their spelling, as SQLite reads them.
    {R"({"reaction":{"target_seq":1,"action":"add"},"reaction":5})", Reaction{true, 1}},
    {R"({"reaction":5,"reaction":{"target_seq":1,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target_seq":1,"target_seq":2.0,"action":"remove","action":"like"}})",
     Reaction{false, 1}},
    {R"({"reaction":{"target_seq":1.0,"target_seq":2,"action":"add"}})", std::nullopt},
    {R"({"re\u0061ction":{"target_seq":1,"action":"add"}})", std::nullopt},
    {R"({"reaction":{"target\u005fseq":1,"action":"add"}})", std::nullopt},
};

// Text that is not JSON is no reaction, however reaction-like it starts.
const char* const notJson[] = {
    "",
    "not json",
    R"({"reaction":{"target_seq":1,"action":"add"})",
    R"({"reaction":{"target_seq":1,"action":"add")",
    R"({"reaction":{"target_seq":1,"action":"add"}} trailing)",
    R"({"reaction":{"target_seq":1,"action":"add"}}})",
    R"({"reaction":{"target_seq":1,"action":"add" junk}})",
    R"({"reaction":{"target_seq":1,"action":"add",}})",
    R"({"reaction":{"target_seq":01,"action":"add"}})",
    R"({"reaction":{"target_seq":1,"action":"add"},"other":})",
    R"({"other":[1,2,,3],"reaction":{"target_seq":1,"action":"add"}})",
    R"({"reaction":{"target_seq":1,"action":"add"},"text":"\q"})",
    "{\"reaction\":{\"target_seq\":1,\"action\":\"add\"},\"text\":\"\xff\"}",
};

QByteArray contentOf(const QByteArray& payload) {
    return QByteArray(R"({"v":1,"alg":"plain","payload":)") + payload + "}";
}

} // namespace

TEST(Reactions, EveryFormOfTheTestGivesTheTableAnswer) {
    for (const PayloadCase& c : payloads) {
        const QByteArray payload(c.payload);
        EXPECT_EQ(reactionOfPayloadText(payload), c.expected) << c.payload;
        EXPECT_EQ(reactionOfContentText(contentOf(payload)), c.expected) << c.payload;
        EXPECT_EQ(isReactionContentText(contentOf(payload)), c.expected.has_value()) << c.payload;
        const std::optional<OrderedJsonObject> decoded = OrderedJsonObject::parse(payload);
        ASSERT_TRUE(decoded) << c.payload;
        EXPECT_EQ(reactionOf(decoded), c.expected) << c.payload;
        EXPECT_EQ(isReactionPayload(decoded), c.expected.has_value()) << c.payload;
    }
    EXPECT_FALSE(reactionOf(std::nullopt));
    EXPECT_FALSE(isReactionPayload(std::nullopt));
    EXPECT_FALSE(reactionOfContentText(R"({"payload":[{"reaction":{"target_seq":1,"action":"add"}}]})"));
    EXPECT_FALSE(reactionOfContentText(R"([{"payload":{"reaction":{"target_seq":1,"action":"add"}}}])"));
    EXPECT_FALSE(
        reactionOfContentText(R"({"payload":"{\"reaction\":{\"target_seq\":1,\"action\":\"add\"}}"})"));
}

TEST(Reactions, TextThatIsNotJsonIsNoReaction) {
    for (const char* text : notJson) {
        EXPECT_FALSE(reactionOfPayloadText(QByteArray(text))) << text;
        EXPECT_FALSE(reactionOfContentText(contentOf(text))) << text;
        EXPECT_FALSE(isReactionContentText(contentOf(text))) << text;
    }
    const QByteArray good = contentOf(R"({"reaction":{"target_seq":1,"action":"add"}})");
    ASSERT_TRUE(isReactionContentText(good));
    for (const QByteArray& broken : {good.chopped(1), good + "x", good + "}", good + ",{}"})
        EXPECT_FALSE(isReactionContentText(broken)) << broken.constData();
}

class ReactionAgreement : public DbTest {};

// The unread count runs the same test in SQL: a message counts exactly when it is no reaction.
TEST_F(ReactionAgreement, TheDatabaseAndTheDisplayHelperAgree) {
    qint64 seq = 0;
    for (const PayloadCase& c : payloads) {
        runTask(db->wipeAll());
        runTask(db->upsertRoom(roomNamed(QStringLiteral("r1"))));
        const QByteArray content = contentOf(c.payload);
        runTask(db->upsertMessage(
            messageOf(QStringLiteral("r1"), ++seq, QStringLiteral("other"), QString::fromUtf8(content))));
        const qint64 counted = runTask(db->visibleUnreadCountOf(QStringLiteral("me"), QStringLiteral("r1")));
        EXPECT_EQ(counted == 0, c.expected.has_value()) << c.payload;
        EXPECT_EQ(counted == 0, isReactionContentText(content)) << c.payload;
        EXPECT_EQ(counted == 0, isReactionPayload(OrderedJsonObject::parse(c.payload))) << c.payload;
        // The tombstone follows the same test: a reaction row goes, anything else stays marked.
        runTask(db->upsertMessagesTombstone(QStringLiteral("r1"), seq));
        EXPECT_EQ(!runTask(db->hasMessage(QStringLiteral("r1"), seq)), c.expected.has_value()) << c.payload;
    }
}

// What the writer gives a peer's numbers is what SQLite then reads: integers stay integers.
TEST_F(ReactionAgreement, WrittenIntegersStayIntegersForTheDatabase) {
    const struct {
        const char* number;
        const char* sqlType;
    } cases[] = {
        {"9007199254740993", "integer"},
        {"1234567890123456789", "integer"},
        {"9223372036854775807", "integer"},
        {"-9223372036854775808", "integer"},
        {"12", "integer"},
        {"12.0", "real"},
        {"0.1", "real"},
        {"1e300", "real"},
    };
    for (const auto& c : cases) {
        const QByteArray text = QByteArray(R"({"n":)") + c.number + "}";
        const QByteArray viaQt = json::compact(QJsonDocument::fromJson(text).object());
        const QByteArray viaReader = OrderedJsonObject::parse(text)->toJson();
        for (const QByteArray& written : {viaQt, viaReader}) {
            const auto [type, value] = raw<std::pair<QString, QString>>([&](SqliteConnection& conn) {
                auto s = conn.prepare("SELECT json_type(?1, '$.n'), CAST(json_extract(?1, '$.n') AS TEXT)");
                s->bind(1, QString::fromUtf8(written));
                EXPECT_TRUE(s->step());
                return std::pair(s->text(0), s->text(1));
            });
            // Qt itself holds 12.0 as the integer 12; the reader keeps it as written.
            const bool qtMadeItAnInteger = written == viaQt && QByteArrayView(c.number) == "12.0";
            EXPECT_EQ(type, QString::fromLatin1(qtMadeItAnInteger ? "integer" : c.sqlType))
                << written.constData();
            if (QByteArrayView(c.sqlType) == "integer") {
                EXPECT_EQ(value, QString::fromLatin1(c.number)) << written.constData();
            }
        }
    }
}
