/*
 * Declares, for each of nine row types, a compile-time tuple of column entries, and walks these
 * tuples with generic lambdas so that the helpers need no case per table. Positions come out of
 * the walk: a pointer to member is looked up in the tuple, and the index found serves as presence
 * bit or key position. The run-time column descriptions are built by the same walk. The assertions
 * at the end check each list against its row type and companion, so a mismatch stops every source
 * file that includes this header.
 */
#pragma once

#include "data/db/db_rows.h"
#include "data/db/table_info.h"

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace zeltavo {

// One list of columns per table, and everything else derived from it: the descriptor's column
// definitions, the reads of a result row, the hash, the row as a companion and the field masks
// all walk the same list, by member and not by position. A column entry names the SQL column
// and the matching member of the row type and of the companion; the SQL type and NULL or NOT
// NULL follow from the member's type, so the three cannot disagree. The checks at the end of
// this file refuse to compile a row type or companion with a member the list lacks.

namespace columns_detail {

// Splits a member type into the type of its value and whether it may be NULL: `qint64` gives
// `qint64` and false, `std::optional<qint64>` gives `qint64` and true.
template <typename T> struct Unwrap {
    using Type = T;
    static constexpr bool optional = false;
};
template <typename T> struct Unwrap<std::optional<T>> {
    using Type = T;
    static constexpr bool optional = true;
};

// Matches the type exactly, so an `int` or `double` member does not compile. `Time` is never the
// result, because a time is also held as `qint64` and cannot be told apart by type; `timeColumn`
// sets it instead. The assertion depends on V so that it fires only for a type that reaches the
// last branch.
template <typename V> constexpr ColumnType naturalType() {
    if constexpr (std::is_same_v<V, QString>)
        return ColumnType::Text;
    else if constexpr (std::is_same_v<V, qint64>)
        return ColumnType::Integer;
    else if constexpr (std::is_same_v<V, bool>)
        return ColumnType::Boolean;
    else
        static_assert(sizeof(V) == 0, "a column holds text, an integer or a boolean");
}

// Counts the members of an aggregate: the most initialisers it accepts.
struct AnyMember {
    // Needs no body, because it is named in an unevaluated `requires` expression, where it lets
    // one placeholder stand in for a member of whatever type comes next.
    template <typename T> operator T() const;
};
// Adds one placeholder at a time until the braces refuse another. With two members, one and two
// initialisers are accepted and three are not, so the recursion ends with two types in `Given` and
// returns 2. T must be an aggregate, and an array member would be counted by its elements.
template <typename T, typename... Given> constexpr std::size_t memberCount() {
    if constexpr (requires { T{Given{}..., AnyMember{}}; })
        return memberCount<T, Given..., AnyMember>();
    else
        return sizeof...(Given);
}

// Compares contents, since equal literals may have different addresses, and works in constant
// expressions. For "id" and "id_x" the loop stops at the end of `a`, and the terminator against
// '_' gives false.
constexpr bool sameText(const char* a, const char* b) {
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

} // namespace columns_detail

// One entry of a list. Because it holds pointers to members and not values, the same entry reaches
// its field in any row or companion object, for reading and for writing.
template <typename Row, typename Companion, typename T> struct Column {
    using Value = T; // the row member's type; the companion's is Field<T>
    static constexpr bool nullable = columns_detail::Unwrap<T>::optional;

    const char* name;
    T Row::*row;
    Field<T> Companion::*companion;
    ColumnType type;
    const char* defaultSql; // SQL literal, or none
};

// T comes from the row member and has to fit the companion's `Field<T>`, so pairing members of
// different types does not compile. `defaultSql` goes into the column definition unchanged, which
// is why text defaults bring their own SQL quotes, as in `'plain'`.
template <typename Row, typename Companion, typename T>
constexpr Column<Row, Companion, T> column(const char* name, T Row::*row, Field<T> Companion::*companion,
                                           const char* defaultSql = nullptr) {
    return {name, row, companion, columns_detail::naturalType<typename columns_detail::Unwrap<T>::Type>(),
            defaultSql};
}

// Whole seconds since the epoch, stored as an integer.
template <typename Row, typename Companion, typename T>
constexpr Column<Row, Companion, T> timeColumn(const char* name, T Row::*row,
                                               Field<T> Companion::*companion) {
    // `Time` is declared as SQL INTEGER just like `Integer`, but the two stay distinct when column
    // descriptions are compared.
    static_assert(std::is_same_v<typename columns_detail::Unwrap<T>::Type, qint64>, "a time is an integer");
    return {name, row, companion, ColumnType::Time, nullptr};
}

// Specialised per row type: `Companion`, `id`, `name`, `list` (the columns in table order) and
// `primaryKey` (row members, in key order).
template <typename Row> struct TableColumns;

// One column per line, in table order.
// clang-format off
template <> struct TableColumns<Room> {
    using R = Room;
    using C = RoomsCompanion;
    using Companion = C;
    static constexpr TableId id = TableId::Rooms;
    static constexpr const char* name = "rooms";
    // The order of these lines fixes the index of each column, which is also its presence bit:
    // `id` is 0, `last_seq` is 3 and the last of the 14 columns is 13. Code that reads by index
    // expects result columns in this same order. A default lets an insert leave out a NOT NULL
    // column; without one the insert has to carry it.
    static constexpr auto list = std::make_tuple(
        column("id", &R::id, &C::id),
        column("name", &R::name, &C::name),
        column("avatar_url", &R::avatarUrl, &C::avatarUrl),
        column("last_seq", &R::lastSeq, &C::lastSeq, "0"),
        column("my_last_read_seq", &R::myLastReadSeq, &C::myLastReadSeq, "0"),
        column("last_message_preview", &R::lastMessagePreview, &C::lastMessagePreview),
        timeColumn("last_activity_at", &R::lastActivityAt, &C::lastActivityAt),
        column("encryption_mode", &R::encryptionMode, &C::encryptionMode, "'plain'"),
        column("membership_ended", &R::membershipEnded, &C::membershipEnded, "0"),
        column("local_alias", &R::localAlias, &C::localAlias),
        column("pinned_seq", &R::pinnedSeq, &C::pinnedSeq),
        column("pinned_message_json", &R::pinnedMessageJson, &C::pinnedMessageJson),
        column("seen_through_seq", &R::seenThroughSeq, &C::seenThroughSeq, "0"),
        column("unsettled_commit_seq", &R::unsettledCommitSeq, &C::unsettledCommitSeq));
    static constexpr auto primaryKey = std::make_tuple(&R::id);
};

template <> struct TableColumns<Member> {
    using R = Member;
    using C = MembersCompanion;
    using Companion = C;
    static constexpr TableId id = TableId::Members;
    static constexpr const char* name = "members";
    static constexpr auto list = std::make_tuple(
        column("room_id", &R::roomId, &C::roomId),
        column("user_id", &R::userId, &C::userId),
        column("nickname", &R::nickname, &C::nickname),
        column("room_nickname", &R::roomNickname, &C::roomNickname),
        column("local_alias", &R::localAlias, &C::localAlias),
        column("avatar_url", &R::avatarUrl, &C::avatarUrl),
        column("room_avatar_url", &R::roomAvatarUrl, &C::roomAvatarUrl),
        column("bio", &R::bio, &C::bio),
        column("role", &R::role, &C::role),
        column("last_read_seq", &R::lastReadSeq, &C::lastReadSeq, "0"),
        column("muted", &R::muted, &C::muted, "0"));
    // The order here is the order inside the SQL clause, giving `PRIMARY KEY ("room_id",
    // "user_id")`. A user can therefore have a row in several rooms, but one at most in each.
    static constexpr auto primaryKey = std::make_tuple(&R::roomId, &R::userId);
};

template <> struct TableColumns<Message> {
    using R = Message;
    using C = MessagesCompanion;
    using Companion = C;
    static constexpr TableId id = TableId::Messages;
    static constexpr const char* name = "messages";
    static constexpr auto list = std::make_tuple(
        column("room_id", &R::roomId, &C::roomId),
        column("seq", &R::seq, &C::seq),
        column("server_id", &R::serverId, &C::serverId),
        column("sender_id", &R::senderId, &C::senderId),
        column("client_msg_id", &R::clientMsgId, &C::clientMsgId),
        column("reply_to_seq", &R::replyToSeq, &C::replyToSeq),
        column("content_json", &R::contentJson, &C::contentJson),
        column("deleted", &R::deleted, &C::deleted, "0"),
        timeColumn("inserted_at", &R::insertedAt, &C::insertedAt));
    // The same `seq` may occur in two rooms but not twice in one. The key puts no uniqueness on
    // `server_id` or `client_msg_id`.
    static constexpr auto primaryKey = std::make_tuple(&R::roomId, &R::seq);
};

template <> struct TableColumns<PendingMessage> {
    using R = PendingMessage;
    using C = PendingMessagesCompanion;
    using Companion = C;
    static constexpr TableId id = TableId::PendingMessages;
    static constexpr const char* name = "pending_messages";
    static constexpr auto list = std::make_tuple(
        column("client_msg_id", &R::clientMsgId, &C::clientMsgId),
        column("room_id", &R::roomId, &C::roomId),
        column("content_json", &R::contentJson, &C::contentJson),
        column("reply_to_seq", &R::replyToSeq, &C::replyToSeq),
        timeColumn("created_at", &R::createdAt, &C::createdAt));
    // These rows have no `seq` column of their own, so the client's message id alone identifies
    // them.
    static constexpr auto primaryKey = std::make_tuple(&R::clientMsgId);
};

template <> struct TableColumns<MyInvite> {
    using R = MyInvite;
    using C = MyInvitesCompanion;
    using Companion = C;
    static constexpr TableId id = TableId::MyInvites;
    static constexpr const char* name = "my_invites";
    static constexpr auto list = std::make_tuple(
        column("id", &R::id, &C::id),
        column("room_id", &R::roomId, &C::roomId),
        column("code", &R::code, &C::code),
        column("max_uses", &R::maxUses, &C::maxUses),
        column("use_count", &R::useCount, &C::useCount, "0"),
        timeColumn("expires_at", &R::expiresAt, &C::expiresAt),
        column("revoked", &R::revoked, &C::revoked, "0"),
        timeColumn("created_at", &R::createdAt, &C::createdAt),
        column("quiz_question", &R::quizQuestion, &C::quizQuestion),
        column("quiz_answer", &R::quizAnswer, &C::quizAnswer),
        column("quiz_secret_key", &R::quizSecretKey, &C::quizSecretKey),
        column("quiz_public_key", &R::quizPublicKey, &C::quizPublicKey),
        column("quiz_locked", &R::quizLocked, &C::quizLocked, "0"));
    static constexpr auto primaryKey = std::make_tuple(&R::id);
};

template <> struct TableColumns<PendingJoin> {
    using R = PendingJoin;
    using C = PendingJoinsCompanion;
    using Companion = C;
    static constexpr TableId id = TableId::PendingJoins;
    static constexpr const char* name = "pending_joins";
    static constexpr auto list = std::make_tuple(
        column("request_id", &R::requestId, &C::requestId),
        column("room_id", &R::roomId, &C::roomId),
        column("kind", &R::kind, &C::kind, "'invite'"),
        column("room_name", &R::roomName, &C::roomName),
        timeColumn("created_at", &R::createdAt, &C::createdAt),
        column("status", &R::status, &C::status, "'waiting'"),
        column("invite_code", &R::inviteCode, &C::inviteCode));
    static constexpr auto primaryKey = std::make_tuple(&R::requestId);
};

template <> struct TableColumns<KeyPin> {
    using R = KeyPin;
    using C = KeyPinsCompanion;
    using Companion = C;
    static constexpr TableId id = TableId::KeyPins;
    static constexpr const char* name = "key_pins";
    static constexpr auto list = std::make_tuple(
        column("device_id", &R::deviceId, &C::deviceId),
        column("user_id", &R::userId, &C::userId),
        column("public_key", &R::publicKey, &C::publicKey),
        timeColumn("first_seen_at", &R::firstSeenAt, &C::firstSeenAt),
        timeColumn("mismatched_at", &R::mismatchedAt, &C::mismatchedAt),
        timeColumn("verified_at", &R::verifiedAt, &C::verifiedAt));
    // A device id has one row at most, whichever user it is stored with, since `user_id` is
    // outside the key.
    static constexpr auto primaryKey = std::make_tuple(&R::deviceId);
};

template <> struct TableColumns<UnverifiedLeave> {
    using R = UnverifiedLeave;
    using C = UnverifiedLeavesCompanion;
    using Companion = C;
    static constexpr TableId id = TableId::UnverifiedLeaves;
    static constexpr const char* name = "unverified_leaves";
    static constexpr auto list = std::make_tuple(
        column("room_id", &R::roomId, &C::roomId),
        column("device_id", &R::deviceId, &C::deviceId),
        column("signature_key", &R::signatureKey, &C::signatureKey),
        timeColumn("observed_at", &R::observedAt, &C::observedAt));
    static constexpr auto primaryKey = std::make_tuple(&R::roomId, &R::deviceId);
};

template <> struct TableColumns<StagedOp> {
    using R = StagedOp;
    using C = StagedOpsCompanion;
    using Companion = C;
    static constexpr TableId id = TableId::StagedOps;
    static constexpr const char* name = "staged_ops";
    static constexpr auto list = std::make_tuple(
        column("room_id", &R::roomId, &C::roomId),
        column("request_id", &R::requestId, &C::requestId),
        column("client_msg_id", &R::clientMsgId, &C::clientMsgId),
        timeColumn("created_at", &R::createdAt, &C::createdAt));
    // Keyed by the room alone, so a room has at most one row here, whatever its `request_id`.
    static constexpr auto primaryKey = std::make_tuple(&R::roomId);
};

// clang-format on

// ---- What the lists give ----

template <typename Row> constexpr int columnCount = int(std::tuple_size_v<decltype(TableColumns<Row>::list)>);

// Calls `f(index, column)` for every column of the table, in table order.
template <typename Row, typename F> constexpr void forEachColumn(F&& f) {
    // Spreads the tuple into a parameter pack. The callback has to be generic, because the entries
    // differ in type and its body is compiled for each of those types.
    std::apply(
        [&](const auto&... columns) {
            // The comma fold runs from left to right, which keeps the counter in step with the
            // table order.
            int index = 0;
            (f(index++, columns), ...);
        },
        TableColumns<Row>::list);
}

// The index of the column of a row or companion member; -1 when it has none.
template <typename Row, typename Member> constexpr int columnIndexOf(Member member) {
    int found = -1;
    forEachColumn<Row>([&](int index, const auto& column) {
        // Pointers to members of different types cannot be compared, so the type test has to
        // happen at compile time. Columns of another type are passed over, and a row member and a
        // companion member take separate branches.
        if constexpr (std::is_same_v<Member, decltype(column.row)>) {
            // The first match is kept. A member listed twice thus reports its earlier index, which
            // is how `eachMemberOnce` notices the repeat.
            if (found < 0 && column.row == member)
                found = index;
        } else if constexpr (std::is_same_v<Member, decltype(column.companion)>) {
            if (found < 0 && column.companion == member)
                found = index;
        }
    });
    return found;
}

// The bit of a companion field in a presence mask: column k is bit k, rowid the bit after the
// columns. A member that is not a field of the table fails to compile where a constant is needed.
template <typename Companion, typename Member> constexpr unsigned fieldBit(Member member) {
    using Row = typename Companion::Row;
    // `rowid` has no entry in the list, so it is tested before the search. The comparison compiles
    // only for a `qint64` field, hence the type test around it. For `Room`, with columns 0 to 13,
    // `rowid` is bit 14.
    if constexpr (std::is_same_v<Member, Field<qint64> Companion::*>)
        if (member == &Companion::rowid)
            return unsigned(columnCount<Row>);
    const int index = columnIndexOf<Row>(member);
    // A throw cannot be part of a constant expression, so reaching it there becomes a compile
    // error; in a call made at run time it raises the exception.
    if (index < 0)
        throw std::logic_error("not a field of this table");
    return unsigned(index);
}

// The mask of the named companion fields, as `presenceMask` sets them.
template <typename Companion, typename... Members> constexpr unsigned fieldMask(Members... members) {
    // The trailing `0u` gives an empty mask when no member is named. For `id` and `last_seq` of
    // `Room` the result is 1 | 8 = 9.
    return ((1u << fieldBit<Companion>(members)) | ... | 0u);
}

// Turns the key's members into column indices, kept in key order: `Message` gives {0, 1}. A member
// that the list lacks gives -1, which `keyIsNotNull` rejects.
template <typename Row> constexpr auto primaryKeyIndices() {
    return std::apply(
        [](auto... members) { return std::array<int, sizeof...(members)>{columnIndexOf<Row>(members)...}; },
        TableColumns<Row>::primaryKey);
}

// The field's name follows from the column's: "last_seq" is `lastSeq`.
inline std::string fieldNameOf(std::string_view column) {
    std::string out;
    bool upper = false;
    for (char c : column) {
        if (c == '_') {
            upper = true;
            continue;
        }
        // Only a to z is shifted, so a digit after an underscore passes unchanged. The mark is
        // cleared after one character either way, which leaves the rest of the word as it is.
        out += upper && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

// Entry k of the result describes column k, so indices from the compile-time lookups can be used
// on it directly. The name and default remain pointers to string literals, which live as long as
// the program; the field name is a new string.
template <typename Row> std::vector<ColumnInfo> columnInfos() {
    std::vector<ColumnInfo> out;
    forEachColumn<Row>([&](int, const auto& column) {
        out.push_back(
            {column.name, fieldNameOf(column.name), column.type, column.nullable, column.defaultSql});
    });
    return out;
}

// ---- Checks that a row type, its companion and the list agree ----

namespace columns_detail {

template <typename Row> constexpr bool eachMemberOnce() {
    bool once = true;
    forEachColumn<Row>([&](int index, const auto& column) {
        // Both lookups have to lead back to this very index. If the entry at 4 repeated the row
        // member or the companion member of the entry at 1, the lookup would give 1 and the check
        // would fail.
        once =
            once && columnIndexOf<Row>(column.row) == index && columnIndexOf<Row>(column.companion) == index;
        // Two entries with different members could still share an SQL name, which the lookups by
        // member would not notice, so the names are compared pair by pair.
        forEachColumn<Row>([&](int other, const auto& second) {
            once = once && (other == index || !sameText(column.name, second.name));
        });
    });
    return once;
}

template <typename Row> constexpr bool keyIsNotNull() {
    bool ok = true;
    for (int index : primaryKeyIndices<Row>()) {
        if (index < 0)
            return false;
        // A tuple cannot be indexed by a loop variable, so each key index walks the whole list;
        // columns other than the one sought leave `ok` as it was.
        forEachColumn<Row>([&](int i, const auto& column) { ok = ok && (i != index || !column.nullable); });
    }
    return ok;
}

// The assertions depend on `Row`, so they are evaluated when this template is instantiated for a
// row type. Reading `value` is what forces that.
template <typename Row> struct Checked {
    using Companion = typename TableColumns<Row>::Companion;
    static_assert(std::is_same_v<typename Companion::Row, Row>, "the companion names its row type");
    // A row field added without a column makes the counts differ: 15 fields in `Room` against 14
    // columns would stop here. The reverse case already fails in the list, which needs a member to
    // point to.
    static_assert(memberCount<Row>() == std::size_t(columnCount<Row>), "every row field has its column");
    static_assert(memberCount<Companion>() == std::size_t(columnCount<Row>) + 1,
                  "every companion field but rowid has its column");
    static_assert(eachMemberOnce<Row>(), "each member and each column name appears once");
    // SQLite lets NULL into most primary keys unless the column is declared NOT NULL, and it
    // treats NULLs as distinct, so a nullable key column would admit repeated keys.
    static_assert(keyIsNotNull<Row>(), "the primary key is made of NOT NULL columns");
    // Presence masks are unsigned, and a statement key keeps 28 bits of them.
    static_assert(columnCount<Row> + 1 <= 28, "the columns and rowid fit a presence mask");
    static constexpr bool value = true;
};

} // namespace columns_detail

// Each row type needs its own line, because nothing else in this header instantiates the checks
// for it.
static_assert(columns_detail::Checked<Room>::value);
static_assert(columns_detail::Checked<Member>::value);
static_assert(columns_detail::Checked<Message>::value);
static_assert(columns_detail::Checked<PendingMessage>::value);
static_assert(columns_detail::Checked<MyInvite>::value);
static_assert(columns_detail::Checked<PendingJoin>::value);
static_assert(columns_detail::Checked<KeyPin>::value);
static_assert(columns_detail::Checked<UnverifiedLeave>::value);
static_assert(columns_detail::Checked<StagedOp>::value);

} // namespace zeltavo
