#include "data/chat_repository/chat_repository.h"

#include "core/mls/mls_errors.h"
#include "core/mls/mls_service.h"
#include "data/db/app_database.h"
#include "data/db/db_time.h"

#include <QScopeGuard>

#include <QUuid>
#include <algorithm>

// Staged commits: a commit changes the group only once the server's answer is known, and a
// room never holds more than one commit whose answer is outstanding.

namespace zeltavo {

namespace {

enum class RelayOutcome {
    none,    // no commit made (MLS unavailable, disposed)
    blocked, // an earlier staged commit is still unresolved
    ok,
    stale,   // refused: the epoch has moved on
    unknown, // the answer was lost; the staged commit stays
};

struct RelayStep {
    RelayOutcome outcome = RelayOutcome::none;
    QJsonObject message;
    OrderedJsonObject envelope;
};

// In the room's queue: one commit removing `deviceId`, relayed and settled by its answer.
QCoro::Task<RelayStep> relayRemoveStep(std::shared_ptr<ChatRepository> self, QString roomId,
                                       QString deviceId) {
    RelayStep step;
    auto reading = self->_db->commitFooting(roomId);
    const AppDatabase::CommitFooting footing = co_await std::move(reading);
    if (self->_disposed)
        co_return step;
    if (ChatRepository::_stagedCommitBlocks(footing.staged, true)) {
        step.outcome = RelayOutcome::blocked;
        co_return step;
    }

    auto removing = self->_mls->removeMember(roomId, deviceId);
    std::optional<OrderedJsonObject> envelope = co_await std::move(removing);
    if (!envelope || self->_disposed)
        co_return step; // a pending commit left behind is cleared by the next sync

    auto epoching = self->_handshakeEpochSeq(roomId, footing.lastHandshakeSeq);
    const qint64 epochSeq = co_await std::move(epoching);
    if (self->_disposed)
        co_return step;

    auto staging = self->_stageCommit(roomId, std::nullopt);
    const QString clientMsgId = co_await std::move(staging);
    if (self->_disposed)
        co_return step; // never sent: the next session's lookup drops it

    std::optional<QJsonObject> accepted;
    try {
        auto relaying = self->_api.relayCommit(roomId, clientMsgId, *envelope, epochSeq);
        accepted = co_await std::move(relaying);
    } catch (const std::exception&) {
        step.outcome = RelayOutcome::unknown;
        co_return step;
    }
    if (self->_disposed)
        co_return step; // the staged commit stays for the lookup

    auto applying = self->_applyStagedAnswer(roomId, accepted.has_value());
    co_await std::move(applying);
    if (accepted) {
        // The device is out of the group: it can no longer hold the room's outbox.
        auto clearing = self->_db->removeUnverifiedLeaf(roomId, deviceId);
        co_await std::move(clearing);
        step.outcome = RelayOutcome::ok;
        step.message = *accepted;
        step.envelope = std::move(*envelope);
    } else {
        step.outcome = RelayOutcome::stale;
    }
    co_return step;
}

// In the room's queue: applies the looked-up outcome to the staged commit `looked`, unless a
// newer commit took its place meanwhile.
QCoro::Task<> settleStagedStep(std::shared_ptr<ChatRepository> self, QString roomId, StagedOp looked,
                               bool committed) {
    auto reading = self->_db->getStagedOp(roomId);
    const std::optional<StagedOp> current = co_await std::move(reading);
    if (!current || self->_disposed || current->requestId != looked.requestId ||
        current->clientMsgId != looked.clientMsgId)
        co_return;
    if (committed) {
        try {
            auto merging = self->_mls->mergePending(roomId);
            co_await std::move(merging);
        } catch (const MlsNativeError& e) {
            // Merged just before a restart lost the record's deletion: the group holds it already.
            if (!e.message().contains(QLatin1String("no pending commit")))
                throw;
        }
    } else {
        auto clearing = self->_mls->clearPending(roomId);
        co_await std::move(clearing);
    }
    if (looked.clientMsgId && ChatRepository::_recordedRemoval(looked)) {
        // The commit is settled; the removal it belongs to may still have devices to remove.
        auto unstaging = self->_db->clearStagedCommitIf(roomId, looked.requestId, *looked.clientMsgId);
        co_await std::move(unstaging);
    } else if (!ChatRepository::_recordedRemoval(looked)) {
        auto removing = self->_db->removeStagedOpIf(roomId, looked.requestId, looked.clientMsgId);
        co_await std::move(removing);
    }
}

} // namespace

QCoro::Task<bool> ChatRepository::_relayStagedRemove(QString roomId, QString deviceId) {
    auto self = shared_from_this();
    for (int tries = 0; tries < 2; ++tries) {
        auto settling = self->_settleStagedBeforeCommit(roomId, true);
        const bool clear = co_await std::move(settling);
        if (!clear || self->_disposed)
            co_return false;

        auto queued = self->_enqueueRoomWork<RelayStep>(
            roomId, [self, roomId, deviceId] { return relayRemoveStep(self, roomId, deviceId); });
        std::optional<RelayStep> step = co_await std::move(queued);
        if (!step || self->_disposed)
            co_return false;

        switch (step->outcome) {
        case RelayOutcome::none:
            co_return false;
        case RelayOutcome::blocked:
            continue; // another commit's answer was lost in between: settle it, then try again
        case RelayOutcome::unknown:
            self->_startBackground([self, roomId] { return self->_resolveStagedOp(roomId); });
            co_return false;
        case RelayOutcome::ok: {
            const std::optional<qint64> seq = json::integerOf(step->message.value(QLatin1String("seq")));
            try {
                auto ingesting = self->_ingestMessage(step->message, std::move(step->envelope));
                co_await std::move(ingesting);
            } catch (const std::exception&) {
                // merged all the same; the next catch-up stores the commit
            }
            if (seq)
                self->_bumpHandshakeSeq(roomId, *seq);
            if (!self->_disposed) {
                auto checking = self->_db->hasUnverifiedLeaves(roomId);
                const bool held = co_await std::move(checking);
                if (!held && !self->_disposed)
                    self->_startBackground([self] { return self->flushPending(); });
            }
            co_return true;
        }
        case RelayOutcome::stale: {
            auto catchingUp = self->_joinAndCatchUp(roomId);
            const bool caughtUp = co_await std::move(catchingUp);
            if (!caughtUp || self->_disposed)
                co_return false;
            continue;
        }
        }
    }
    co_return false;
}

QCoro::Task<> ChatRepository::_resolveStagedOp(QString roomId) {
    auto self = shared_from_this();
    if (_disposed || _stagedLookups.contains(roomId))
        co_return;
    auto done = std::make_shared<Signal>();
    _stagedLookups.insert(roomId, done);
    const auto release = qScopeGuard([self, roomId, done] {
        self->_stagedLookups.remove(roomId);
        done->complete(true);
    });

    // Read through the queue: a commit whose answer is still on its way settles first, so its
    // record is never looked up before the server could have it.
    auto reading = _enqueueRoomWork<std::optional<StagedOp>>(
        roomId, [self, roomId] { return self->_db->getStagedOp(roomId); });
    const std::optional<std::optional<StagedOp>> queued = co_await std::move(reading);
    if (!queued || !*queued || self->_disposed)
        co_return;
    const StagedOp staged = **queued;

    bool committed = false;
    if (staged.clientMsgId) {
        try {
            auto asking = self->_api.commitSeqByClientId(roomId, *staged.clientMsgId);
            const std::optional<qint64> seq = co_await std::move(asking);
            committed = seq.has_value();
        } catch (const std::exception&) {
            co_return; // unknown still: a later trigger asks again
        }
        if (self->_disposed)
            co_return;
    }

    auto settling = self->_enqueueRoomTask(roomId, [self, roomId, staged, committed] {
        return settleStagedStep(self, roomId, staged, committed);
    });
    co_await std::move(settling);
    if (committed && !self->_disposed) {
        auto catchingUp = self->_joinAndCatchUp(roomId);
        co_await std::move(catchingUp);
    }
    if (const std::optional<QString> removed = _recordedRemoval(staged); removed && !self->_disposed) {
        auto finishing = self->_finishRecordedRemoval(roomId, *removed);
        co_await std::move(finishing);
    }
}

QCoro::Task<bool> ChatRepository::_settleStagedBeforeCommit(QString roomId, bool forRemoval) {
    auto self = shared_from_this();
    // Up to two settling rounds: another caller's commit may lose its answer while one settles.
    for (int round = 0; round < 3; ++round) {
        if (self->_disposed)
            co_return false;
        auto reading = self->_db->getStagedOp(roomId);
        const std::optional<StagedOp> staged = co_await std::move(reading);
        if (self->_disposed)
            co_return false;
        if (!staged || (forRemoval && !staged->clientMsgId && _recordedRemoval(staged)))
            co_return true;
        if (round == 2)
            break;
        if (std::shared_ptr<Signal> running = self->_stagedLookups.value(roomId)) {
            auto waiting = Signal::wait(running);
            co_await std::move(waiting);
        } else {
            try {
                auto resolving = self->_resolveStagedOp(roomId);
                co_await std::move(resolving);
            } catch (const std::exception&) {
                // the record stays; the next read says so
            }
        }
    }
    co_return false;
}

bool ChatRepository::_stagedCommitBlocks(const std::optional<StagedOp>& staged, bool forRemoval) {
    const bool removalOnly = staged && !staged->clientMsgId && _recordedRemoval(staged);
    return staged.has_value() && !(forRemoval && removalOnly);
}

std::optional<QString> ChatRepository::_recordedRemoval(const std::optional<StagedOp>& staged) {
    static const QString marker = QStringLiteral("remove:");
    if (!staged || !staged->requestId || !staged->requestId->startsWith(marker))
        return std::nullopt;
    return staged->requestId->mid(marker.size());
}

QString ChatRepository::_removalRecordOf(const QString& userId) {
    return QStringLiteral("remove:") + userId;
}

QCoro::Task<int> ChatRepository::_finishRecordedRemoval(QString roomId, QString userId) {
    auto self = shared_from_this();
    if (_disposed || _removalsRunning.contains(roomId))
        co_return -1;
    _removalsRunning.insert(roomId);
    const auto release = qScopeGuard([self, roomId] { self->_removalsRunning.remove(roomId); });
    const QString record = _removalRecordOf(userId);

    // A member again (the room sync has just listed them): the server never took the removal.
    auto listing = _db->watchMembers(roomId)->first();
    const QList<Member> members = co_await std::move(listing);
    const bool member =
        std::any_of(members.begin(), members.end(), [&](const Member& m) { return m.userId == userId; });
    qsizetype left = 0;
    if (!member && !self->_disposed) {
        auto choosing = self->_devicesOfUser(roomId, userId);
        const QStringList devices = co_await std::move(choosing);
        if (self->_disposed)
            co_return -1;
        auto relaying = self->_relayRemovals(roomId, devices);
        left = co_await std::move(relaying);
    }
    if (left == 0 && !self->_disposed) {
        auto removing = self->_db->removeStagedOpIf(roomId, record, std::nullopt);
        co_await std::move(removing);
    }
    co_return int(left);
}

QCoro::Task<int> ChatRepository::_relayRemovals(QString roomId, QStringList devices) {
    auto self = shared_from_this();
    int left = int(devices.size());
    for (const QString& device : std::as_const(devices)) {
        if (self->_disposed)
            co_return left;
        bool relayed = false;
        try {
            auto relaying = self->_relayStagedRemove(roomId, device);
            relayed = co_await std::move(relaying);
        } catch (const std::exception&) {
        }
        if (!relayed)
            break;
        --left;
    }
    co_return left;
}

QCoro::Task<> ChatRepository::_applyStagedAnswer(QString roomId, bool accepted,
                                                 std::optional<StagedOp> known) {
    auto self = shared_from_this();
    std::optional<StagedOp> staged = known;
    if (!staged) {
        auto reading = _db->getStagedOp(roomId);
        staged = co_await std::move(reading);
    }
    if (accepted) {
        auto merging = _mls->mergePending(roomId);
        co_await std::move(merging);
    } else {
        auto clearing = _mls->clearPending(roomId);
        co_await std::move(clearing);
    }
    if (staged && staged->clientMsgId && _recordedRemoval(staged)) {
        auto unstaging = self->_db->clearStagedCommitIf(roomId, staged->requestId, *staged->clientMsgId);
        co_await std::move(unstaging);
    } else if (known) {
        // Only the caller's own record: one written over it meanwhile is another's to settle.
        auto unstaging = self->_db->removeStagedOpIf(roomId, known->requestId, known->clientMsgId);
        co_await std::move(unstaging);
    } else {
        auto unstaging = self->_db->removeStagedOp(roomId);
        co_await std::move(unstaging);
    }
}

QCoro::Task<qint64> ChatRepository::_handshakeEpochSeq(QString roomId, std::optional<qint64> stored) {
    auto self = shared_from_this();
    if (stored)
        self->_bumpHandshakeSeq(roomId, *stored);
    // A handshake above the epoch that the last own commit named can only be that commit or a
    // later one: its seq is needed only while nothing newer is known.
    if (const auto own = self->_unsequencedCommits.constFind(roomId);
        own != self->_unsequencedCommits.cend()) {
        const UnsequencedCommit commit = *own;
        self->_unsequencedCommits.remove(roomId);
        if (self->_lastHandshakeSeq.value(roomId, 0) <= commit.epochSeq) {
            try {
                auto asking = self->_api.commitSeqByClientId(roomId, commit.clientMsgId);
                const std::optional<qint64> seq = co_await std::move(asking);
                if (seq)
                    self->_bumpHandshakeSeq(roomId, *seq);
            } catch (const std::exception&) {
                // the commit learns the epoch from its catch-up after a refusal
            }
        }
    }
    const qint64 seq = self->_lastHandshakeSeq.value(roomId, 0);
    co_return seq;
}

QCoro::Task<QString> ChatRepository::_stageCommit(QString roomId, std::optional<QString> requestId) {
    auto self = shared_from_this();
    const QString clientMsgId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    StagedOpsCompanion staged;
    staged.roomId = roomId;
    // A removal names no request: the record keeps an earlier one's.
    if (requestId)
        staged.requestId = requestId;
    staged.clientMsgId = clientMsgId;
    staged.createdAt = db_time::now();
    auto staging = self->_db->putStagedOp(std::move(staged));
    co_await std::move(staging);
    co_return clientMsgId;
}

} // namespace zeltavo
