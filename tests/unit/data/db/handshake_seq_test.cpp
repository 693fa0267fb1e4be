#include "db_test_support.h"

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

const QString room = QStringLiteral("r1");

// The last handshake of a room as its stored messages tell it, for the epoch of a commit made
// after a restart.
TEST_F(DbTest, LastHandshakeSeqIsTheNewestStoredHandshakeOfTheRoom) {
    runTask(db->upsertRoom(roomNamed(room)));
    EXPECT_FALSE(runTask(db->lastHandshakeSeq(room)));

    struct Row {
        qint64 seq;
        std::optional<QString> content;
    };
    const Row rows[] = {
        {1, R"({"v":2,"alg":"mls10","payload":{"type":"mls_handshake","added":[]}})"},
        {2, R"({"v":2,"alg":"mls10","payload":{"type":"text","text":"hi","_sender_device":"d1"}})"},
        {3, R"({"v":2,"alg":"mls10","payload":{"type":"mls_handshake"}})"},
        // An application message that calls itself a handshake names its sender device.
        {4, R"({"v":2,"alg":"mls10","payload":{"type":"mls_handshake","_sender_device":"d1"}})"},
        {5, R"({"v":2,"alg":"mls10","payload":{"type":"undecryptable"}})"},
        {6, std::nullopt},
        {7, QStringLiteral("not json")},
        {8, QString()},
    };
    for (const Row& r : rows)
        runTask(db->upsertMessage(messageOf(room, r.seq, QStringLiteral("u"), r.content)));
    runTask(db->upsertMessage(messageOf(QStringLiteral("r2"), 9, QStringLiteral("u"),
                                        R"({"v":2,"alg":"mls10","payload":{"type":"mls_handshake"}})")));

    EXPECT_EQ(runTask(db->lastHandshakeSeq(room)), 3);
    EXPECT_EQ(runTask(db->lastHandshakeSeq(QStringLiteral("r2"))), 9);
    EXPECT_FALSE(runTask(db->lastHandshakeSeq(QStringLiteral("r3"))));
}

} // namespace
