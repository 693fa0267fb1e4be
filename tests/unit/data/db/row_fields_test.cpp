/*
 * Checks for a set of row types that equality, hash, write and both kinds of read take account of
 * each field. Cases supplies for a type its table, one fully set row and a list of single-field
 * changes, and two typed tests run over these. The first applies the changes in memory and
 * compares with the full row; the second writes each resulting row to a database file and reads it
 * back. Member pointers are turned into column indexes, which name the field in failures and let
 * the first test find columns that no change reaches. A column added to a table therefore needs a
 * change here as well.
 */
#include "data/db/companion_sql.h"
#include "db_test_support.h"

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// One field of a row set to another value (or cleared); the others keep theirs.
template <typename Row> struct FieldChange {
    // Index into the columns of the row's table, used for failure labels and for counting
    // coverage. It must not be negative, which the first test asserts before indexing with it.
    int column;
    // Edits the given row in place, so callers pass a fresh copy of full() each time; otherwise
    // the changes would pile up.
    std::function<void(Row&)> apply;
};

// The type of value is kept out of deduction, so T comes from the member pointer alone and the
// argument converts to it. Without that, clearing avatarUrl with std::nullopt would give two
// different types for T and would not compile. The lambda keeps its own copies of both arguments,
// as it is called after this function has returned.
template <typename Row, typename T> FieldChange<Row> to(T Row::*member, std::type_identity_t<T> value) {
    return {columnIndexOf<Row>(member), [member, value](Row& row) { row.*member = value; }};
}

// For each row type: a row with every field set, each to a value no other field of the row
// holds, and a table of single-field changes that reaches every field. Optional fields are also
// cleared; an empty text is a value, not NULL.
template <typename Row> struct Cases;

template <> struct Cases<Room> {
    static const RoomsTable& table() { return schema::rooms(); }
    static Room full() {
        Room r;
        r.id = QStringLiteral("room-1");
        r.name = QStringLiteral("Room One");
        r.avatarUrl = QStringLiteral("/a.png");
        r.lastSeq = 12;
        r.myLastReadSeq = 9;
        r.lastMessagePreview = QStringLiteral("hello");
        r.lastActivityAt = 1700000100;
        r.encryptionMode = QStringLiteral("mls10");
        // True, so that the change to false below is a real one. The other row types that have
        // flags set them the same way.
        r.membershipEnded = true;
        r.localAlias = QStringLiteral("mine");
        r.pinnedSeq = 3;
        r.pinnedMessageJson = QStringLiteral(R"({"seq":3})");
        r.seenThroughSeq = 11;
        r.unsettledCommitSeq = 5;
        return r;
    }
    static std::vector<FieldChange<Room>> changes() {
        using R = Room;
        // avatarUrl gets another text, an empty text and none, because the last two must not merge
        // on their way through the database. Numbers move by just one, so values right next to
        // each other have to be told apart.
        return {
            to(&R::id, QStringLiteral("room-2")),
            to(&R::name, QString()),
            to(&R::avatarUrl, QStringLiteral("/b.png")),
            to(&R::avatarUrl, QStringLiteral("")),
            to(&R::avatarUrl, std::nullopt),
            to(&R::lastSeq, 13),
            to(&R::myLastReadSeq, 10),
            to(&R::lastMessagePreview, QStringLiteral("bye")),
            to(&R::lastMessagePreview, std::nullopt),
            to(&R::lastActivityAt, 1700000101),
            to(&R::lastActivityAt, std::nullopt),
            to(&R::encryptionMode, QStringLiteral("plain")),
            to(&R::membershipEnded, false),
            to(&R::localAlias, QStringLiteral("yours")),
            to(&R::localAlias, std::nullopt),
            to(&R::pinnedSeq, 4),
            to(&R::pinnedSeq, std::nullopt),
            to(&R::pinnedMessageJson, QStringLiteral("{}")),
            to(&R::pinnedMessageJson, std::nullopt),
            to(&R::seenThroughSeq, 12),
            to(&R::unsettledCommitSeq, 6),
            to(&R::unsettledCommitSeq, std::nullopt),
        };
    }
};

