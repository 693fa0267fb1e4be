#include "data/chat_repository/chat_repository.h"

#include "core/mls/mls_service.h"
#include "data/db/app_database.h"
#include "data/db/db_time.h"
#include "platform/error.h"

#include <QDateTime>
#include <QJsonArray>

// Room sync: the room list from the server brought into the local database.

namespace zeltavo {

namespace {

const QString mlsMode = QStringLiteral("mls10");

[[noreturn]] void malformed(const QString& what) {
    throw FormatError(QStringLiteral("room listing: ") + what);
}

QString requiredText(const QJsonObject& object, const char* key, const QString& what) {
    const std::optional<QString> text = json::textOf(object.value(QLatin1String(key)));
    if (!text)
        malformed(what + QStringLiteral(" without \"") + QLatin1String(key) + QStringLiteral("\""));
    return *text;
}

// Seconds since the epoch of an ISO-8601 text; none when absent or unparsable.
std::optional<qint64> timeOf(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return db_time::fromDateTime(time);
}

std::optional<QString> roomIdOf(const QJsonObject& room) {
    std::optional<QString> id = json::textOf(room.value(QLatin1String("id")));
    if (id && id->isEmpty())
        return std::nullopt;
    return id;
}

struct ParsedMember {
    MembersCompanion row;
    qint64 lastReadSeq = 0;
};

// Every member is read before anything is written, so a malformed roster writes nothing.
QList<ParsedMember> membersOf(const QString& roomId, const QJsonObject& room) {
    const QJsonValue list = room.value(QLatin1String("members"));
    if (!list.isArray())
        malformed(QStringLiteral("a room without \"members\""));
    QList<ParsedMember> members;
    for (const QJsonValue& item : list.toArray()) {
        if (!item.isObject())
            malformed(QStringLiteral("a member that is not an object"));
        const QJsonObject m = item.toObject();
        ParsedMember parsed;
        MembersCompanion& row = parsed.row;
        row.roomId = roomId;
        row.userId = requiredText(m, "user_id", QStringLiteral("a member"));
        row.nickname = requiredText(m, "nickname", QStringLiteral("a member"));
        row.role = requiredText(m, "role", QStringLiteral("a member"));
        row.avatarUrl = json::textOf(m.value(QLatin1String("avatar_url")));
        row.bio = json::textOf(m.value(QLatin1String("bio")));
        // Only a present key replaces what the row holds.
        if (m.contains(QLatin1String("room_nickname")))
            row.roomNickname = json::textOf(m.value(QLatin1String("room_nickname")));
        if (m.contains(QLatin1String("room_avatar_url")))
            row.roomAvatarUrl = json::textOf(m.value(QLatin1String("room_avatar_url")));
        parsed.lastReadSeq = json::integerOf(m.value(QLatin1String("last_read_seq"))).value_or(0);
        members.append(std::move(parsed));
    }
    return members;
}

// One row by its key: a sync asks for each room several times, so never the whole list.
QCoro::Task<std::optional<Room>> localRoomOf(std::shared_ptr<AppDatabase> db, QString roomId) {
    auto reading = db->watchRoom(roomId)->first();
    std::optional<Room> found = co_await std::move(reading);
    co_return found;
}

// Queued; runs only while the repository is not disposed (the queue checks).
QCoro::Task<> sealInQueue(std::shared_ptr<ChatRepository> self, QString roomId) {
    auto sealing = self->_db->sealRoom(roomId);
    co_await std::move(sealing);
    if (self->_disposed)
        co_return;
    auto discarding = self->_mls->discardGroup(roomId);
    co_await std::move(discarding);
}

// Filed without waiting; a room whose filing failed is filed again by a later sync.
QCoro::Task<> fileDeviceJoins(std::shared_ptr<ChatRepository> self, QStringList roomIds) {
    try {
        auto filing = self->_requestDeviceJoins(roomIds);
        co_await std::move(filing);
    } catch (const std::exception&) {
    }
}

// The read positions and new members of `roomIds` from a listing made after their channels
// were joined: a "read:update" or "member:joined" pushed between the first listing and the join
// reached nobody. Positions only rise, so an older value here changes nothing; members are only
// added (a departure has its own event and the next sync prunes). A new member may own a device
// the room holds as unverified, so the resolver looks again.
QCoro::Task<> catchUpListingGap(std::shared_ptr<ChatRepository> self, QSet<QString> roomIds) {
    const qint64 fetchedAtMs = self->_nowMs();
    RoomListing listing;
    try {
        auto listingRooms = self->_api.listRooms();
        listing = co_await std::move(listingRooms);
    } catch (const std::exception&) {
        co_return; // the next sync brings them
    }
    for (const QJsonObject& room : std::as_const(listing.rooms)) {
        const std::optional<QString> id = roomIdOf(room);
        if (!id || !roomIds.contains(*id) || self->_disposed)
            continue;
        const QString roomId = *id;
        try {
            const qint64 mine = json::integerOf(room.value(QLatin1String("my_last_read_seq"))).value_or(0);
            auto raisingMine = self->_db->setMyLastReadSeq(roomId, mine);
            co_await std::move(raisingMine);
            auto adding = self->_addMissingMembers(roomId, room);
            const QStringList added = co_await std::move(adding);
            for (const ParsedMember& member : membersOf(roomId, room)) {
                if (self->_disposed)
                    co_return;
                auto raising = self->_db->setMemberReadSeq(roomId, *member.row.userId, member.lastReadSeq);
                co_await std::move(raising);
            }
            if (!added.isEmpty() && !self->_disposed)
                self->_startBackground([self, roomId] { return self->_resolveUnverifiedLeaves(roomId); });
            // A pin or unpin in the gap sent its event to no channel of this device; one that an
            // event has told since this listing is newer.
            const bool pinTold =
                self->_pinTouchedAtMs.contains(roomId) && self->_pinTouchedAtMs.value(roomId) > fetchedAtMs;
            const QJsonValue pinnedSeq = room.value(QLatin1String("pinned_seq"));
            const std::optional<qint64> seq = json::integerOf(pinnedSeq);
            if (!pinTold && (pinnedSeq.isNull() || seq) && !self->_disposed) {
                const QJsonValue message = room.value(QLatin1String("pinned_message"));
                std::optional<QString> messageJson;
                if (seq && !message.isNull() && !message.isUndefined())
                    messageJson = QString::fromUtf8(json::compact(message));
                auto pinning = self->_enqueueRoomTask(roomId, [self, roomId, seq, messageJson] {
                    return self->_db->setRoomPin(roomId, seq, messageJson);
                });
                co_await std::move(pinning);
            }
        } catch (const std::exception&) {
        }
    }
}

} // namespace

QCoro::Task<bool> ChatRepository::syncRooms() {
    if (_disposed)
        co_return false;
    auto self = shared_from_this();
    Activity activity = _activity();

    // What the listing is compared with is read before it is asked for; only the keys and the
    // ended marks, since every row of a large account would be held through the sync (or, offline,
    // read for nothing).
    auto readingRooms = _db->roomPresences();
    const QList<RoomPresence> localRooms = co_await std::move(readingRooms);
    auto readingMembers = self->_db->memberIdsByRoom();
    const QHash<QString, QSet<QString>> membersBefore = co_await std::move(readingMembers);
    QSet<QString> endedIds; // the rooms whose membership had ended
    for (const RoomPresence& room : localRooms) {
        if (room.membershipEnded)
            endedIds.insert(room.id);
    }
    if (self->_disposed)
        co_return false;

    // Channels already listened to hear every change from before this listing on.
    const QSet<QString> listeningBefore = self->_joinedTopics;
    QSet<QString> joinedAfterListing;
    const qint64 fetchedAtMs = self->_nowMs();
    RoomListing listing;
    try {
        auto listingRooms = self->_api.listRooms();
        listing = co_await std::move(listingRooms);
    } catch (const std::exception&) {
        co_return false; // nothing written
    }
    if (self->_disposed)
        co_return false;

    self->_r2Enabled = listing.r2Enabled;
    if (listing.r2Enabled) {
        // A copy: the hook outlives this repository.
        const ApiClient api = self->_api;
        ApiClient::presignedDownloadHook = [api](QString path) {
            return api.presignDownload(std::move(path));
        };
    } else {
        ApiClient::presignedDownloadHook = nullptr;
    }

    // A room that cannot be applied is left for the next sync; the others go on.
    bool skipped = false;
    bool allCaughtUp = true;

    QSet<QString> listedIds;
    bool unidentified = false;
    for (const QJsonObject& room : std::as_const(listing.rooms)) {
        if (const std::optional<QString> id = roomIdOf(room))
            listedIds.insert(*id);
        else
            unidentified = true;
    }
    // With an unidentifiable room in the list, a room missing from it may be that very room: its
    // data is kept until a listing tells.
    if (unidentified)
        skipped = true;

    for (const RoomPresence& local : localRooms) {
        if (listedIds.contains(local.id) || local.membershipEnded)
            continue;
        const QString roomId = local.id;
        try {
            if (listing.endedRoomIds.contains(roomId)) {
                auto sealing = self->_sealRoom(roomId);
                co_await std::move(sealing);
            } else if (!unidentified) {
                auto leaving = self->_leaveRoomChannel(roomId);
                co_await std::move(leaving);
                auto queued = self->_enqueueRoomTask(
                    roomId, [self, roomId] { return self->_db->deleteRoomData(roomId); });
                co_await std::move(queued);
            }
        } catch (const std::exception&) {
            skipped = true;
        }
        if (self->_disposed)
            co_return false;
    }

    QStringList deviceJoins;
    for (const QJsonObject& room : std::as_const(listing.rooms)) {
        const std::optional<QString> id = roomIdOf(room);
        if (!id)
            continue;
        const QString roomId = *id;
        bool admits = false; // this device holds the room's group and may admit its joiners
        try {
            const bool unseal = endedIds.contains(roomId);
            const std::optional<QSet<QString>> pruneOnly = membersBefore.value(roomId);
            auto upserting = self->_enqueueRoomTask(roomId, [self, room, unseal, pruneOnly, fetchedAtMs] {
                return self->_upsertRoomFromJson(room, unseal, pruneOnly, fetchedAtMs);
            });
            const bool ran = co_await std::move(upserting);
            if (!ran || self->_disposed)
                co_return false;

            auto reading = localRoomOf(self->_db, roomId);
            const std::optional<Room> stored = co_await std::move(reading);
            if (self->_disposed)
                co_return false;

            // The stored mode, not the server's answer: an MLS room never turns plain.
            const bool mls = (stored && stored->encryptionMode == mlsMode) ||
                             room.value(QLatin1String("encryption_mode")) == mlsMode;
            auto checking = self->_mls->isEncrypted(roomId);
            const bool holdsGroup = co_await std::move(checking);
            if (self->_disposed)
                co_return false;
            if (mls && holdsGroup) {
                auto readingStaged = self->_db->getStagedOp(roomId);
                const std::optional<StagedOp> staged = co_await std::move(readingStaged);
                if (self->_disposed)
                    co_return false;
                if (staged) {
                    self->_startBackground([self, roomId] { return self->_resolveStagedOp(roomId); });
                } else if (!self->_pendingCleared.contains(roomId)) {
                    self->_pendingCleared.insert(roomId);
                    auto clearing = self->_enqueueRoomTask(
                        roomId, [self, roomId] { return self->_mls->clearPending(roomId); });
                    co_await std::move(clearing);
                    if (self->_disposed)
                        co_return false;
                }
                admits = true;
                self->_startBackground([self, roomId] { return self->_resolveUnverifiedLeaves(roomId); });
            } else if (mls) {
                deviceJoins.append(roomId);
            } else if (holdsGroup) {
                auto discarding = self->_enqueueRoomTask(
                    roomId, [self, roomId] { return self->_mls->discardGroup(roomId); });
                co_await std::move(discarding);
                if (self->_disposed)
                    co_return false;
            }
        } catch (const std::exception&) {
            skipped = true;
            continue;
        }

        bool caughtUp = false;
        try {
            auto catchingUp = self->_joinAndCatchUp(roomId);
            caughtUp = co_await std::move(catchingUp);
        } catch (const std::exception&) {
        }
        if (!caughtUp)
            allCaughtUp = false;
        if (self->_disposed)
            co_return false;
        if (!listeningBefore.contains(_topicOf(roomId)) && self->connected())
            joinedAfterListing.insert(roomId);
        // Listed only once the channel is joined: a request filed between an earlier listing and
        // the join would reach this device neither way, and wait for another member's sync.
        if (admits)
            self->_startBackground([self, roomId] { return self->_syncJoinRequests(roomId); });

        // The server's position is behind: it learns ours (pushes made while offline were lost).
        const qint64 serverRead = json::integerOf(room.value(QLatin1String("my_last_read_seq"))).value_or(0);
        try {
            auto reading = localRoomOf(self->_db, roomId);
            const std::optional<Room> now = co_await std::move(reading);
            if (self->_disposed)
                co_return false;
            if (now && now->myLastReadSeq > serverRead)
                self->_pushRead(roomId, now->myLastReadSeq);
        } catch (const std::exception&) {
            skipped = true;
        }
    }

    if (!joinedAfterListing.isEmpty()) {
        auto raising = catchUpListingGap(self, joinedAfterListing);
        co_await std::move(raising);
        if (self->_disposed)
            co_return false;
    }
    if (!deviceJoins.isEmpty())
        self->_startBackground([self, deviceJoins] { return fileDeviceJoins(self, deviceJoins); });
    self->_firstSync->complete(true);
    if (allCaughtUp && !skipped && self->onSyncComplete)
        self->onSyncComplete();
    co_return true;
}

QCoro::Task<> ChatRepository::_upsertRoomFromJson(QJsonObject room, bool unseal,
                                                  std::optional<QSet<QString>> pruneOnly,
                                                  std::optional<qint64> fetchedAtMs) {
    auto self = shared_from_this();

    // Read all of it first: a malformed room writes nothing.
    const std::optional<QString> id = roomIdOf(room);
    if (!id)
        malformed(QStringLiteral("a room without \"id\""));
    const QString roomId = *id;
    const std::optional<qint64> lastSeq = json::integerOf(room.value(QLatin1String("last_seq")));
    if (!lastSeq)
        malformed(QStringLiteral("a room without \"last_seq\""));
    const QList<ParsedMember> members = membersOf(roomId, room);
    const QString serverMode =
        json::textOf(room.value(QLatin1String("encryption_mode"))).value_or(QStringLiteral("plain"));
    const qint64 myLastRead = json::integerOf(room.value(QLatin1String("my_last_read_seq"))).value_or(0);
    const bool myMuted = room.value(QLatin1String("my_muted")).toBool(false);

    const bool pinStale =
        fetchedAtMs && _pinTouchedAtMs.contains(roomId) && _pinTouchedAtMs.value(roomId) > *fetchedAtMs;

    // The card: the server's last message unless it cannot be shown (none, an MLS envelope the
    // server cannot read, nothing to preview); then it is rebuilt from the local messages.
    bool repairCard = true;
    QString preview;
    std::optional<qint64> activityAt;
    const QJsonValue last = room.value(QLatin1String("last_message"));
    if (last.isObject()) {
        const QJsonObject message = last.toObject();
        const QJsonValue content = message.value(QLatin1String("content"));
        const bool envelope =
            content.isObject() && content.toObject().value(QLatin1String("v")) == QJsonValue(2);
        if (!envelope) {
            const OrderedJsonValue decoded(content.isUndefined() ? QJsonValue(QJsonValue::Null) : content);
            preview = _cardPreviewOrEmpty(&decoded, json::textOf(message.value(QLatin1String("sender_id"))));
            repairCard = preview.isEmpty();
            activityAt = timeOf(message.value(QLatin1String("inserted_at")));
        }
    }

    auto reading = localRoomOf(_db, roomId);
    const std::optional<Room> existing = co_await std::move(reading);
    if (self->_disposed)
        co_return;
    // The listing's last message goes on the card only when the listing knows a message newer
    // than every stored one: else it may be a message deleted since the list was fetched, and the
    // stored messages, which the deletion reached, give the card.
    if (!repairCard) {
        auto newest = self->_db->maxSeq(roomId);
        const std::optional<qint64> storedMax = co_await std::move(newest);
        if (self->_disposed)
            co_return;
        if (storedMax && *storedMax >= *lastSeq)
            repairCard = true;
    }

    RoomsCompanion row;
    row.id = roomId;
    row.name = json::textOf(room.value(QLatin1String("name"))).value_or(QString());
    row.avatarUrl = json::textOf(room.value(QLatin1String("avatar_url")));
    // A server answer never downgrades an MLS room: the send path encrypts by the stored mode.
    row.encryptionMode = existing && existing->encryptionMode == mlsMode ? mlsMode : serverMode;
    row.lastSeq = *lastSeq;
    if (!repairCard) {
        row.lastMessagePreview = std::optional<QString>(preview);
        row.lastActivityAt = activityAt;
    }
    if (unseal)
        row.membershipEnded = false;
    if (!pinStale && room.contains(QLatin1String("pinned_seq"))) {
        const QJsonValue pinnedSeq = room.value(QLatin1String("pinned_seq"));
        const QJsonValue pinnedMessage = room.value(QLatin1String("pinned_message"));
        if (pinnedSeq.isNull()) {
            row.pinnedSeq.emplace();
            row.pinnedMessageJson.emplace();
        } else if (const std::optional<qint64> seq = json::integerOf(pinnedSeq)) {
            row.pinnedSeq = std::optional<qint64>(*seq);
            if (!pinnedMessage.isNull() && !pinnedMessage.isUndefined())
                row.pinnedMessageJson =
                    std::optional<QString>(QString::fromUtf8(json::compact(pinnedMessage)));
        }
    }
    auto upserting = self->_db->upsertRoom(row);
    co_await std::move(upserting);
    if (self->_disposed)
        co_return;

    auto raising = self->_db->setMyLastReadSeq(roomId, myLastRead);
    co_await std::move(raising);
    if (self->_disposed)
        co_return;

    if (repairCard) {
        auto repairing = self->_repairRoomCard(roomId, timeOf(room.value(QLatin1String("inserted_at"))));
        co_await std::move(repairing);
        if (self->_disposed)
            co_return;
    }

    QSet<QString> listed;
    for (const ParsedMember& member : members)
        listed.insert(*member.row.userId);
    const std::optional<QStringList> prune =
        pruneOnly ? std::optional<QStringList>(QStringList(pruneOnly->begin(), pruneOnly->end()))
                  : std::nullopt;
    auto pruning = self->_db->removeMembersNotIn(roomId, listed, prune);
    co_await std::move(pruning);
    if (self->_disposed)
        co_return;

    for (const ParsedMember& member : members) {
        auto upsertingMember = self->_db->upsertMember(member.row);
        co_await std::move(upsertingMember);
        if (self->_disposed)
            co_return;
        auto raisingMember = self->_db->setMemberReadSeq(roomId, *member.row.userId, member.lastReadSeq);
        co_await std::move(raisingMember);
        if (self->_disposed)
            co_return;
    }

    auto muting = self->_db->setMemberMuted(roomId, self->_session.userId(), myMuted);
    co_await std::move(muting);
}

QCoro::Task<QStringList> ChatRepository::_addMissingMembers(QString roomId, QJsonObject room) {
    auto self = shared_from_this();
    const QList<ParsedMember> listed = membersOf(roomId, room);
    auto reading = _db->watchMembers(roomId)->first();
    const QList<Member> stored = co_await std::move(reading);
    QSet<QString> known;
    for (const Member& member : stored)
        known.insert(member.userId);
    QStringList added;
    for (const ParsedMember& member : listed) {
        if (self->_disposed)
            break;
        if (known.contains(*member.row.userId))
            continue;
        auto adding = self->_db->upsertMember(member.row);
        co_await std::move(adding);
        added.append(*member.row.userId);
    }
    co_return added;
}

QCoro::Task<> ChatRepository::_repairRoomCard(QString roomId, std::optional<qint64> fallback) {
    auto self = shared_from_this();
    auto reading = localRoomOf(_db, roomId);
    const std::optional<Room> room = co_await std::move(reading);
    if (!room || !room->lastMessagePreview.value_or(QString()).isEmpty() || self->_disposed)
        co_return;

    auto searching = self->_newestStoredCard(roomId, std::nullopt);
    const std::optional<StoredCard> card = co_await std::move(searching);
    if (self->_disposed)
        co_return;
    if (card) {
        auto setting = self->_db->setRoomCard(roomId, card->preview, card->at);
        co_await std::move(setting);
        co_return;
    }
    if (!room->lastActivityAt && fallback) {
        auto touching = self->_db->touchRoomActivityIfNull(roomId, *fallback);
        co_await std::move(touching);
    }
}

QCoro::Task<> ChatRepository::_sealRoom(QString roomId) {
    auto self = shared_from_this();
    auto leaving = _leaveRoomChannel(roomId);
    co_await std::move(leaving);
    auto queued = self->_enqueueRoomTask(roomId, [self, roomId] { return sealInQueue(self, roomId); });
    co_await std::move(queued);
}

} // namespace zeltavo
