#pragma once

#include "data/db/db_companions.h"

#include <QHashFunctions>
#include <QString>
#include <QTypeInfo>

#include <optional>

namespace zeltavo {

// Snapshots of one row each, read from a table: one field per column in column order,
// optional exactly where the column admits NULL. Times are whole seconds since the epoch.
// The table's column list (table_columns.h) reads, hashes and converts them field by field;
// `toCompanion` gives the row as a complete write.

struct Room {
    QString id;
    QString name;
    std::optional<QString> avatarUrl;
    qint64 lastSeq = 0;
    qint64 myLastReadSeq = 0;
    std::optional<QString> lastMessagePreview;
    std::optional<qint64> lastActivityAt;
    QString encryptionMode;
    bool membershipEnded = false;
    std::optional<QString> localAlias;
    std::optional<qint64> pinnedSeq;
    std::optional<QString> pinnedMessageJson;
    // Every seq up to here was fetched by a catch-up, whether or not it gave a row.
    qint64 seenThroughSeq = 0;
    // The lowest stored commit whose group change may not be written to the MLS store yet (the
    // device died between the two): the next catch-up applies the commits from there again.
    std::optional<qint64> unsettledCommitSeq;

    bool operator==(const Room&) const = default;
    RoomsCompanion toCompanion() const;
};

struct Member {
    QString roomId;
    QString userId;
    QString nickname;
    std::optional<QString> roomNickname;
    std::optional<QString> localAlias;
    std::optional<QString> avatarUrl;
    std::optional<QString> roomAvatarUrl;
    std::optional<QString> bio;
    QString role;
    qint64 lastReadSeq = 0;
    bool muted = false;

    bool operator==(const Member&) const = default;
    MembersCompanion toCompanion() const;
};

struct Message {
    QString roomId;
    qint64 seq = 0;
    QString serverId;
    QString senderId;
    QString clientMsgId;
    std::optional<qint64> replyToSeq;
    std::optional<QString> contentJson;
    bool deleted = false;
    qint64 insertedAt = 0;

    bool operator==(const Message&) const = default;
    MessagesCompanion toCompanion() const;
};

struct PendingMessage {
    QString clientMsgId;
    QString roomId;
    QString contentJson;
    std::optional<qint64> replyToSeq;
    qint64 createdAt = 0;

    bool operator==(const PendingMessage&) const = default;
    PendingMessagesCompanion toCompanion() const;
};

struct MyInvite {
    QString id;
    QString roomId;
    QString code;
    qint64 maxUses = 0;
    qint64 useCount = 0;
    qint64 expiresAt = 0;
    bool revoked = false;
    qint64 createdAt = 0;
    std::optional<QString> quizQuestion;
    std::optional<QString> quizAnswer;
    std::optional<QString> quizSecretKey;
    std::optional<QString> quizPublicKey;
    bool quizLocked = false;

    bool operator==(const MyInvite&) const = default;
    MyInvitesCompanion toCompanion() const;
};

struct PendingJoin {
    QString requestId;
    QString roomId;
    QString kind;
    std::optional<QString> roomName;
    qint64 createdAt = 0;
    QString status;
    std::optional<QString> inviteCode;

    bool operator==(const PendingJoin&) const = default;
    PendingJoinsCompanion toCompanion() const;
};

struct KeyPin {
    QString deviceId;
    QString userId;
    QString publicKey;
    qint64 firstSeenAt = 0;
    std::optional<qint64> mismatchedAt;
    std::optional<qint64> verifiedAt;

    bool operator==(const KeyPin&) const = default;
    KeyPinsCompanion toCompanion() const;
};

struct UnverifiedLeave {
    QString roomId;
    QString deviceId;
    QString signatureKey;
    qint64 observedAt = 0;

    bool operator==(const UnverifiedLeave&) const = default;
    UnverifiedLeavesCompanion toCompanion() const;
};

struct StagedOp {
    QString roomId;
    std::optional<QString> requestId;
    std::optional<QString> clientMsgId;
    qint64 createdAt = 0;

    bool operator==(const StagedOp&) const = default;
    StagedOpsCompanion toCompanion() const;
};

} // namespace zeltavo

// Rows hold only Qt texts, integers and optionals of them: safe to move in memory as they are.
Q_DECLARE_TYPEINFO(zeltavo::Room, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(zeltavo::Member, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(zeltavo::Message, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(zeltavo::PendingMessage, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(zeltavo::MyInvite, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(zeltavo::PendingJoin, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(zeltavo::KeyPin, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(zeltavo::UnverifiedLeave, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(zeltavo::StagedOp, Q_RELOCATABLE_TYPE);

namespace zeltavo {

// Hashes cover every field.
size_t qHash(const Room& row, size_t seed = 0);
size_t qHash(const Member& row, size_t seed = 0);
size_t qHash(const Message& row, size_t seed = 0);
size_t qHash(const PendingMessage& row, size_t seed = 0);
size_t qHash(const MyInvite& row, size_t seed = 0);
size_t qHash(const PendingJoin& row, size_t seed = 0);
size_t qHash(const KeyPin& row, size_t seed = 0);
size_t qHash(const UnverifiedLeave& row, size_t seed = 0);
size_t qHash(const StagedOp& row, size_t seed = 0);

} // namespace zeltavo