template <> struct Cases<Member> {
    static const MembersTable& table() { return schema::members(); }
    static Member full() {
        Member m;
        m.roomId = QStringLiteral("room-1");
        m.userId = QStringLiteral("u1");
        // Three names and two avatar paths sit side by side in this row. As each has its own text,
        // a read that took the room's version for the general one would not match.
        m.nickname = QStringLiteral("Ann");
        m.roomNickname = QStringLiteral("Annie");
        m.localAlias = QStringLiteral("A");
        m.avatarUrl = QStringLiteral("/m.png");
        m.roomAvatarUrl = QStringLiteral("/r.png");
        m.bio = QStringLiteral("bio");
        m.role = QStringLiteral("owner");
        m.lastReadSeq = 5;
        m.muted = true;
        return m;
    }
    static std::vector<FieldChange<Member>> changes() {
        using M = Member;
        // nickname and role get another text but no clearing case, unlike the five optional texts,
        // which are each cleared once.
        return {
            to(&M::roomId, QStringLiteral("room-2")),
            to(&M::userId, QStringLiteral("u2")),
            to(&M::nickname, QStringLiteral("Bob")),
            to(&M::roomNickname, QStringLiteral("Bobby")),
            to(&M::roomNickname, std::nullopt),
            to(&M::localAlias, QStringLiteral("B")),
            to(&M::localAlias, QStringLiteral("")),
            to(&M::localAlias, std::nullopt),
            to(&M::avatarUrl, QStringLiteral("/n.png")),
            to(&M::avatarUrl, std::nullopt),
            to(&M::roomAvatarUrl, QStringLiteral("/s.png")),
            to(&M::roomAvatarUrl, std::nullopt),
            to(&M::bio, QStringLiteral("other")),
            to(&M::bio, std::nullopt),
            to(&M::role, QStringLiteral("member")),
            to(&M::lastReadSeq, 6),
            to(&M::muted, false),
        };
    }
};

template <> struct Cases<Message> {
    static const MessagesTable& table() { return schema::messages(); }
    static Message full() {
        Message m;
        m.roomId = QStringLiteral("room-1");
        m.seq = 9007199254740993; // beyond what a double holds exactly
        m.serverId = QStringLiteral("s1");
        m.senderId = QStringLiteral("u1");
        m.clientMsgId = QStringLiteral("c1");
        m.replyToSeq = 11;
        m.contentJson = QStringLiteral(R"({"v":1})");
        m.deleted = true;
        m.insertedAt = 1700000000;
        return m;
    }
    static std::vector<FieldChange<Message>> changes() {
        using M = Message;
        // seq goes from 2^53 + 1 down to 2^53. As doubles both would be the same number, so a
        // comparison, hash or read that passed through a double would fail on this change.
        return {
            to(&M::roomId, QStringLiteral("room-2")),
            to(&M::seq, 9007199254740992),
            to(&M::serverId, QStringLiteral("s2")),
            to(&M::senderId, QStringLiteral("u2")),
            to(&M::clientMsgId, QStringLiteral("c2")),
            to(&M::replyToSeq, 10),
            to(&M::replyToSeq, std::nullopt),
            to(&M::contentJson, QStringLiteral("{}")),
            to(&M::contentJson, QStringLiteral("")),
            to(&M::contentJson, std::nullopt),
            to(&M::deleted, false),
            to(&M::insertedAt, 1700000001),
        };
    }
};

