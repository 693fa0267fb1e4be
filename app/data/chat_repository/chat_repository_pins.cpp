#include "data/chat_repository/chat_repository.h"

#include "core/mls/mls_service.h"
#include "data/db/app_database.h"
#include "data/db/db_time.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTimer>

#include <utility>

// Key pins and unverified devices: every device's signing key is pinned the first time the
// server's key directory names it; a device seen in a group with a key that is not cleanly
// pinned is recorded as unverified in that room, which holds the room's outbox.

namespace zeltavo {

namespace {

constexpr int kResolverTries = 6;

struct ObservedLeaf {
    QString deviceId;
    QString key;
};

QJsonObject plainObject(const OrderedJsonObject& object) {
    return QJsonDocument::fromJson(object.toJson()).object();
}

std::optional<QString> textMember(const OrderedJsonObject& object, QByteArrayView key) {
    const OrderedJsonValue* value = object.firstMember(key);
    return value ? value->string() : std::nullopt;
}

// Records every leaf that is not cleanly pinned as unverified in the room; true when one of them
// had no pin at all (only the directory can settle those).
QCoro::Task<bool> checkLeaves(std::shared_ptr<ChatRepository> self, QString roomId,
                              QList<ObservedLeaf> leaves) {
    bool unknownSeen = false;
    for (const ObservedLeaf& leaf : leaves) {
        auto reading = self->_db->getKeyPin(leaf.deviceId);
        const std::optional<KeyPin> pin = co_await std::move(reading);
        if (pin && pin->publicKey == leaf.key && !pin->mismatchedAt)
            continue;
        if (pin && pin->publicKey != leaf.key) {
            auto marking = self->_db->markPinMismatch(leaf.deviceId);
            co_await std::move(marking);
        } else if (!pin) {
            unknownSeen = true;
        }
        auto recording = self->_db->upsertUnverifiedLeaf(roomId, leaf.deviceId, leaf.key);
        co_await std::move(recording);
    }
    co_return unknownSeen;
}

// Pins every device key the directory lists for each of `userIds`, one request per user in
// order; false when the repository was disposed meanwhile.
QCoro::Task<bool> pinDirectoryKeys(std::shared_ptr<ChatRepository> self, QStringList userIds) {
    for (const QString& userId : std::as_const(userIds)) {
        auto fetching = self->_api.deviceKeys(userId);
        const QList<QJsonObject> keys = co_await std::move(fetching);
        for (const QJsonObject& entry : keys) {
            const QJsonValue deviceId = entry.value(QLatin1String("device_id"));
            const QJsonValue publicKey = entry.value(QLatin1String("public_key"));
            if (!deviceId.isString() || !publicKey.isString())
                continue;
            if (self->_disposed)
                co_return false;
            auto pinning = self->_pinObserved(userId, deviceId.toString(), publicKey.toString());
            co_await std::move(pinning);
        }
        if (self->_disposed)
            co_return false;
    }
    co_return true;
}

struct LeafTally {
    int remaining = 0; // devices still recorded
    int unknown = 0;   // of them, devices without a pin
};

// Removes every recorded device of `leaves` that is now cleanly pinned with its key.
QCoro::Task<LeafTally> settleLeaves(std::shared_ptr<ChatRepository> self, QString roomId,
                                    QList<UnverifiedLeave> leaves) {
    LeafTally tally;
    for (const UnverifiedLeave& leaf : std::as_const(leaves)) {
        auto readingPin = self->_db->getKeyPin(leaf.deviceId);
        const std::optional<KeyPin> pin = co_await std::move(readingPin);
        if (self->_disposed)
            co_return tally;
        if (pin && !pin->mismatchedAt && pin->publicKey == leaf.signatureKey) {
            auto removing = self->_db->removeUnverifiedLeaf(roomId, leaf.deviceId);
            co_await std::move(removing);
            continue;
        }
        ++tally.remaining;
        if (!pin)
            ++tally.unknown;
    }
    co_return tally;
}

} // namespace

QCoro::Task<> ChatRepository::_applyAsVerdicts(QString roomId, QJsonObject message, OrderedJsonObject& stored,
                                               PageLookups* page) {
    auto self = shared_from_this();
    // The verdicts are written even when dispose began: the message they belong to is stored
    // by this same work and is never decrypted again, so a skipped verdict would be lost.
    const OrderedJsonValue* payloadValue = stored.firstMember("payload");
    const OrderedJsonObject* payload = payloadValue ? payloadValue->object() : nullptr;
    if (!payload)
        co_return;

    // Only the library's report of a commit is a handshake: a member can encrypt any payload.
    if (!AppDatabase::isGroupHandshake(stored)) {
        const std::optional<QString> senderDevice = textMember(*payload, "_sender_device");
        if (!senderDevice)
            co_return;
        if (page) {
            // Judged with the page's other messages, once per device: see _judgeSenders.
            page->senderChecks.insert(json::integerOf(message.value(QLatin1String("seq"))).value_or(0));
            co_return;
        }
        auto reading = _db->getKeyPin(*senderDevice);
        const std::optional<KeyPin> pin = co_await std::move(reading);
        if (!pin || pin->userId == message.value(QLatin1String("sender_id")).toString())
            co_return;
        OrderedJsonObject marked = *payload;
        marked.insert(QStringLiteral("_forged_sender"), true);
        stored.insert(QStringLiteral("payload"), OrderedJsonValue(std::move(marked)));
        co_return;
    }

    const QJsonObject handshake = plainObject(*payload);
    QList<ObservedLeaf> added;
    for (const QJsonValue& entry : handshake.value(QLatin1String("added")).toArray()) {
        const QJsonObject leaf = entry.toObject();
        const QJsonValue deviceId = leaf.value(QLatin1String("device_id"));
        const QJsonValue key = leaf.value(QLatin1String("key"));
        if (deviceId.isString() && key.isString())
            added.append({deviceId.toString(), key.toString()});
    }
    auto checking = checkLeaves(self, roomId, added);
    const bool unknownSeen = co_await std::move(checking);

    bool anyRemoved = false;
    bool thisDeviceRemoved = false;
    for (const QJsonValue& entry : handshake.value(QLatin1String("removed")).toArray()) {
        const QJsonValue deviceId = entry.toObject().value(QLatin1String("device_id"));
        if (!deviceId.isString())
            continue;
        anyRemoved = true;
        auto removing = self->_db->removeUnverifiedLeaf(roomId, deviceId.toString());
        co_await std::move(removing);
        if (deviceId.toString() == self->_session.deviceId())
            thisDeviceRemoved = true;
    }

    if (thisDeviceRemoved) {
        // Already inside the room's queue.
        auto discarding = self->_mls->discardGroup(roomId);
        co_await std::move(discarding);
        self->_startBackground([self, roomId] { return self->_refileDeviceJoinIfNeeded(roomId); });
    }
    if (unknownSeen)
        self->_startBackground([self, roomId] { return self->_resolveUnverifiedLeaves(roomId); });
    if (anyRemoved) {
        auto reading = self->_db->hasUnverifiedLeaves(roomId);
        const bool held = co_await std::move(reading);
        if (!held)
            self->_startBackground([self] { return self->flushPending(); });
    }
}

QCoro::Task<QList<StorableMessage>> ChatRepository::_judgeSenders(QList<StorableMessage> messages,
                                                                  QSet<qint64> seqs) {
    auto self = shared_from_this();
    // Read after the whole page, so also after any commit of it that pinned its leaves.
    QHash<QString, std::optional<KeyPin>> pins;
    for (StorableMessage& m : messages) {
        const std::optional<qint64> seq = json::integerOf(m.message.value(QLatin1String("seq")));
        const OrderedJsonObject* envelope = m.content ? m.content->object() : nullptr;
        if (!seq || !seqs.contains(*seq) || !envelope)
            continue;
        const OrderedJsonValue* payloadValue = envelope->firstMember("payload");
        const OrderedJsonObject* payload = payloadValue ? payloadValue->object() : nullptr;
        const std::optional<QString> senderDevice =
            payload ? textMember(*payload, "_sender_device") : std::nullopt;
        if (!senderDevice)
            continue;
        if (!pins.contains(*senderDevice)) {
            auto reading = self->_db->getKeyPin(*senderDevice);
            std::optional<KeyPin> read = co_await std::move(reading);
            pins.insert(*senderDevice, std::move(read));
        }
        const std::optional<KeyPin>& pin = pins[*senderDevice];
        if (!pin || pin->userId == m.message.value(QLatin1String("sender_id")).toString())
            continue;
        OrderedJsonObject marked = *payload;
        marked.insert(QStringLiteral("_forged_sender"), true);
        OrderedJsonObject judged = *envelope;
        judged.insert(QStringLiteral("payload"), OrderedJsonValue(std::move(marked)));
        m.content = OrderedJsonValue(std::move(judged));
    }
    co_return messages;
}

QCoro::Task<> ChatRepository::_verifyRoster(QString roomId) {
    auto self = shared_from_this();
    try {
        auto listing = _mls->listMembers(roomId);
        const QList<MemberInfo> members = co_await std::move(listing);
        if (self->_disposed)
            co_return;
        QList<ObservedLeaf> leaves;
        for (const MemberInfo& member : members)
            if (member.identity != self->_session.deviceId())
                leaves.append({member.identity, QString::fromLatin1(member.signatureKey.toBase64())});
        auto checking = checkLeaves(self, roomId, leaves);
        const bool unknownSeen = co_await std::move(checking);
        if (unknownSeen)
            self->_startBackground([self, roomId] { return self->_resolveUnverifiedLeaves(roomId); });
    } catch (const std::exception&) {
        // what was recorded stays; the room is held until its devices resolve
    }
}

QCoro::Task<bool> ChatRepository::_pinObserved(QString userId, QString deviceId, QString publicKey) {
    auto self = shared_from_this();
    // One write per device at a time: two first sights with different keys must end in a
    // mismatch, never in the later one silently replacing the first.
    while (std::shared_ptr<Signal> busy = _pinWrites.value(deviceId)) {
        auto waiting = Signal::wait(busy);
        co_await std::move(waiting);
    }
    auto mine = std::make_shared<Signal>();
    self->_pinWrites.insert(deviceId, mine);
    const auto release = qScopeGuard([self, deviceId, mine] {
        if (self->_pinWrites.value(deviceId) == mine)
            self->_pinWrites.remove(deviceId);
        mine->complete(true);
    });

    auto reading = self->_db->getKeyPin(deviceId);
    const std::optional<KeyPin> pin = co_await std::move(reading);
    if (!pin) {
        KeyPinsCompanion row;
        row.deviceId = deviceId;
        row.userId = userId;
        row.publicKey = publicKey;
        row.firstSeenAt = db_time::now();
        auto pinning = self->_db->upsertKeyPin(std::move(row));
        co_await std::move(pinning);
    } else if (pin->publicKey != publicKey) {
        auto marking = self->_db->markPinMismatch(deviceId);
        co_await std::move(marking);
        co_return false;
    }
    co_return true;
}

QCoro::Task<> ChatRepository::_resolveUnverifiedLeaves(QString roomId) {
    if (_disposed)
        co_return;
    if (_resolvingLeaves.contains(roomId)) {
        // Cuts the running wait short; the count of tries goes on.
        if (std::shared_ptr<Signal> nudge = _leafNudges.value(roomId); nudge && !nudge->done())
            nudge->complete(true);
        else // a pass is running and may have read the room's devices already: one more after it
            _leafRechecks.insert(roomId);
        co_return;
    }
    _resolvingLeaves.insert(roomId);
    auto self = shared_from_this();
    _startBackground([self, roomId] { return self->_runLeafResolver(roomId); });
}

QCoro::Task<> ChatRepository::_runLeafResolver(QString roomId) {
    auto self = shared_from_this();
    const auto release = qScopeGuard([self, roomId] {
        self->_resolvingLeaves.remove(roomId);
        self->_leafNudges.remove(roomId);
        self->_leafRechecks.remove(roomId);
    });
    bool again = false; // triggered while the last pass ran
    for (int tries = 0; tries < kResolverTries || again; ++tries) {
        if (self->_disposed)
            co_return;
        if (tries > 0 && !again) {
            // Ends on the timer (true), a nudge (true) or dispose (false).
            auto woke = std::make_shared<Signal>();
            self->_leafNudges.insert(roomId, woke);
            self->_sleepers.append(woke);
            QTimer timer;
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, [woke] { woke->complete(true); });
            timer.start(std::chrono::seconds(qint64(1) << (tries - 1)));
            auto waiting = Signal::wait(woke);
            co_await std::move(waiting);
            self->_sleepers.removeIf(
                [&woke](const std::weak_ptr<Signal>& s) { return s.expired() || s.lock() == woke; });
            if (self->_disposed)
                co_return;
        }
        self->_leafRechecks.remove(roomId);
        auto resolving = self->_resolveLeavesOnce(roomId);
        const bool done = co_await std::move(resolving);
        again = self->_leafRechecks.contains(roomId);
        if (done && !again)
            co_return;
    }
}

