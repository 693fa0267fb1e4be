/*
 * Describes partial writes, one struct per table, in which each field can be left out. The
 * templates in companion_sql.h name the present fields in the statement and bind their values in
 * the same order, so field order must match column order. Row ties each companion to the snapshot
 * struct whose toCompanion() produces it.
 */
#pragma once

#include <QString>

#include <optional>

namespace zeltavo {

// A companion field is absent (no value) or present with a value. For a column that admits
// NULL the value is itself optional: `field.emplace()` makes it present as NULL.
template <typename T> using Field = std::optional<T>;

// Declarations are enough for the Row aliases. db_rows.h includes this header to define these
// types, so including it here would be circular.
struct Room;
struct Member;
struct Message;
struct PendingMessage;
struct MyInvite;
struct PendingJoin;
struct KeyPin;
struct UnverifiedLeave;
struct StagedOp;

// A write into one table: one field per column in column order, then SQLite's rowid. The
// table's column list (table_columns.h) ties each field to its column.

struct RoomsCompanion {
    using Row = Room;

    Field<QString> id;
    Field<QString> name;
    // In an update, an absent field keeps the stored value, while emplace() clears it to NULL.
    // Assigning std::nullopt makes the field absent, not NULL.
    Field<std::optional<QString>> avatarUrl;
    Field<qint64> lastSeq;
    Field<qint64> myLastReadSeq;
    Field<std::optional<QString>> lastMessagePreview;
    // Times are whole seconds, the form db_time produces; nothing here converts milliseconds.
    Field<std::optional<qint64>> lastActivityAt;
    Field<QString> encryptionMode;
    Field<bool> membershipEnded;
    Field<std::optional<QString>> localAlias;
    Field<std::optional<qint64>> pinnedSeq;
    Field<std::optional<QString>> pinnedMessageJson;
    Field<qint64> seenThroughSeq;
    Field<std::optional<qint64>> unsettledCommitSeq;
    // After 14 columns this is index 14, for which companion_sql.cpp writes "rowid" instead of a
    // column name.
    Field<qint64> rowid;
};

struct MembersCompanion {
    using Row = Member;

    Field<QString> roomId;
    Field<QString> userId;
    Field<QString> nickname;
    Field<std::optional<QString>> roomNickname;
    // When this is absent, an upsert lists it neither in the insert nor in the SET part, so an
    // existing member keeps its alias.
    Field<std::optional<QString>> localAlias;
    Field<std::optional<QString>> avatarUrl;
    Field<std::optional<QString>> roomAvatarUrl;
    Field<std::optional<QString>> bio;
    Field<QString> role;
    Field<qint64> lastReadSeq;
    Field<bool> muted;
    Field<qint64> rowid;
};

struct MessagesCompanion {
    using Row = Message;

    Field<QString> roomId;
    Field<qint64> seq;
    Field<QString> serverId;
    Field<QString> senderId;
    Field<QString> clientMsgId;
    Field<std::optional<qint64>> replyToSeq;
    Field<std::optional<QString>> contentJson;
    Field<bool> deleted;
    Field<qint64> insertedAt;
    Field<qint64> rowid;
};

struct PendingMessagesCompanion {
    using Row = PendingMessage;

    Field<QString> clientMsgId;
    Field<QString> roomId;
    Field<QString> contentJson;
    Field<std::optional<qint64>> replyToSeq;
    Field<qint64> createdAt;
    Field<qint64> rowid;
};

struct MyInvitesCompanion {
    using Row = MyInvite;

    Field<QString> id;
    Field<QString> roomId;
    Field<QString> code;
    Field<qint64> maxUses;
    Field<qint64> useCount;
    Field<qint64> expiresAt;
    Field<bool> revoked;
    Field<qint64> createdAt;
    // Nothing here ties the four quiz texts together: an update that sets some of them leaves the
    // others as stored.
    Field<std::optional<QString>> quizQuestion;
    Field<std::optional<QString>> quizAnswer;
    Field<std::optional<QString>> quizSecretKey;
    Field<std::optional<QString>> quizPublicKey;
    Field<bool> quizLocked;
    Field<qint64> rowid;
};

struct PendingJoinsCompanion {
    using Row = PendingJoin;

    Field<QString> requestId;
    Field<QString> roomId;
    Field<QString> kind;
    Field<std::optional<QString>> roomName;
    Field<qint64> createdAt;
    Field<QString> status;
    Field<std::optional<QString>> inviteCode;
    Field<qint64> rowid;
};

struct KeyPinsCompanion {
    using Row = KeyPin;

    Field<QString> deviceId;
    Field<QString> userId;
    Field<QString> publicKey;
    Field<qint64> firstSeenAt;
    // Unlike firstSeenAt, this time and the next admit NULL, so an update can take either mark
    // back with emplace().
    Field<std::optional<qint64>> mismatchedAt;
    Field<std::optional<qint64>> verifiedAt;
    Field<qint64> rowid;
};

// No column here admits NULL, so a field is either absent or holds a real value.
struct UnverifiedLeavesCompanion {
    using Row = UnverifiedLeave;

    Field<QString> roomId;
    Field<QString> deviceId;
    Field<QString> signatureKey;
    Field<qint64> observedAt;
    Field<qint64> rowid;
};

struct StagedOpsCompanion {
    using Row = StagedOp;

    Field<QString> roomId;
    // Both ids may be NULL, and this type does not require either to be set.
    Field<std::optional<QString>> requestId;
    Field<std::optional<QString>> clientMsgId;
    Field<qint64> createdAt;
    Field<qint64> rowid;
};

} // namespace zeltavo