template <> struct Cases<PendingMessage> {
    static const PendingMessagesTable& table() { return schema::pendingMessages(); }
    static PendingMessage full() {
        PendingMessage p;
        p.clientMsgId = QStringLiteral("p1");
        p.roomId = QStringLiteral("room-1");
        p.contentJson = QStringLiteral("{}");
        p.replyToSeq = 4;
        p.createdAt = 1700000200;
        return p;
    }
    static std::vector<FieldChange<PendingMessage>> changes() {
        using P = PendingMessage;
        // replyToSeq is the one optional field here, so five fields give six changes.
        return {
            to(&P::clientMsgId, QStringLiteral("p2")),
            to(&P::roomId, QStringLiteral("room-2")),
            to(&P::contentJson, QStringLiteral(R"({"v":1})")),
            to(&P::replyToSeq, 5),
            to(&P::replyToSeq, std::nullopt),
            to(&P::createdAt, 1700000201),
        };
    }
};

template <> struct Cases<MyInvite> {
    static const MyInvitesTable& table() { return schema::myInvites(); }
    static MyInvite full() {
        MyInvite i;
        i.id = QStringLiteral("inv-1");
        i.roomId = QStringLiteral("room-1");
        i.code = QStringLiteral("abcdefgh");
        i.maxUses = 10;
        i.useCount = 2;
        i.expiresAt = 1800000000;
        i.revoked = true;
        i.createdAt = 1700000300;
        i.quizQuestion = QStringLiteral("Which colour?");
        i.quizAnswer = QStringLiteral("teal");
        i.quizSecretKey = QStringLiteral("c2VjcmV0");
        i.quizPublicKey = QStringLiteral("cHVibGlj");
        i.quizLocked = true;
        return i;
    }
    static std::vector<FieldChange<MyInvite>> changes() {
        using I = MyInvite;
        // The four quiz texts are optional and get two changes each, another text and none. The
        // three numbers and times around them and the flags cannot be none, so each is changed
        // once.
        return {
            to(&I::id, QStringLiteral("inv-2")),
            to(&I::roomId, QStringLiteral("room-2")),
            to(&I::code, QStringLiteral("hgfedcba")),
            to(&I::maxUses, 11),
            to(&I::useCount, 3),
            to(&I::expiresAt, 1800000001),
            to(&I::revoked, false),
            to(&I::createdAt, 1700000301),
            to(&I::quizQuestion, QStringLiteral("Which shape?")),
            to(&I::quizQuestion, std::nullopt),
            to(&I::quizAnswer, QStringLiteral("round")),
            to(&I::quizAnswer, std::nullopt),
            to(&I::quizSecretKey, QStringLiteral("b3RoZXI=")),
            to(&I::quizSecretKey, std::nullopt),
            to(&I::quizPublicKey, QStringLiteral("cHViMg==")),
            to(&I::quizPublicKey, std::nullopt),
            to(&I::quizLocked, false),
        };
    }
};

template <> struct Cases<PendingJoin> {
    static const PendingJoinsTable& table() { return schema::pendingJoins(); }
    static PendingJoin full() {
        PendingJoin j;
        j.requestId = QStringLiteral("jr-1");
        j.roomId = QStringLiteral("room-2");
        j.kind = QStringLiteral("link");
        j.roomName = QStringLiteral("Two");
        j.createdAt = 1700000400;
        j.status = QStringLiteral("closed");
        j.inviteCode = QStringLiteral("zzzzzzzz");
        return j;
    }
    static std::vector<FieldChange<PendingJoin>> changes() {
        using J = PendingJoin;
        // kind and status are plain texts, so one word replaces another; roomName and inviteCode
        // may be missing and are cleared as well.
        return {
            to(&J::requestId, QStringLiteral("jr-2")),
            to(&J::roomId, QStringLiteral("room-3")),
            to(&J::kind, QStringLiteral("invite")),
            to(&J::roomName, QStringLiteral("Three")),
            to(&J::roomName, std::nullopt),
            to(&J::createdAt, 1700000401),
            to(&J::status, QStringLiteral("waiting")),
            to(&J::inviteCode, QStringLiteral("yyyyyyyy")),
            to(&J::inviteCode, std::nullopt),
        };
    }
};