QCoro::Task<> ChatRepository::_resumeLeafResolver(QString roomId) {
    auto self = shared_from_this();
    // The resolver gives up after its tries (the directory failing all along, as under a server
    // busy past the request time-out); until the next sync nothing else starts it, and the outbox
    // would stay held though the directory answers again. A key conflict does not settle by
    // asking: it starts none.
    auto reading = _db->roomUnverifiedLeaves(roomId);
    const QList<UnverifiedLeave> leaves = co_await std::move(reading);
    for (const UnverifiedLeave& leaf : leaves) {
        if (self->_disposed || self->_resolvingLeaves.contains(roomId))
            co_return; // a running resolver keeps its own pace
        auto readingPin = self->_db->getKeyPin(leaf.deviceId);
        const std::optional<KeyPin> pin = co_await std::move(readingPin);
        if (pin)
            continue;
        if (!self->_disposed && !self->_resolvingLeaves.contains(roomId)) {
            auto resolving = self->_resolveUnverifiedLeaves(roomId);
            co_await std::move(resolving);
        }
        co_return;
    }
}

QCoro::Task<bool> ChatRepository::_resolveLeavesOnce(QString roomId) {
    auto self = shared_from_this();
    try {
        auto reading = _db->roomUnverifiedLeaves(roomId);
        const QList<UnverifiedLeave> leaves = co_await std::move(reading);
        if (leaves.isEmpty())
            co_return true;
        if (self->_disposed)
            co_return false;
        auto listing = self->_db->watchMembers(roomId)->first();
        const QList<Member> members = co_await std::move(listing);
        if (members.isEmpty() || self->_disposed)
            co_return false;
        QStringList users;
        for (const Member& member : members)
            users.append(member.userId);

        auto pinning = pinDirectoryKeys(self, users);
        if (!co_await std::move(pinning))
            co_return false;
        auto settling = settleLeaves(self, roomId, leaves);
        LeafTally tally = co_await std::move(settling);
        if (self->_disposed)
            co_return false;
        if (tally.unknown > 0) {
            // A member whose "member:joined" this device did not hear (it joined while the channel
            // was down or not yet joined) is missing from the roster, and so are its devices' keys.
            auto fetching = self->_api.listRooms();
            const RoomListing rooms = co_await std::move(fetching);
            if (self->_disposed)
                co_return false;
            for (const QJsonObject& room : rooms.rooms) {
                if (room.value(QLatin1String("id")) != roomId)
                    continue;
                auto adding = self->_addMissingMembers(roomId, room);
                const QStringList added = co_await std::move(adding);
                if (added.isEmpty())
                    break;
                auto pinningAdded = pinDirectoryKeys(self, added);
                if (!co_await std::move(pinningAdded))
                    co_return false;
                auto rereading = self->_db->roomUnverifiedLeaves(roomId);
                const QList<UnverifiedLeave> left = co_await std::move(rereading);
                auto settlingAgain = settleLeaves(self, roomId, left);
                tally = co_await std::move(settlingAgain);
                break;
            }
        }
        if (self->_disposed)
            co_return false;
        // Key conflicts do not settle by waiting: the room stays held.
        if (tally.remaining > 0)
            co_return tally.unknown == 0;
        auto flushing = self->flushPending();
        co_await std::move(flushing);
        co_return true;
    } catch (const std::exception&) {
    }
    co_return false;
}

QCoro::Task<QSet<QString>> ChatRepository::verifiedMemberIds(QString roomId) {
    auto self = shared_from_this();
    Activity activity = _activity();
    QSet<QString> result;
    auto checking = _mls->isEncrypted(roomId);
    const bool holdsGroup = co_await std::move(checking);
    if (!holdsGroup || self->_disposed)
        co_return result; // no group: no member is verified
    auto listing = self->_mls->listMembers(roomId);
    const QList<MemberInfo> members = co_await std::move(listing);
    QHash<QString, bool> verified; // by the pin's user, never by what the group says
    for (const MemberInfo& member : members) {
        if (self->_disposed)
            break;
        auto reading = self->_db->getKeyPin(member.identity);
        const std::optional<KeyPin> pin = co_await std::move(reading);
        if (!pin || pin->userId == self->_session.userId())
            continue;
        const bool mine = pin->verifiedAt.has_value();
        verified.insert(pin->userId, verified.value(pin->userId, true) && mine);
    }
    for (auto it = verified.cbegin(); it != verified.cend(); ++it)
        if (it.value())
            result.insert(it.key());
    co_return result;
}

} // namespace zeltavo
