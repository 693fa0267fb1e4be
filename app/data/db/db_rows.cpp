#include "data/db/db_rows.h"

namespace zeltavo {

namespace {

// A present optional hashes its value, an empty one a marker of its own.
template <typename T> size_t hashOne(const T& value) {
    return ::qHash(value, 0);
}
template <typename T> size_t hashOne(const std::optional<T>& value) {
    return value ? ::qHash(*value, 0) ^ 0x9e3779b9u : size_t(0x51ed270bu);
}

template <typename... Fields> size_t hashAll(size_t seed, const Fields&... fields) {
    QtPrivate::QHashCombine combine;
    ((seed = combine(seed, hashOne(fields))), ...);
    return seed;
}

// A row as a complete write: every field with a value present, every empty optional absent.
template <typename T> Field<std::optional<T>> present(const std::optional<T>& value) {
    return value ? Field<std::optional<T>>(value) : std::nullopt;
}

} // namespace

size_t qHash(const Room& r, size_t seed) {
    return hashAll(seed, r.id, r.name, r.avatarUrl, r.lastSeq, r.myLastReadSeq, r.lastMessagePreview,
                   r.lastActivityAt, r.encryptionMode, r.membershipEnded, r.localAlias, r.pinnedSeq,
                   r.pinnedMessageJson);
}
size_t qHash(const Member& m, size_t seed) {
    return hashAll(seed, m.roomId, m.userId, m.nickname, m.roomNickname, m.localAlias, m.avatarUrl,
                   m.roomAvatarUrl, m.bio, m.role, m.lastReadSeq, m.muted);
}
size_t qHash(const Message& m, size_t seed) {
    return hashAll(seed, m.roomId, m.seq, m.serverId, m.senderId, m.clientMsgId, m.replyToSeq, m.contentJson,
                   m.deleted, m.insertedAt);
}
size_t qHash(const PendingMessage& p, size_t seed) {
    return hashAll(seed, p.clientMsgId, p.roomId, p.contentJson, p.replyToSeq, p.createdAt);
}
size_t qHash(const MyInvite& i, size_t seed) {
    return hashAll(seed, i.id, i.roomId, i.code, i.maxUses, i.useCount, i.expiresAt, i.revoked, i.createdAt,
                   i.quizQuestion, i.quizAnswer, i.quizSecretKey, i.quizPublicKey, i.quizLocked);
}
size_t qHash(const PendingJoin& j, size_t seed) {
    return hashAll(seed, j.requestId, j.roomId, j.kind, j.roomName, j.createdAt, j.status, j.inviteCode);
}
size_t qHash(const KeyPin& k, size_t seed) {
    return hashAll(seed, k.deviceId, k.userId, k.publicKey, k.firstSeenAt, k.mismatchedAt, k.verifiedAt);
}
size_t qHash(const UnverifiedLeave& u, size_t seed) {
    return hashAll(seed, u.roomId, u.deviceId, u.signatureKey, u.observedAt);
}
size_t qHash(const StagedOp& o, size_t seed) {
    return hashAll(seed, o.roomId, o.requestId, o.clientMsgId, o.createdAt);
}

RoomsCompanion Room::toCompanion() const {
    RoomsCompanion c;
    c.id = id;
    c.name = name;
    c.avatarUrl = present(avatarUrl);
    c.lastSeq = lastSeq;
    c.myLastReadSeq = myLastReadSeq;
    c.lastMessagePreview = present(lastMessagePreview);
    c.lastActivityAt = present(lastActivityAt);
    c.encryptionMode = encryptionMode;
    c.membershipEnded = membershipEnded;
    c.localAlias = present(localAlias);
    c.pinnedSeq = present(pinnedSeq);
    c.pinnedMessageJson = present(pinnedMessageJson);
    return c;
}

MembersCompanion Member::toCompanion() const {
    MembersCompanion c;
    c.roomId = roomId;
    c.userId = userId;
    c.nickname = nickname;
    c.roomNickname = present(roomNickname);
    c.localAlias = present(localAlias);
    c.avatarUrl = present(avatarUrl);
    c.roomAvatarUrl = present(roomAvatarUrl);
    c.bio = present(bio);
    c.role = role;
    c.lastReadSeq = lastReadSeq;
    c.muted = muted;
    return c;
}

MessagesCompanion Message::toCompanion() const {
    MessagesCompanion c;
    c.roomId = roomId;
    c.seq = seq;
    c.serverId = serverId;
    c.senderId = senderId;
    c.clientMsgId = clientMsgId;
    c.replyToSeq = present(replyToSeq);
    c.contentJson = present(contentJson);
    c.deleted = deleted;
    c.insertedAt = insertedAt;
    return c;
}

PendingMessagesCompanion PendingMessage::toCompanion() const {
    PendingMessagesCompanion c;
    c.clientMsgId = clientMsgId;
    c.roomId = roomId;
    c.contentJson = contentJson;
    c.replyToSeq = present(replyToSeq);
    c.createdAt = createdAt;
    return c;
}

MyInvitesCompanion MyInvite::toCompanion() const {
    MyInvitesCompanion c;
    c.id = id;
    c.roomId = roomId;
    c.code = code;
    c.maxUses = maxUses;
    c.useCount = useCount;
    c.expiresAt = expiresAt;
    c.revoked = revoked;
    c.createdAt = createdAt;
    c.quizQuestion = present(quizQuestion);
    c.quizAnswer = present(quizAnswer);
    c.quizSecretKey = present(quizSecretKey);
    c.quizPublicKey = present(quizPublicKey);
    c.quizLocked = quizLocked;
    return c;
}

PendingJoinsCompanion PendingJoin::toCompanion() const {
    PendingJoinsCompanion c;
    c.requestId = requestId;
    c.roomId = roomId;
    c.kind = kind;
    c.roomName = present(roomName);
    c.createdAt = createdAt;
    c.status = status;
    c.inviteCode = present(inviteCode);
    return c;
}

KeyPinsCompanion KeyPin::toCompanion() const {
    KeyPinsCompanion c;
    c.deviceId = deviceId;
    c.userId = userId;
    c.publicKey = publicKey;
    c.firstSeenAt = firstSeenAt;
    c.mismatchedAt = present(mismatchedAt);
    c.verifiedAt = present(verifiedAt);
    return c;
}

UnverifiedLeavesCompanion UnverifiedLeave::toCompanion() const {
    UnverifiedLeavesCompanion c;
    c.roomId = roomId;
    c.deviceId = deviceId;
    c.signatureKey = signatureKey;
    c.observedAt = observedAt;
    return c;
}

StagedOpsCompanion StagedOp::toCompanion() const {
    StagedOpsCompanion c;
    c.roomId = roomId;
    c.requestId = present(requestId);
    c.clientMsgId = present(clientMsgId);
    c.createdAt = createdAt;
    return c;
}

} // namespace zeltavo