template <> struct Cases<KeyPin> {
    static const KeyPinsTable& table() { return schema::keyPins(); }
    static KeyPin full() {
        KeyPin k;
        k.deviceId = QStringLiteral("d1");
        k.userId = QStringLiteral("u1");
        k.publicKey = QStringLiteral("pk");
        // The three times lie 100 apart and their changes add 1, so a changed time never equals
        // one of the other two and a mix-up between these columns stays visible.
        k.firstSeenAt = 1700000500;
        k.mismatchedAt = 1700000600;
        k.verifiedAt = 1700000700;
        return k;
    }
    static std::vector<FieldChange<KeyPin>> changes() {
        using K = KeyPin;
        return {
            to(&K::deviceId, QStringLiteral("d2")),   to(&K::userId, QStringLiteral("u2")),
            to(&K::publicKey, QStringLiteral("pk2")), to(&K::firstSeenAt, 1700000501),
            to(&K::mismatchedAt, 1700000601),         to(&K::mismatchedAt, std::nullopt),
            to(&K::verifiedAt, 1700000701),           to(&K::verifiedAt, std::nullopt),
        };
    }
};

template <> struct Cases<UnverifiedLeave> {
    static const UnverifiedLeavesTable& table() { return schema::unverifiedLeaves(); }
    static UnverifiedLeave full() {
        UnverifiedLeave u;
        u.roomId = QStringLiteral("room-1");
        u.deviceId = QStringLiteral("d2");
        u.signatureKey = QStringLiteral("sk");
        u.observedAt = 1700000800;
        return u;
    }
    static std::vector<FieldChange<UnverifiedLeave>> changes() {
        using U = UnverifiedLeave;
        // No clearing cases: none of these four fields is optional, so one change for each covers
        // the row.
        return {
            to(&U::roomId, QStringLiteral("room-2")),
            to(&U::deviceId, QStringLiteral("d3")),
            to(&U::signatureKey, QStringLiteral("sk2")),
            to(&U::observedAt, 1700000801),
        };
    }
};

template <> struct Cases<StagedOp> {
    static const StagedOpsTable& table() { return schema::stagedOps(); }
    static StagedOp full() {
        StagedOp o;
        o.roomId = QStringLiteral("room-1");
        o.requestId = QStringLiteral("jr-9");
        o.clientMsgId = QStringLiteral("cm-9");
        o.createdAt = 1700000900;
        return o;
    }
    static std::vector<FieldChange<StagedOp>> changes() {
        using O = StagedOp;
        // requestId is also set to an empty text, which has to read back as a text and not as
        // none.
        return {
            to(&O::roomId, QStringLiteral("room-2")),
            to(&O::requestId, QStringLiteral("jr-8")),
            to(&O::requestId, QStringLiteral("")),
            to(&O::requestId, std::nullopt),
            to(&O::clientMsgId, QStringLiteral("cm-8")),
            to(&O::clientMsgId, std::nullopt),
            to(&O::createdAt, 1700000901),
        };
    }
};

// Serves failure labels. The second test calls it without checking the index first, so an index
// outside the table gives a question mark instead of reading past the list. The sign is tested
// before the cast, which would turn a negative number into a huge one.
template <typename Row> std::string fieldOf(int column) {
    const auto& columns = Cases<Row>::table().columns();
    return column >= 0 && std::size_t(column) < columns.size() ? columns[std::size_t(column)].field : "?";
}

// An empty fixture, as the tests take all they need from Cases. A new row type needs its own
// specialization of Cases and an entry in the list below, or neither test runs for it.
template <typename Row> class EveryRowType : public ::testing::Test {};
using RowTypes = ::testing::Types<Room, Member, Message, PendingMessage, MyInvite, PendingJoin, KeyPin,
                                  UnverifiedLeave, StagedOp>;
