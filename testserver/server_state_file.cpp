/*
 * Writes the lasting part of a State as one JSON document and builds a new State from such a
 * document. Each saved record type has a writer and a reader that must agree on the keys, and two
 * templates apply them to whole maps. Loading reads the records first, then derives the token and
 * code lookups from them and gives devices and invites new creation numbers. Join requests, link
 * codes and nonces, storage copies, upload slots, rotations, connections and the settings are not
 * written, so a loaded State has them empty or at their defaults.
 */
#include "server_state_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace zeltavo::testserver {

namespace {

// Loading accepts exactly this number. Raise it when a key changes its meaning, so that an older
// document is refused instead of misread.
constexpr int formatVersion = 1;

// An invalid time becomes null. Reading null gives an empty text, which parses to an invalid time
// again, so "not set" survives the round trip.
QJsonValue timeJson(const QDateTime& time) {
    return time.isValid() ? QJsonValue(time.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
}
QDateTime timeOf(const QJsonValue& value) {
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}
// JSON strings hold text, not raw bytes, hence base64: 3 bytes take 4 characters.
QJsonValue bytesJson(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}
QByteArray bytesOf(const QJsonValue& value) {
    return QByteArray::fromBase64(value.toString().toLatin1());
}
// None is written as null and an empty text as "", so the two stay distinct after loading.
QJsonValue optionalText(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue();
}
std::optional<QString> optionalTextOf(const QJsonValue& value) {
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}
QJsonValue optionalInteger(const std::optional<qint64>& n) {
    return n ? QJsonValue(*n) : QJsonValue();
}
// Goes by the kind of the value and not by its number, so a stored 0 comes back as 0 and not as
// none.
std::optional<qint64> optionalIntegerOf(const QJsonValue& value) {
    return value.isDouble() ? std::optional<qint64>(value.toInteger()) : std::nullopt;
}
// Undefined values (absent members) are kept apart from null.
QJsonValue wrapped(const QJsonValue& value) {
    // JSON text has no way to write undefined, so the value goes into a box: undefined gives {},
    // null gives {"v":null} and 5 gives {"v":5}.
    return value.isUndefined() ? QJsonValue(QJsonObject{}) : QJsonValue(QJsonObject{{"v", value}});
}
QJsonValue unwrapped(const QJsonValue& value) {
    // Anything that is not an object turns into an empty box here and so reads as undefined, as
    // does a missing member.
    const QJsonObject box = value.toObject();
    return box.contains(QLatin1String("v")) ? box.value(QLatin1String("v"))
                                            : QJsonValue(QJsonValue::Undefined);
}
QJsonArray textsJson(const QStringList& texts) {
    return QJsonArray::fromStringList(texts);
}
QStringList textsOf(const QJsonValue& value) {
    QStringList texts;
    // A value that is not an array gives an empty list, and an item that is not a string gives an
    // empty text.
    for (const QJsonValue& item : value.toArray())
        texts << item.toString();
    return texts;
}

template <typename T, typename F> QJsonObject mapJson(const std::map<QString, T>& map, F write) {
    QJsonObject out;
    // The map's key becomes the member name, so a record need not repeat it; a media path, for
    // one, is kept nowhere else.
    for (const auto& [key, value] : map)
        out.insert(key, write(value));
    return out;
}
template <typename T, typename F> void readMap(const QJsonValue& value, std::map<QString, T>& map, F read) {
    const QJsonObject in = value.toObject();
    // The map's key is the member name and not the id inside the record, so the two have to agree
    // in the document. A missing section reads as an empty object and leaves the map empty.
    for (auto it = in.begin(); it != in.end(); ++it)
        map.emplace(it.key(), read(it.value().toObject()));
}

// Listings keep creation order: records get new numbers in the order of their saved ones.
template <typename T> void renumber(std::map<QString, T>& map) {
    // Pointers into a std::map stay valid while only the records' fields change, so the records
    // can be put in order without moving them.
    std::vector<T*> records;
    for (auto& entry : map)
        records.push_back(&entry.second);
    std::sort(records.begin(), records.end(),
              [](const T* a, const T* b) { return a->creationOrder < b->creationOrder; });
    // The counter starts again with each process, so a saved number of 900 would list after a
    // record made later with number 40. Saved numbers 900, 870 and 950 become n+2, n+1 and n+3,
    // and later records get higher ones.
    for (T* record : records)
        record->creationOrder = nextCreationOrder();
}

QJsonObject userJson(const User& u) {
    QJsonObject out{{"id", u.id},
                    {"nickname", u.nickname},
                    {"bio", u.bio},
                    {"avatar_url", u.avatarUrl},
                    {"last_recovery_code", u.lastRecoveryCode}};
    // The member is left out when there is no address; the reader takes its absence as none.
    if (u.recoveryEmail)
        out.insert("recovery_email",
                   QJsonObject{{"address", u.recoveryEmail->address},
                               {"verified", u.recoveryEmail->verified},
                               {"code", u.recoveryEmail->code},
                               {"misses", u.recoveryEmail->misses},
                               {"code_expires_at", timeJson(u.recoveryEmail->codeExpiresAt)}});
    return out;
}
User userOf(const QJsonObject& o) {
    User u;
    u.id = o.value("id").toString();
    u.nickname = o.value("nickname").toString();
    u.bio = o.value("bio");
    u.avatarUrl = o.value("avatar_url");
    u.lastRecoveryCode = o.value("last_recovery_code").toString();
    if (o.value("recovery_email").isObject()) {
        const QJsonObject e = o.value("recovery_email").toObject();
        // The values are matched by position, so their order here must follow the fields of
        // RecoveryEmail. Swapping two fields of the same type there would still compile and mix
        // them up.
        u.recoveryEmail = RecoveryEmail{e.value("address").toString(), e.value("verified").toBool(),
                                        e.value("code").toString(), e.value("misses").toInt(),
                                        timeOf(e.value("code_expires_at"))};
    }
    return u;
}

// Both tokens are written, as the token lookup is rebuilt from them on loading; without them no
// device could be found by its token after a restart.
QJsonObject deviceJson(const Device& d) {
    return {{"id", d.id},
            {"user_id", d.userId},
            {"token", d.token},
            {"platform", d.platform},
            {"signing_key", optionalText(d.signingKey)},
            {"retiring_token", d.retiringToken},
            {"preview_mode", d.previewMode},
            {"inserted_at", timeJson(d.insertedAt)},
            {"last_seen_at", timeJson(d.lastSeenAt)},
            {"order", d.creationOrder}};
}
Device deviceOf(const QJsonObject& o) {
    // Constructing the record draws a creation number, which the saved one replaces below. The gap
    // this leaves does no harm, as the numbers serve for order alone.
    Device d;
    d.id = o.value("id").toString();
    d.userId = o.value("user_id").toString();
    d.token = o.value("token").toString();
    d.platform = o.value("platform").toString();
    d.signingKey = optionalTextOf(o.value("signing_key"));
    d.retiringToken = o.value("retiring_token").toString();
    // A key the document lacks reads as empty and overwrites the struct's default, here "content".
    // The readers apply no defaults of their own, so a newly added key needs a fallback or a new
    // format version.
    d.previewMode = o.value("preview_mode").toString();
    d.insertedAt = timeOf(o.value("inserted_at"));
    d.lastSeenAt = timeOf(o.value("last_seen_at"));
    // Holds just until loading ends: the saved number decides this device's place in the
    // renumbering and is then replaced.
    d.creationOrder = o.value("order").toInteger();
    return d;
}

QJsonObject roomJson(const Room& r) {
    // Members and messages are written as arrays, since their order carries meaning: joining order
    // for the one, sequence numbers for the other.
    QJsonArray members;
    for (const Member& m : r.members)
        members.append(QJsonObject{{"user_id", m.userId},
                                   {"role", m.role},
                                   {"room_nickname", m.roomNickname},
                                   {"room_avatar_url", m.roomAvatarUrl},
                                   {"last_read_seq", m.lastReadSeq},
                                   {"muted", m.muted}});
    // The content is boxed so that the null of a deleted message stays apart from an undefined
    // content.
    QJsonArray messages;
    for (const Message& m : r.messages)
        messages.append(QJsonObject{{"seq", m.seq},
                                    {"id", m.id},
                                    {"sender_id", m.senderId},
                                    {"client_msg_id", m.clientMsgId},
                                    {"reply_to_seq", optionalInteger(m.replyToSeq)},
                                    {"content", wrapped(m.content)},
                                    {"deleted", m.deleted},
                                    {"commit", m.commit},
                                    {"inserted_at", timeJson(m.insertedAt)}});
    // Saved as a table of its own and not rebuilt from the messages, so its keys and numbers come
    // back as they were.
    QJsonObject byClientId;
    for (auto it = r.seqByClientMsgId.cbegin(); it != r.seqByClientMsgId.cend(); ++it)
        byClientId.insert(it.key(), it.value());
    // The ended_for array comes from a hash set, so the order of its items means nothing.
    return {{"id", r.id},
            {"name", r.name},
            {"avatar_url", r.avatarUrl},
            {"encryption_mode", r.encryptionMode},
            {"inserted_at", timeJson(r.insertedAt)},
            {"pinned_seq", optionalInteger(r.pinnedSeq)},
            {"last_handshake_seq", r.lastHandshakeSeq},
            {"members", members},
            {"messages", messages},
            {"seq_by_client_msg_id", byClientId},
            {"ended_for", textsJson(QStringList(r.endedFor.begin(), r.endedFor.end()))}};
}
Room roomOf(const QJsonObject& o) {
    Room r;
    r.id = o.value("id").toString();
    r.name = o.value("name").toString();
    r.avatarUrl = o.value("avatar_url");
    r.encryptionMode = o.value("encryption_mode").toString();
    r.insertedAt = timeOf(o.value("inserted_at"));
    r.pinnedSeq = optionalIntegerOf(o.value("pinned_seq"));
    r.lastHandshakeSeq = o.value("last_handshake_seq").toInteger();
    for (const QJsonValue& item : o.value("members").toArray()) {
        const QJsonObject m = item.toObject();
        // Matched by position as well: the order must follow the fields of Member.
        r.members.append(Member{m.value("user_id").toString(), m.value("role").toString(),
                                m.value("room_nickname"), m.value("room_avatar_url"),
                                m.value("last_read_seq").toInteger(), m.value("muted").toBool()});
    }
    // Messages are appended in document order and their seq is not compared with their place.
    // Room::message() finds seq 3 at index 2, so the array has to run from 1 upwards without gaps.
    for (const QJsonValue& item : o.value("messages").toArray()) {
        const QJsonObject m = item.toObject();
        Message message;
        message.seq = m.value("seq").toInteger();
        message.id = m.value("id").toString();
        message.senderId = m.value("sender_id").toString();
        message.clientMsgId = m.value("client_msg_id").toString();
        message.replyToSeq = optionalIntegerOf(m.value("reply_to_seq"));
        message.content = unwrapped(m.value("content"));
        message.deleted = m.value("deleted").toBool();
        message.commit = m.value("commit").toBool();
        message.insertedAt = timeOf(m.value("inserted_at"));
        r.messages.push_back(std::move(message));
    }
    const QJsonObject byClientId = o.value("seq_by_client_msg_id").toObject();
    // Read on its own, with no check that a number refers to a message the room holds.
    for (auto it = byClientId.begin(); it != byClientId.end(); ++it)
        r.seqByClientMsgId.insert(it.key(), it.value().toInteger());
    for (const QString& user : textsOf(o.value("ended_for")))
        r.endedFor.insert(user);
    return r;
}

// The use count, the misses and the lock are saved with the invite, so a restart neither frees
// used places nor resets failed tries.
QJsonObject inviteJson(const Invite& i) {
    return {{"id", i.id},
            {"code", i.code},
            {"room_id", i.roomId},
            {"max_uses", i.maxUses},
            {"use_count", i.useCount},
            {"expires_at", timeJson(i.expiresAt)},
            {"revoked", i.revoked},
            {"created_by_user", i.createdByUser},
            {"created_by_device", i.createdByDevice},
            {"has_quiz", i.hasQuiz},
            {"misses", i.misses},
            {"quiz_locked", i.quizLocked},
            {"inserted_at", timeJson(i.insertedAt)},
            {"order", i.creationOrder}};
}
Invite inviteOf(const QJsonObject& o) {
    Invite i;
    i.id = o.value("id").toString();
    i.code = o.value("code").toString();
    i.roomId = o.value("room_id").toString();
    // Without the key this gives 0 and not the struct's default of 1.
    i.maxUses = o.value("max_uses").toInt();
    i.useCount = o.value("use_count").toInt();
    i.expiresAt = timeOf(o.value("expires_at"));
    i.revoked = o.value("revoked").toBool();
    i.createdByUser = o.value("created_by_user").toString();
    i.createdByDevice = o.value("created_by_device").toString();
    i.hasQuiz = o.value("has_quiz").toBool();
    i.misses = o.value("misses").toInt();
    i.quizLocked = o.value("quiz_locked").toBool();
    i.insertedAt = timeOf(o.value("inserted_at"));
    // Kept as saved until the renumbering at the end of loading, which sorts by it.
    i.creationOrder = o.value("order").toInteger();
    return i;
}

// The path is not part of the record, because it is the key in the map. A profile photo is told
// from room media by its empty room_id, so that empty text has to survive.
QJsonObject mediaJson(const Media& m) {
    return {{"room_id", m.roomId},
            {"owner_user_id", m.ownerUserId},
            {"mime_type", QString::fromLatin1(m.mimeType)},
            {"bytes", bytesJson(m.bytes)}};
}
Media mediaOf(const QJsonObject& o) {
    // Positional again: the two ids are both QString, so swapping them would compile and turn room
    // media into a profile photo.
    return Media{o.value("room_id").toString(), o.value("owner_user_id").toString(),
                 o.value("mime_type").toString().toLatin1(), bytesOf(o.value("bytes"))};
}

// The three boxed values may be of any JSON kind, and boxing keeps an undefined one from coming
// back as null. The fingerprint is stored as it is and not computed again on loading.
QJsonObject approvalJson(const Approval& a) {
    return {{"id", a.id},
            {"room_id", a.roomId},
            {"requester_user_id", a.requesterUserId},
            {"action", wrapped(a.action)},
            {"max_uses", wrapped(a.maxUses)},
            {"target_ref", wrapped(a.targetRef)},
            {"fingerprint", a.fingerprint},
            {"challenge", a.challenge},
            {"status", a.status},
            {"signer_user_id", a.signerUserId},
            {"signer_device_id", a.signerDeviceId},
            {"signature", a.signature},
            {"used", a.used},
            {"expires_at", timeJson(a.expiresAt)},
            {"inserted_at", timeJson(a.insertedAt)}};
}
Approval approvalOf(const QJsonObject& o) {
    Approval a;
    a.id = o.value("id").toString();
    a.roomId = o.value("room_id").toString();
    a.requesterUserId = o.value("requester_user_id").toString();
    // The reader must unbox exactly the members the writer boxed; read directly, the action would
    // come back as {"v": ...}.
    a.action = unwrapped(o.value("action"));
    a.maxUses = unwrapped(o.value("max_uses"));
    a.targetRef = unwrapped(o.value("target_ref"));
    a.fingerprint = o.value("fingerprint").toString();
    a.challenge = o.value("challenge").toString();
    // Taken as text without a check against the known states, like the other status fields read
    // here.
    a.status = o.value("status").toString();
    a.signerUserId = o.value("signer_user_id").toString();
    a.signerDeviceId = o.value("signer_device_id").toString();
    a.signature = o.value("signature").toString();
    a.used = o.value("used").toInt();
    a.expiresAt = timeOf(o.value("expires_at"));
    a.insertedAt = timeOf(o.value("inserted_at"));
    return a;
}

// The users who looked the code up are saved too, so one who did so before a restart can still
// accept afterwards.
QJsonObject bindingJson(const OwnerBinding& b) {
    return {{"id", b.id},
            {"code", b.code},
            {"agent_id", b.agentId},
            {"agent_nickname", wrapped(b.agentNickname)},
            {"generation", b.generation},
            {"challenge", b.challenge},
            {"status", b.status},
            {"owner_user_id", b.ownerUserId},
            {"signature", b.signature},
            {"resolved_by", textsJson(QStringList(b.resolvedBy.begin(), b.resolvedBy.end()))},
            {"code_expires_at", timeJson(b.codeExpiresAt)},
            {"inserted_at", timeJson(b.insertedAt)}};
}
OwnerBinding bindingOf(const QJsonObject& o) {
    OwnerBinding b;
    b.id = o.value("id").toString();
    b.code = o.value("code").toString();
    b.agentId = o.value("agent_id").toString();
    b.agentNickname = unwrapped(o.value("agent_nickname"));
    b.generation = o.value("generation").toInt();
    b.challenge = o.value("challenge").toString();
    b.status = o.value("status").toString();
    b.ownerUserId = o.value("owner_user_id").toString();
    b.signature = o.value("signature").toString();
    // The set takes a repeated user once, and the order of the array does not matter.
    for (const QString& user : textsOf(o.value("resolved_by")))
        b.resolvedBy.insert(user);
    b.codeExpiresAt = timeOf(o.value("code_expires_at"));
    b.insertedAt = timeOf(o.value("inserted_at"));
    return b;
}

} // namespace

QByteArray saveState(const State& state) {
    // Built apart from the main document because these records have no named writer; the matching
    // reader is the cold backup loop in loadState(), and the two must change together.
    QJsonObject coldBackups = mapJson(state.coldBackups, [](const ColdBackup& c) {
        return QJsonObject{
            {"bytes", bytesJson(c.bytes)}, {"revision", c.revision}, {"updated_at", timeJson(c.updatedAt)}};
    });
    // Kept apart from the backups: after a delete the user has no entry among them, and the last
    // revision would be lost if it were saved just there.
    QJsonObject revisions;
    for (auto it = state.coldBackupRevisions.cbegin(); it != state.coldBackupRevisions.cend(); ++it)
        revisions.insert(it.key(), it.value());
    // The values are plain bytes, so each user maps straight to a base64 string and not to an
    // object.
    QJsonObject linkBackups;
    for (const auto& [user, bytes] : state.linkBackups)
        linkBackups.insert(user, bytesJson(bytes));
    const QJsonObject document{
        {"version", formatVersion},
        {"users", mapJson(state.users, userJson)},
        {"devices", mapJson(state.devices, deviceJson)},
        {"rooms", mapJson(state.rooms, roomJson)},
        {"invites", mapJson(state.invites, inviteJson)},
        {"media", mapJson(state.media, mediaJson)},
        {"link_backups", linkBackups},
        {"cold_backups", coldBackups},
        {"cold_backup_revisions", revisions},
        {"approvals", mapJson(state.approvals, approvalJson)},
        {"bindings", mapJson(state.bindings, bindingJson)},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

// Fills a new State and returns it whole, so a refused document leaves the caller's state
// untouched. Broken JSON, a top level that is not an object and a wrong version are refused; below
// that, a missing or mistyped value reads as empty, zero or false.
std::optional<State> loadState(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument parsed = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !parsed.isObject())
        return std::nullopt;
    const QJsonObject document = parsed.object();
    // A missing version reads as 0 and is refused too.
    if (document.value("version").toInt() != formatVersion)
        return std::nullopt;
    // Starts with the default settings and no connections, so a caller that puts it in place of a
    // running State has to carry those over itself.
    State state;
    readMap(document.value("users"), state.users, userOf);
    readMap(document.value("devices"), state.devices, deviceOf);
    readMap(document.value("rooms"), state.rooms, roomOf);
    readMap(document.value("invites"), state.invites, inviteOf);
    readMap(document.value("media"), state.media, mediaOf);
    readMap(document.value("approvals"), state.approvals, approvalOf);
    readMap(document.value("bindings"), state.bindings, bindingOf);
    const QJsonObject linkBackups = document.value("link_backups").toObject();
    for (auto it = linkBackups.begin(); it != linkBackups.end(); ++it)
        state.linkBackups.emplace(it.key(), bytesOf(it.value()));
    const QJsonObject coldBackups = document.value("cold_backups").toObject();
    for (auto it = coldBackups.begin(); it != coldBackups.end(); ++it) {
        const QJsonObject c = it.value().toObject();
        state.coldBackups.emplace(it.key(),
                                  ColdBackup{bytesOf(c.value("bytes")), c.value("revision").toInteger(),
                                             timeOf(c.value("updated_at"))});
    }
    // May name users without a backup, namely those who deleted theirs.
    const QJsonObject revisions = document.value("cold_backup_revisions").toObject();
    for (auto it = revisions.begin(); it != revisions.end(); ++it)
        state.coldBackupRevisions.insert(it.key(), it.value().toInteger());

    // The lookups are derived from the records.
    for (const auto& [id, device] : state.devices) {
        // During a token rotation both tokens lead to the same device: with token B and retiring
        // token A, the lookup gets A and B, both with this id.
        state.deviceByToken.insert(device.token, id);
        // Most of the time no rotation is open; without this check an empty token would then find
        // a device.
        if (!device.retiringToken.isEmpty())
            state.deviceByToken.insert(device.retiringToken, id);
    }
    // These loops need the records in place, so they run after the maps are read. The lookups hold
    // ids and not pointers, so they stay valid when the State is moved to the caller.
    for (const auto& [id, invite] : state.invites)
        state.inviteByCode.insert(invite.code, id);
    for (const auto& [id, binding] : state.bindings)
        state.bindingByCode.insert(binding.code, id);
    // Comes after all devices are read, since the order is decided among the whole set. Devices
    // and invites are the saved records that carry a creation number.
    renumber(state.devices);
    renumber(state.invites);
    return state;
}

} // namespace zeltavo::testserver
