#include "db_test_support.h"

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

const QString room = QStringLiteral("r1");

// The last handshake of a room as its stored messages tell it, for the epoch of a commit made
// after a restart; the receive path judges a stored form by the same rule.
TEST_F(DbTest, LastHandshakeSeqIsTheNewestStoredHandshakeOfTheRoom) {
    runTask(db->upsertRoom(roomNamed(room)));
    EXPECT_FALSE(runTask(db->lastHandshakeSeq(room)));

    struct Row {
        qint64 seq;
        std::optional<QString> content;
        bool handshake;
    };
    const Row rows[] = {
        {1, R"({"v":2,"alg":"mls10","payload":{"type":"mls_handshake","added":[]}})", true},
        {2, R"({"v":2,"alg":"mls10","payload":{"type":"text","text":"hi","_sender_device":"d1"}})", false},
        {3, R"({"v":2,"alg":"mls10","payload":{"type":"mls_handshake"}})", true},
        // An application message that calls itself a handshake names its sender device.
        {4, R"({"v":2,"alg":"mls10","payload":{"type":"mls_handshake","_sender_device":"d1"}})", false},
        {5, R"({"v":2,"alg":"mls10","payload":{"type":"undecryptable"}})", false},
        {6, std::nullopt, false},
        {7, QStringLiteral("not json"), false},
        {8, QString(), false},
        // Content an earlier version kept as it came: a plain envelope, a malformed wire form.
        {10, R"({"v":1,"alg":"plain","payload":{"type":"mls_handshake"}})", false},
        {11, R"({"v":2,"alg":"mls10","hint":"none","payload":{"type":"mls_handshake","ct":0}})", false},
        {12, R"({"v":2,"payload":{"type":"mls_handshake"}})", false},
    };
    for (const Row& r : rows) {
        runTask(db->upsertMessage(messageOf(room, r.seq, QStringLiteral("u"), r.content)));
        const std::optional<OrderedJsonObject> stored =
            r.content ? OrderedJsonObject::parse(r.content->toUtf8()) : std::nullopt;
        EXPECT_EQ(stored && AppDatabase::isGroupHandshake(*stored), r.handshake) << r.seq;
    }
    runTask(db->upsertMessage(messageOf(QStringLiteral("r2"), 9, QStringLiteral("u"),
                                        R"({"v":2,"alg":"mls10","payload":{"type":"mls_handshake"}})")));

    EXPECT_EQ(runTask(db->lastHandshakeSeq(room)), 3);
    EXPECT_EQ(runTask(db->lastHandshakeSeq(QStringLiteral("r2"))), 9);
    EXPECT_FALSE(runTask(db->lastHandshakeSeq(QStringLiteral("r3"))));
}

} // namespace