TYPED_TEST_SUITE(EveryRowType, RowTypes);

} // namespace

// Two rows are equal only when every field is, and the hash covers every field.
TYPED_TEST(EveryRowType, EachFieldCountsInEqualityAndTheHash) {
    using Row = TypeParam;
    const Row full = Cases<Row>::full();
    const Row copy = full;
    EXPECT_TRUE(copy == full);
    // Equal rows must hash alike, or a QHash or QSet could fail to find a row it holds.
    EXPECT_EQ(qHash(copy), qHash(full));

    // One flag for each column of the table, so a field that has no change is reported by name at
    // the end instead of going untested unnoticed.
    std::vector<bool> covered(Cases<Row>::table().columns().size(), false);
    for (const FieldChange<Row>& change : Cases<Row>::changes()) {
        // Stops the test rather than noting a failure, since the index is used on covered further
        // down.
        ASSERT_GE(change.column, 0);
        // Starts from the full row each time, so a difference can come from this one field alone.
        Row changed = full;
        change.apply(changed);
        EXPECT_FALSE(changed == full) << fieldOf<Row>(change.column);
        // Unequal rows are allowed to share a hash, so this asks more than a hash container needs.
        // It is there to show that the field feeds the hash at all.
        EXPECT_NE(qHash(changed), qHash(full)) << fieldOf<Row>(change.column);
        covered[std::size_t(change.column)] = true;
    }
    for (std::size_t i = 0; i < covered.size(); ++i)
        EXPECT_TRUE(covered[i]) << fieldOf<Row>(int(i)) << " has no case";
}

// Each row of the table above, written as its companion, reads back as it was through the
// statement read and the map read alike: a read that took another column's value, or turned a
// value into NULL, shows here.
TYPED_TEST(EveryRowType, EachFieldSurvivesAWriteAndBothReads) {
    using Row = TypeParam;
    // Declared before the connection, so it is destroyed after it: the database is closed by the
    // time its directory is removed.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SqliteConnection db(dir.filePath(QStringLiteral("rows.sqlite")));
    const auto& table = Cases<Row>::table();
    db.exec(table.createSql());

    // The full row comes first under its own label, then one row for each change, labelled with
    // the field that differs.
    std::vector<std::pair<std::string, Row>> rows{{"every field set", Cases<Row>::full()}};
    for (const FieldChange<Row>& change : Cases<Row>::changes()) {
        Row changed = Cases<Row>::full();
        change.apply(changed);
        rows.emplace_back(fieldOf<Row>(change.column) + " changed", changed);
    }
    // One transaction for the lot: the reads see its writes, and the file syncs once.
    db.transaction([&] {
        for (const auto& [label, row] : rows) {
            SCOPED_TRACE(label);
            // The SELECT below has no WHERE, so the table may hold only the row under test.
            db.exec("DELETE FROM " + zeltavo::quoted(table.name()));
            companion_sql::insert(db, table, row.toCompanion());
            // The loop below pairs value i with the name of column i, so it relies on columnList
            // giving the columns in the order of columns().
            auto s = db.prepare("SELECT " + table.columnList() + " FROM " + zeltavo::quoted(table.name()));
            // A failed ASSERT returns from the lambda, not from the test itself, and so skips the
            // rows still to come.
            ASSERT_TRUE(s->step());
            EXPECT_TRUE(table.read(*s) == row);
            // The map is filled from the same statement before it steps on, so both reads are
            // given the same stored values. Its keys are the SQL column names, not the field names
            // used in the labels.
            SqlRowMap map;
            for (std::size_t i = 0; i < table.columns().size(); ++i)
                map.insert(QString::fromUtf8(table.columns()[i].name), s->value(int(i)));
            EXPECT_TRUE(table.map(map) == row);
            // Confirms that the insert made exactly one row and the delete left none from the
            // round before.
            EXPECT_FALSE(s->step());
        }
    });
}
