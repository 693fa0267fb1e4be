#pragma once

#include "data/db/db_companions.h"

#include <QHashFunctions>
#include <QString>
#include <QTypeInfo>

#include <optional>

namespace zeltavo {

// Snapshots of one row each, read from a table: one field per column in column order,
// optional exactly where the column admits NULL. Times are whole seconds since the epoch.
// `read` takes a column source (row_source.h); `toCompanion` gives the row as a complete write.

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

    bool operator==(const Room&) const = default;
    RoomsCompanion toCompanion() const;
    template <typename S> static Room read(const S& s) {
        Room r;
        r.id = s.text(0);
        r.name = s.text(1);
        r.avatarUrl = s.optionalText(2);
        r.lastSeq = s.integer(3);
        r.myLastReadSeq = s.integer(4);
        r.lastMessagePreview = s.optionalText(5);
        r.lastActivityAt = s.optionalInteger(6);
        r.encryptionMode = s.text(7);
        r.membershipEnded = s.boolean(8);
        r.localAlias = s.optionalText(9);
        r.pinnedSeq = s.optionalInteger(10);
        r.pinnedMessageJson = s.optionalText(11);
        return r;
    }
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
    template <typename S> static Member read(const S& s) {
        Member m;
        m.roomId = s.text(0);
        m.userId = s.text(1);
        m.nickname = s.text(2);
        m.roomNickname = s.optionalText(3);
        m.localAlias = s.optionalText(4);
        m.avatarUrl = s.optionalText(5);
        m.roomAvatarUrl = s.optionalText(6);
        m.bio = s.optionalText(7);
        m.role = s.text(8);
        m.lastReadSeq = s.integer(9);
        m.muted = s.boolean(10);
        return m;
    }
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
    template <typename S> static Message read(const S& s) {
        Message m;
        m.roomId = s.text(0);
        m.seq = s.integer(1);
        m.serverId = s.text(2);
        m.senderId = s.text(3);
        m.clientMsgId = s.text(4);
        m.replyToSeq = s.optionalInteger(5);
        m.contentJson = s.optionalText(6);
        m.deleted = s.boolean(7);
        m.insertedAt = s.integer(8);
        return m;
    }
};

struct PendingMessage {
    QString clientMsgId;
    QString roomId;
    QString contentJson;
    std::optional<qint64> replyToSeq;
    qint64 createdAt = 0;

    bool operator==(const PendingMessage&) const = default;
    PendingMessagesCompanion toCompanion() const;
    template <typename S> static PendingMessage read(const S& s) {
        PendingMessage p;
        p.clientMsgId = s.text(0);
        p.roomId = s.text(1);
        p.contentJson = s.text(2);
        p.replyToSeq = s.optionalInteger(3);
        p.createdAt = s.integer(4);
        return p;
    }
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
    template <typename S> static MyInvite read(const S& s) {
        MyInvite i;
        i.id = s.text(0);
        i.roomId = s.text(1);
        i.code = s.text(2);
        i.maxUses = s.integer(3);
        i.useCount = s.integer(4);
        i.expiresAt = s.integer(5);
        i.revoked = s.boolean(6);
        i.createdAt = s.integer(7);
        i.quizQuestion = s.optionalText(8);
        i.quizAnswer = s.optionalText(9);
        i.quizSecretKey = s.optionalText(10);
        i.quizPublicKey = s.optionalText(11);
        i.quizLocked = s.boolean(12);
        return i;
    }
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
    template <typename S> static PendingJoin read(const S& s) {
        PendingJoin j;
        j.requestId = s.text(0);
        j.roomId = s.text(1);
        j.kind = s.text(2);
        j.roomName = s.optionalText(3);
        j.createdAt = s.integer(4);
        j.status = s.text(5);
        j.inviteCode = s.optionalText(6);
        return j;
    }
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
    template <typename S> static KeyPin read(const S& s) {
        KeyPin k;
        k.deviceId = s.text(0);
        k.userId = s.text(1);
        k.publicKey = s.text(2);
        k.firstSeenAt = s.integer(3);
        k.mismatchedAt = s.optionalInteger(4);
        k.verifiedAt = s.optionalInteger(5);
        return k;
    }
};

struct UnverifiedLeave {
    QString roomId;
    QString deviceId;
    QString signatureKey;
    qint64 observedAt = 0;

    bool operator==(const UnverifiedLeave&) const = default;
    UnverifiedLeavesCompanion toCompanion() const;
    template <typename S> static UnverifiedLeave read(const S& s) {
        UnverifiedLeave u;
        u.roomId = s.text(0);
        u.deviceId = s.text(1);
        u.signatureKey = s.text(2);
        u.observedAt = s.integer(3);
        return u;
    }
};

struct StagedOp {
    QString roomId;
    std::optional<QString> requestId;
    std::optional<QString> clientMsgId;
    qint64 createdAt = 0;

    bool operator==(const StagedOp&) const = default;
    StagedOpsCompanion toCompanion() const;
    template <typename S> static StagedOp read(const S& s) {
        StagedOp o;
        o.roomId = s.text(0);
        o.requestId = s.optionalText(1);
        o.clientMsgId = s.optionalText(2);
        o.createdAt = s.integer(3);
        return o;
    }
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
