/*
 * Turns database rows into named values for the UI. Each row type has one table that pairs a role
 * name with a function reading that value from a row, and toVariant walks the room table to build
 * a map for a single room. The tables hold no rows, and optional columns go through one helper, so
 * an absent value looks the same in all of them.
 */
#include "data/streams/row_models.h"

#include <QVariantMap>

namespace zeltavo {

namespace {

// Keeps "no value" apart from a zero or empty one: nullopt gives an invalid QVariant, while an
// optional holding 0 gives a valid QVariant with 0. Passing a plain default instead would lose
// that difference.
template <typename T> QVariant opt(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace

// The table is built on the first call and the same vector is returned by reference afterwards, so
// callers may keep the reference. The name and localAlias are exposed separately; no choice
// between them is made here, and localAlias is invalid when the room has none. A role added here
// also appears in the map from toVariant.
const std::vector<RowRole<Room>>& roomRoles() {
    static const std::vector<RowRole<Room>> roles{
        {"roomId", [](const Room& r) { return QVariant(r.id); }},
        {"name", [](const Room& r) { return QVariant(r.name); }},
        {"avatarUrl", [](const Room& r) { return opt(r.avatarUrl); }},
        {"lastSeq", [](const Room& r) { return QVariant(r.lastSeq); }},
        {"myLastReadSeq", [](const Room& r) { return QVariant(r.myLastReadSeq); }},
        {"lastMessagePreview", [](const Room& r) { return opt(r.lastMessagePreview); }},
        {"lastActivityAt", [](const Room& r) { return opt(r.lastActivityAt); }},
        {"encryptionMode", [](const Room& r) { return QVariant(r.encryptionMode); }},
        {"membershipEnded", [](const Room& r) { return QVariant(r.membershipEnded); }},
        {"localAlias", [](const Room& r) { return opt(r.localAlias); }},
        {"pinnedSeq", [](const Room& r) { return opt(r.pinnedSeq); }},
        {"pinnedMessageJson", [](const Room& r) { return opt(r.pinnedMessageJson); }},
    };
    return roles;
}

// The contentJson can be absent, so a reader must handle an invalid value there; deleted is a
// separate role and always has a value.
const std::vector<RowRole<Message>>& messageRoles() {
    static const std::vector<RowRole<Message>> roles{
        {"roomId", [](const Message& m) { return QVariant(m.roomId); }},
        {"seq", [](const Message& m) { return QVariant(m.seq); }},
        {"serverId", [](const Message& m) { return QVariant(m.serverId); }},
        {"senderId", [](const Message& m) { return QVariant(m.senderId); }},
        {"clientMsgId", [](const Message& m) { return QVariant(m.clientMsgId); }},
        {"replyToSeq", [](const Message& m) { return opt(m.replyToSeq); }},
        {"contentJson", [](const Message& m) { return opt(m.contentJson); }},
        {"deleted", [](const Message& m) { return QVariant(m.deleted); }},
        {"insertedAt", [](const Message& m) { return QVariant(m.insertedAt); }},
    };
    return roles;
}

// There is no seq role for these rows. The roles roomId, clientMsgId, contentJson and replyToSeq
// have the same names as in messageRoles, but contentJson always has a value here.
const std::vector<RowRole<PendingMessage>>& pendingRoles() {
    static const std::vector<RowRole<PendingMessage>> roles{
        {"clientMsgId", [](const PendingMessage& p) { return QVariant(p.clientMsgId); }},
        {"roomId", [](const PendingMessage& p) { return QVariant(p.roomId); }},
        {"contentJson", [](const PendingMessage& p) { return QVariant(p.contentJson); }},
        {"replyToSeq", [](const PendingMessage& p) { return opt(p.replyToSeq); }},
        {"createdAt", [](const PendingMessage& p) { return QVariant(p.createdAt); }},
    };
    return roles;
}

// The nickname always has a value, while roomNickname and localAlias may be invalid; which one to
// show is left to the reader, as with avatarUrl and roomAvatarUrl.
const std::vector<RowRole<Member>>& memberRoles() {
    static const std::vector<RowRole<Member>> roles{
        {"roomId", [](const Member& m) { return QVariant(m.roomId); }},
        {"userId", [](const Member& m) { return QVariant(m.userId); }},
        {"nickname", [](const Member& m) { return QVariant(m.nickname); }},
        {"roomNickname", [](const Member& m) { return opt(m.roomNickname); }},
        {"localAlias", [](const Member& m) { return opt(m.localAlias); }},
        {"avatarUrl", [](const Member& m) { return opt(m.avatarUrl); }},
        {"roomAvatarUrl", [](const Member& m) { return opt(m.roomAvatarUrl); }},
        {"bio", [](const Member& m) { return opt(m.bio); }},
        {"role", [](const Member& m) { return QVariant(m.role); }},
        {"lastReadSeq", [](const Member& m) { return QVariant(m.lastReadSeq); }},
        {"muted", [](const Member& m) { return QVariant(m.muted); }},
    };
    return roles;
}

// The quiz answer and secret key are not roles: screens have no use for them.
const std::vector<RowRole<MyInvite>>& myInviteRoles() {
    // A field of MyInvite can be read through this table only if it is listed, so a new field
    // stays hidden until it gets an entry.
    static const std::vector<RowRole<MyInvite>> roles{
        {"inviteId", [](const MyInvite& i) { return QVariant(i.id); }},
        {"roomId", [](const MyInvite& i) { return QVariant(i.roomId); }},
        {"code", [](const MyInvite& i) { return QVariant(i.code); }},
        {"maxUses", [](const MyInvite& i) { return QVariant(i.maxUses); }},
        {"useCount", [](const MyInvite& i) { return QVariant(i.useCount); }},
        {"expiresAt", [](const MyInvite& i) { return QVariant(i.expiresAt); }},
        {"revoked", [](const MyInvite& i) { return QVariant(i.revoked); }},
        {"createdAt", [](const MyInvite& i) { return QVariant(i.createdAt); }},
        {"quizQuestion", [](const MyInvite& i) { return opt(i.quizQuestion); }},
        {"quizPublicKey", [](const MyInvite& i) { return opt(i.quizPublicKey); }},
        {"quizLocked", [](const MyInvite& i) { return QVariant(i.quizLocked); }},
    };
    return roles;
}

// Only roomName and inviteCode may be invalid; kind and status are passed on as stored, without
// being turned into display text.
const std::vector<RowRole<PendingJoin>>& pendingJoinRoles() {
    static const std::vector<RowRole<PendingJoin>> roles{
        {"requestId", [](const PendingJoin& j) { return QVariant(j.requestId); }},
        {"roomId", [](const PendingJoin& j) { return QVariant(j.roomId); }},
        {"kind", [](const PendingJoin& j) { return QVariant(j.kind); }},
        {"roomName", [](const PendingJoin& j) { return opt(j.roomName); }},
        {"createdAt", [](const PendingJoin& j) { return QVariant(j.createdAt); }},
        {"status", [](const PendingJoin& j) { return QVariant(j.status); }},
        {"inviteCode", [](const PendingJoin& j) { return opt(j.inviteCode); }},
    };
    return roles;
}

const std::vector<RowRole<UnverifiedLeave>>& unverifiedLeaveRoles() {
    static const std::vector<RowRole<UnverifiedLeave>> roles{
        {"roomId", [](const UnverifiedLeave& l) { return QVariant(l.roomId); }},
        {"deviceId", [](const UnverifiedLeave& l) { return QVariant(l.deviceId); }},
        {"signatureKey", [](const UnverifiedLeave& l) { return QVariant(l.signatureKey); }},
        {"observedAt", [](const UnverifiedLeave& l) { return QVariant(l.observedAt); }},
    };
    return roles;
}

// No room gives an invalid QVariant rather than an empty map, so the caller can tell the two
// apart.
QVariant toVariant(const std::optional<Room>& room) {
    if (!room)
        return {};
    QVariantMap map;
    // Absent optional fields are inserted too, with an invalid value, so the map always has all 12
    // keys; test the value, not whether the key exists. Two roles with one name would leave only
    // the later one.
    for (const RowRole<Room>& role : roomRoles())
        map.insert(QString::fromLatin1(role.name), role.read(*room));
    return map;
}

} // namespace zeltavo
