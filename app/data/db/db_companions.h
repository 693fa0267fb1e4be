#pragma once

#include <QString>

#include <optional>
#include <tuple>

namespace zeltavo {

// A companion field is absent (no value) or present with a value. For a column that admits
// NULL the value is itself optional: `field.emplace()` makes it present as NULL.
template <typename T> using Field = std::optional<T>;

// A write into one table: one field per column in column order, then SQLite's rowid.
// `fieldList()` gives the members in that order for the generic statements.

struct RoomsCompanion {
    Field<QString> id;
    Field<QString> name;
    Field<std::optional<QString>> avatarUrl;
    Field<qint64> lastSeq;
    Field<qint64> myLastReadSeq;
    Field<std::optional<QString>> lastMessagePreview;
    Field<std::optional<qint64>> lastActivityAt;
    Field<QString> encryptionMode;
    Field<bool> membershipEnded;
    Field<std::optional<QString>> localAlias;
    Field<std::optional<qint64>> pinnedSeq;
    Field<std::optional<QString>> pinnedMessageJson;
    Field<qint64> rowid;

    static constexpr auto fieldList() {
        using C = RoomsCompanion;
        return std::make_tuple(&C::id, &C::name, &C::avatarUrl, &C::lastSeq, &C::myLastReadSeq,
                               &C::lastMessagePreview, &C::lastActivityAt, &C::encryptionMode,
                               &C::membershipEnded, &C::localAlias, &C::pinnedSeq, &C::pinnedMessageJson,
                               &C::rowid);
    }
};

struct MembersCompanion {
    Field<QString> roomId;
    Field<QString> userId;
    Field<QString> nickname;
    Field<std::optional<QString>> roomNickname;
    Field<std::optional<QString>> localAlias;
    Field<std::optional<QString>> avatarUrl;
    Field<std::optional<QString>> roomAvatarUrl;
    Field<std::optional<QString>> bio;
    Field<QString> role;
    Field<qint64> lastReadSeq;
    Field<bool> muted;
    Field<qint64> rowid;

    static constexpr auto fieldList() {
        using C = MembersCompanion;
        return std::make_tuple(&C::roomId, &C::userId, &C::nickname, &C::roomNickname, &C::localAlias,
                               &C::avatarUrl, &C::roomAvatarUrl, &C::bio, &C::role, &C::lastReadSeq,
                               &C::muted, &C::rowid);
    }
};

struct MessagesCompanion {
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

    static constexpr auto fieldList() {
        using C = MessagesCompanion;
        return std::make_tuple(&C::roomId, &C::seq, &C::serverId, &C::senderId, &C::clientMsgId,
                               &C::replyToSeq, &C::contentJson, &C::deleted, &C::insertedAt, &C::rowid);
    }
};

struct PendingMessagesCompanion {
    Field<QString> clientMsgId;
    Field<QString> roomId;
    Field<QString> contentJson;
    Field<std::optional<qint64>> replyToSeq;
    Field<qint64> createdAt;
    Field<qint64> rowid;

    static constexpr auto fieldList() {
        using C = PendingMessagesCompanion;
        return std::make_tuple(&C::clientMsgId, &C::roomId, &C::contentJson, &C::replyToSeq, &C::createdAt,
                               &C::rowid);
    }
};

struct MyInvitesCompanion {
    Field<QString> id;
    Field<QString> roomId;
    Field<QString> code;
    Field<qint64> maxUses;
    Field<qint64> useCount;
    Field<qint64> expiresAt;
    Field<bool> revoked;
    Field<qint64> createdAt;
    Field<std::optional<QString>> quizQuestion;
    Field<std::optional<QString>> quizAnswer;
    Field<std::optional<QString>> quizSecretKey;
    Field<std::optional<QString>> quizPublicKey;
    Field<bool> quizLocked;
    Field<qint64> rowid;

    static constexpr auto fieldList() {
        using C = MyInvitesCompanion;
        return std::make_tuple(&C::id, &C::roomId, &C::code, &C::maxUses, &C::useCount, &C::expiresAt,
                               &C::revoked, &C::createdAt, &C::quizQuestion, &C::quizAnswer,
                               &C::quizSecretKey, &C::quizPublicKey, &C::quizLocked, &C::rowid);
    }
};

struct PendingJoinsCompanion {
    Field<QString> requestId;
    Field<QString> roomId;
    Field<QString> kind;
    Field<std::optional<QString>> roomName;
    Field<qint64> createdAt;
    Field<QString> status;
    Field<std::optional<QString>> inviteCode;
    Field<qint64> rowid;

    static constexpr auto fieldList() {
        using C = PendingJoinsCompanion;
        return std::make_tuple(&C::requestId, &C::roomId, &C::kind, &C::roomName, &C::createdAt, &C::status,
                               &C::inviteCode, &C::rowid);
    }
};

struct KeyPinsCompanion {
    Field<QString> deviceId;
    Field<QString> userId;
    Field<QString> publicKey;
    Field<qint64> firstSeenAt;
    Field<std::optional<qint64>> mismatchedAt;
    Field<std::optional<qint64>> verifiedAt;
    Field<qint64> rowid;

    static constexpr auto fieldList() {
        using C = KeyPinsCompanion;
        return std::make_tuple(&C::deviceId, &C::userId, &C::publicKey, &C::firstSeenAt, &C::mismatchedAt,
                               &C::verifiedAt, &C::rowid);
    }
};

struct UnverifiedLeavesCompanion {
    Field<QString> roomId;
    Field<QString> deviceId;
    Field<QString> signatureKey;
    Field<qint64> observedAt;
    Field<qint64> rowid;

    static constexpr auto fieldList() {
        using C = UnverifiedLeavesCompanion;
        return std::make_tuple(&C::roomId, &C::deviceId, &C::signatureKey, &C::observedAt, &C::rowid);
    }
};

struct StagedOpsCompanion {
    Field<QString> roomId;
    Field<std::optional<QString>> requestId;
    Field<std::optional<QString>> clientMsgId;
    Field<qint64> createdAt;
    Field<qint64> rowid;

    static constexpr auto fieldList() {
        using C = StagedOpsCompanion;
        return std::make_tuple(&C::roomId, &C::requestId, &C::clientMsgId, &C::createdAt, &C::rowid);
    }
};

} // namespace zeltavo
