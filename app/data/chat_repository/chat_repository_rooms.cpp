/*
 * Turns room and member actions into HTTP calls and writes the outcome to the local database,
 * keeping the MLS group in step when a room is created or a member removed. The coroutines hold a
 * shared pointer to the repository and check _disposed after a suspension before they write. Room
 * photo answers pass through storeRoomProfile and answers about this user's membership through
 * _upsertMyMember. Storing a new room, setting up its group and deleting rows run through
 * _enqueueRoomTask, while updates of single fields go straight to the database. Removing a member
 * also leaves a staged record, so an interrupted removal can be finished later. The two alias
 * setters skip the server.
 */
#include "data/chat_repository/chat_repository.h"

#include "core/api/http_client.h"
#include "core/mls/mls_service.h"
#include "data/db/app_database.h"
#include "data/db/db_time.h"
#include "platform/error.h"

#include <QScopeGuard>

// Room and member management: each change goes to the server first and the server's answer is
// what gets stored.

namespace zeltavo {

namespace {

// The send path compares a stored room's encryptionMode with this same text to decide whether rows
// must be encrypted, so the two must stay equal.
const QString mlsMode = QStringLiteral("mls10");

// Never returns, which is what lets requiredText dereference its optional right after the check.
[[noreturn]] void malformed(const QString& what) {
    throw FormatError(QStringLiteral("room answer: ") + what);
}

// Throws when textOf yields nothing for the key. Emptiness is not tested here, so createRoom
// checks the id for that itself.
QString requiredText(const QJsonObject& object, const char* key) {
    const std::optional<QString> text = json::textOf(object.value(QLatin1String(key)));
    if (!text)
        malformed(QStringLiteral("no text \"") + QLatin1String(key) + QStringLiteral("\""));
    return *text;
}

// An alias of only spaces is no alias.
std::optional<QString> aliasOf(const QString& alias) {
    // "  Ann " is stored as "Ann", and "   " becomes nullopt.
    const QString trimmed = alias.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// The room photo and name of a room answer, as the room:updated event carries them.
QCoro::Task<> storeRoomProfile(std::shared_ptr<ChatRepository> self, QString roomId, QJsonObject room) {
    const QJsonValue name = room.value(QLatin1String("name"));
    // A missing name passes and goes on as a null QString; a JSON null is neither undefined nor a
    // string, so it throws. The check comes before any write, so a bad answer changes nothing in
    // the database.
    if (!name.isUndefined() && !name.isString())
        malformed(QStringLiteral("\"name\" is not a text"));
    if (self->_disposed)
        co_return;
    auto updating = self->_db->updateRoomProfile(
        roomId, json::textOf(room.value(QLatin1String("avatar_url"))), name.toString());
    co_await std::move(updating);
}

// The server answered and said no (a 4xx). A 5xx, a broken connection or a time-out leave it
// open whether the server did the work.
bool definiteRefusal(const std::exception_ptr& failure) {
    // Rethrowing is the way to look inside an exception_ptr, which must not be null here. A 404
    // gives true; a 503, or an HttpError without a response, gives false. hasResponse() is tested
    // before the status is dereferenced.
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError& e) {
        return e.hasResponse() && *e.status() >= 400 && *e.status() < 500;
    } catch (...) {
        return false;
    }
}

} // namespace

// The order matters: signing key, room on the server, room row, group, channel, then the read
// back. Returns nullopt when the repository is disposed on the way, even if the server has already
// created the room.
QCoro::Task<std::optional<Room>> ChatRepository::createRoom(QString name, bool aiFriendly) {
    // The copy in the coroutine frame keeps the repository alive across each suspension, even if
    // the caller drops its own pointer.
    auto self = shared_from_this();
    Activity activity = _activity();
    // An AI-friendly room stays readable by the agents in it, so it is never encrypted.
    bool encrypted = false;
    if (!aiFriendly) {
        // Without MLS the room is still created, just without an encryption mode.
        auto checking = _mls->available();
        encrypted = co_await std::move(checking);
        if (self->_disposed)
            co_return std::nullopt;
    }
    // Done before the room exists, so a failed registration throws without leaving a room on the
    // server.
    if (encrypted && !self->_signingKeyRegistered) {
        auto registering = self->_registerSigningKey();
        co_await std::move(registering);
        if (self->_disposed)
            co_return std::nullopt;
    }

    auto creating = self->_api.createRoom(name, encrypted ? std::optional<QString>(mlsMode) : std::nullopt);
    const QJsonObject room = co_await std::move(creating);
    if (self->_disposed)
        co_return std::nullopt;
    // The id keys the row, the room's task queue and the group, so it is checked before any of
    // them is touched.
    const QString roomId = requiredText(room, "id");
    if (roomId.isEmpty())
        malformed(QStringLiteral("an empty \"id\""));

    // The lambda captures by value because the task may start after this coroutine has suspended.
    auto upserting = self->_enqueueRoomTask(roomId, [self, room] { return self->_upsertRoomFromJson(room); });
    co_await std::move(upserting);
    if (self->_disposed)
        co_return std::nullopt;
    if (encrypted) {
        // Queued only after the room row has been stored, and awaited before the channel is
        // joined.
        auto grouping =
            self->_enqueueRoomTask(roomId, [self, roomId] { return self->_mls->setupCreatedRoom(roomId); });
        co_await std::move(grouping);
        if (self->_disposed)
            co_return std::nullopt;
    }
    auto joining = self->_joinAndCatchUp(roomId);
    co_await std::move(joining);
    if (self->_disposed)
        co_return std::nullopt;

    auto reading = self->_db->watchRoom(roomId)->first();
    const std::optional<Room> stored = co_await std::move(reading);
    co_return stored;
}

// Local data goes last: if the server call throws, the room's rows are still there and leaving can
// be tried again.
QCoro::Task<> ChatRepository::leaveRoom(QString roomId) {
    auto self = shared_from_this();
    Activity activity = _activity();
    // With no stored row the server is still asked; only a row marked membershipEnded skips the
    // call.
    auto reading = _db->watchRoom(roomId)->first();
    const std::optional<Room> stored = co_await std::move(reading);
    if (self->_disposed)
        co_return;
    // A room whose membership has ended is no longer the server's to leave.
    if (!stored || !stored->membershipEnded) {
        auto leaving = self->_api.leaveRoom(roomId);
        co_await std::move(leaving);
        if (self->_disposed)
            co_return;
    }
    auto leavingChannel = self->_leaveRoomChannel(roomId);
    co_await std::move(leavingChannel);
    if (self->_disposed)
        co_return;
    // Key pins stay: they are about devices, not rooms.
    auto deleting =
        self->_enqueueRoomTask(roomId, [self, roomId] { return self->_db->deleteRoomData(roomId); });
    co_await std::move(deleting);
}

QCoro::Task<> ChatRepository::renameRoom(QString roomId, QString name) {
    auto self = shared_from_this();
    Activity activity = _activity();
    auto renaming = _api.renameRoom(roomId, name);
    const QJsonObject room = co_await std::move(renaming);
    if (self->_disposed)
        co_return;
    // The name in the answer is stored, not the argument, so the row matches what the server kept.
    const QString stored = requiredText(room, "name");
    auto updating = self->_db->updateRoomName(roomId, stored);
    co_await std::move(updating);
}

QCoro::Task<> ChatRepository::setRoomPhoto(QString roomId, QString filePath, QString mimeType) {
    auto self = shared_from_this();
    Activity activity = _activity();
    auto uploading = _api.uploadRoomAvatar(roomId, filePath, mimeType);
    const QJsonObject room = co_await std::move(uploading);
    // No disposal check is needed here, as storeRoomProfile makes one before it writes.
    auto storing = storeRoomProfile(self, roomId, room);
    co_await std::move(storing);
}

QCoro::Task<> ChatRepository::removeRoomPhoto(QString roomId) {
    auto self = shared_from_this();
    Activity activity = _activity();
    auto deleting = _api.deleteRoomAvatar(roomId);
    const QJsonObject room = co_await std::move(deleting);
    auto storing = storeRoomProfile(self, roomId, room);
    co_await std::move(storing);
}

QCoro::Task<> ChatRepository::setRoomNickname(QString roomId, std::optional<QString> nickname) {
    auto self = shared_from_this();
    Activity activity = _activity();
    // The nickname in the answer decides what is stored: a null room_nickname clears the old one
    // in _upsertMyMember.
    auto setting = _api.setRoomNickname(roomId, nickname);
    const QJsonObject member = co_await std::move(setting);
    auto upserting = self->_upsertMyMember(roomId, member);
    co_await std::move(upserting);
}

QCoro::Task<> ChatRepository::setMyRoomPhoto(QString roomId, QString filePath, QString mimeType) {
    auto self = shared_from_this();
    Activity activity = _activity();
    auto uploading = _api.uploadMemberAvatar(roomId, filePath, mimeType);
    const QJsonObject member = co_await std::move(uploading);
    auto upserting = self->_upsertMyMember(roomId, member);
    co_await std::move(upserting);
}

QCoro::Task<> ChatRepository::resetMyRoomPhoto(QString roomId) {
    auto self = shared_from_this();
    Activity activity = _activity();
    auto deleting = _api.deleteMemberAvatar(roomId);
    const QJsonObject member = co_await std::move(deleting);
    auto upserting = self->_upsertMyMember(roomId, member);
    co_await std::move(upserting);
}

QCoro::Task<> ChatRepository::setMuted(QString roomId, bool muted) {
    auto self = shared_from_this();
    Activity activity = _activity();
    // The answer's body is not read. The flag passed in is stored once the call has returned
    // without throwing.
    auto setting = _api.setRoomMuted(roomId, muted);
    co_await std::move(setting);
    if (self->_disposed)
        co_return;
    // The room's mute switch is this user's own member row.
    auto storing = self->_db->setMemberMuted(roomId, self->_session.userId(), muted);
    co_await std::move(storing);
}

QCoro::Task<> ChatRepository::setRoomAlias(QString roomId, QString alias) {
    auto self = shared_from_this();
    Activity activity = _activity();
    if (_disposed)
        co_return;
    auto storing = _db->setRoomLocalAlias(roomId, aliasOf(alias));
    co_await std::move(storing);
}

QCoro::Task<> ChatRepository::setMemberAlias(QString userId, QString alias) {
    auto self = shared_from_this();
    Activity activity = _activity();
    if (_disposed)
        co_return;
    // Takes no room id: the alias belongs to the user, not to one membership.
    auto storing = _db->setMemberLocalAlias(userId, aliasOf(alias));
    co_await std::move(storing);
}

QCoro::Task<> ChatRepository::_upsertMyMember(QString roomId, QJsonObject member) {
    auto self = shared_from_this();
    MembersCompanion row;
    row.roomId = roomId;
    // The row is always this user's own, whatever user the answer names, so only answers about the
    // own membership may be passed in.
    row.userId = _session.userId();
    row.nickname = requiredText(member, "nickname");
    row.role = requiredText(member, "role");
    // Unlike the two room_ fields below, avatar and bio are set even when their key is missing, so
    // an answer without them writes none.
    row.avatarUrl = json::textOf(member.value(QLatin1String("avatar_url")));
    row.bio = json::textOf(member.value(QLatin1String("bio")));
    // A missing key keeps the stored value; null clears it. The alias, read marker and mute
    // switch are this device's and stay as they are.
    if (member.contains(QLatin1String("room_nickname")))
        row.roomNickname = json::textOf(member.value(QLatin1String("room_nickname")));
    if (member.contains(QLatin1String("room_avatar_url")))
        row.roomAvatarUrl = json::textOf(member.value(QLatin1String("room_avatar_url")));
    if (_disposed)
        co_return;
    auto upserting = _db->upsertMember(std::move(row));
    co_await std::move(upserting);
}

// Picks the group's devices that belong to the user, by key pin first and by the server's device
// list for unpinned ones. Say the group holds A, B and C, with A pinned to this user, B to another
// and C unpinned: A is taken, B skipped, and C taken only if the server lists it.
QCoro::Task<QStringList> ChatRepository::_devicesOfUser(QString roomId, QString userId) {
    auto self = shared_from_this();
    QStringList devices;
    auto checking = _mls->isEncrypted(roomId);
    const bool holdsGroup = co_await std::move(checking);
    // An empty list also stands for a room without a group, and removeMember then stages nothing.
    if (!holdsGroup || self->_disposed)
        co_return devices;
    auto listing = self->_mls->listMembers(roomId);
    const QList<MemberInfo> members = co_await std::move(listing);
    // Stays unset until the first unpinned device, so the list is fetched at most once, and an
    // empty list is not fetched again.
    std::optional<QSet<QString>> directory;
    for (const MemberInfo& member : members) {
        auto reading = self->_db->getKeyPin(member.identity);
        const std::optional<KeyPin> pin = co_await std::move(reading);
        if (pin) {
            // A pin settles the matter either way; the server's list is not asked about a pinned
            // device.
            if (pin->userId == userId)
                devices.append(member.identity);
            continue;
        }
        if (!directory) {
            auto fetching = self->_api.deviceKeys(userId);
            const QList<QJsonObject> keys = co_await std::move(fetching);
            directory.emplace();
            for (const QJsonObject& key : keys)
                if (const std::optional<QString> id = json::textOf(key.value(QLatin1String("device_id"))))
                    directory->insert(*id);
        }
        if (directory->contains(member.identity))
            devices.append(member.identity);
    }
    co_return devices;
}

QCoro::Task<> ChatRepository::removeMember(QString roomId, QString userId) {
    auto self = shared_from_this();
    Activity activity = _activity();

    // Chosen before anything changes: if the lookup throws, neither the server nor the staged
    // record has been touched.
    auto choosing = _devicesOfUser(roomId, userId);
    const QStringList devices = co_await std::move(choosing);
    if (self->_disposed)
        co_return;

    // Recorded before the server is asked: a removal the server took is finished by the next
    // start even when this process dies before the commits.
    const QString record = _removalRecordOf(userId);
    // Turns true only after the record is written and the room is marked as running, so the guard
    // never clears a mark that another removal set.
    bool recorded = false;
    // Runs on each way out, exceptions and early returns included. Without it a failed removal
    // would block later ones in this room for as long as the repository lives.
    const auto release = qScopeGuard([self, roomId, &recorded] {
        if (recorded)
            self->_removalsRunning.remove(roomId);
    });
    if (!devices.isEmpty()) {
        auto settling = self->_settleStagedBeforeCommit(roomId);
        const bool clear = co_await std::move(settling);
        if (self->_disposed)
            co_return;
        // Thrown before the server is asked, so the member is still in the room and the caller can
        // try again later.
        if (!clear || self->_removalsRunning.contains(roomId))
            throw Error(QStringLiteral("an earlier change of the room's group is still unsettled"));
        // removeStagedOpIf is later called with this same room, request id and empty client
        // message id, so the values here and there must change together.
        StagedOpsCompanion staged;
        staged.roomId = roomId;
        staged.requestId = std::optional<QString>(record);
        staged.clientMsgId = std::optional<QString>();
        staged.createdAt = db_time::now();
        auto recording = self->_db->putStagedOp(std::move(staged));
        co_await std::move(recording);
        self->_removalsRunning.insert(roomId);
        recorded = true;
    }
    if (self->_disposed)
        co_return;

    // A handler may not contain co_await, so the exception is kept and dealt with after the catch
    // block.
    std::exception_ptr refused;
    try {
        auto removing = self->_api.removeMember(roomId, userId);
        co_await std::move(removing);
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        // Only a definite refusal means the server did not take it; without an answer it may
        // have, and the next start (after the room sync) finishes or drops the record.
        if (recorded && definiteRefusal(refused)) {
            // A 403 drops the record, while a 503 or a time-out keeps it.
            auto forgetting = self->_db->removeStagedOpIf(roomId, record, std::nullopt);
            co_await std::move(forgetting);
        }
        // Rethrown in either case, so the member's local row stays and the group is left alone.
        std::rethrow_exception(refused);
    }
    if (self->_disposed)
        co_return;
    // Reached only once the server has confirmed the removal.
    auto deleting = self->_enqueueRoomTask(
        roomId, [self, roomId, userId] { return self->_db->removeMember(roomId, userId); });
    co_await std::move(deleting);

    auto relaying = self->_relayRemovals(roomId, devices);
    // Counts the devices that could not be removed from the group: with three devices and one
    // failure it is 1, the record stays and the call ends in the error below.
    const int unrelayed = co_await std::move(relaying);
    if (self->_disposed)
        co_return;
    if (unrelayed == 0 && !devices.isEmpty()) {
        auto finishing = self->_db->removeStagedOpIf(roomId, record, std::nullopt);
        co_await std::move(finishing);
    }
    // Removed on the server, but a device the group still holds could read what follows; the
    // record stays, so the next start removes it.
    if (unrelayed > 0)
        throw Error(
            QStringLiteral("member removed, but %1 of their devices are still in the group").arg(unrelayed));
}

} // namespace zeltavo
