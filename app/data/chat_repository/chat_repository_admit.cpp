#include "data/chat_repository/chat_repository.h"

#include "core/base64.h"
#include "core/mls/mls_quiz.h"
#include "core/mls/mls_service.h"
#include "data/db/app_database.h"
#include "data/db/db_time.h"

#include <QScopeGuard>
#include <QUuid>

// Admitting joiners: a device that holds a room's group claims a join request, checks the quiz
// answer and the key package, catches the room up, adds the device and hands the commit and the
// Welcome to the server in one completion.

namespace zeltavo {

namespace {

const QString inviteKind = QStringLiteral("invite");

// The outcome of one admission try, as the completion answered it.
struct AdmitStep {
    enum class Outcome {
        none,    // no commit made (disposed, or the step never ran)
        blocked, // an earlier staged commit is still unresolved
        unavailable,
        ok,
        refused, // 409 with the server's code in `code`
        unknown, // the answer was lost; the staged commit stays
    };
    Outcome outcome = Outcome::none;
    QString code;
};

// In the room's queue: the admission commit, staged, completed and settled by its answer.
QCoro::Task<AdmitStep> admitStep(std::shared_ptr<ChatRepository> self, QString roomId, QString requestId,
                                 QString keyPackageB64) {
    AdmitStep step;
    // The epoch is read with the staged record, before the commit: only this queue changes the
    // group, so the commit is made in the epoch read here.
    auto reading = self->_db->commitFooting(roomId);
    const AppDatabase::CommitFooting footing = co_await std::move(reading);
    if (self->_disposed)
        co_return step;
    if (ChatRepository::_stagedCommitBlocks(footing.staged)) {
        step.outcome = AdmitStep::Outcome::blocked;
        co_return step;
    }

    auto adding = self->_mls->addMember(roomId, keyPackageB64);
    std::optional<MlsAddResult> added = co_await std::move(adding);
    if (!added) {
        step.outcome = AdmitStep::Outcome::unavailable;
        co_return step;
    }
    if (self->_disposed)
        co_return step; // the pending commit is cleared by the next sync

    auto epoching = self->_handshakeEpochSeq(roomId, footing.lastHandshakeSeq);
    const qint64 epochSeq = co_await std::move(epoching);
    if (self->_disposed)
        co_return step;

    auto staging = self->_stageCommit(roomId, requestId);
    const QString clientMsgId = co_await std::move(staging);
    if (self->_disposed)
        co_return step; // never sent: the next session's lookup drops it

    const OrderedJsonObject commit{{QStringLiteral("client_msg_id"), clientMsgId},
                                   {QStringLiteral("content"), added->commitEnvelope}};
    std::optional<QString> refusal;
    try {
        auto completing = self->_api.completeJoinRequest(requestId, commit, epochSeq, added->welcomeB64);
        refusal = co_await std::move(completing);
    } catch (const std::exception&) {
        step.outcome = AdmitStep::Outcome::unknown;
        co_return step;
    }
    if (self->_disposed)
        co_return step; // the staged commit stays for the lookup

    // The record is this step's own: a removal's names no join request.
    StagedOp staged;
    staged.roomId = roomId;
    staged.requestId = requestId;
    staged.clientMsgId = clientMsgId;
    auto applying = self->_applyStagedAnswer(roomId, !refusal, std::move(staged));
    co_await std::move(applying);
    if (!refusal) {
        step.outcome = AdmitStep::Outcome::ok;
        // The completion does not answer the commit's seq, and its own copy may be ingested only
        // after the commits queued behind this one: the room's next commit learns it before it
        // names its epoch (from the copy or its claim, else from the server).
        self->_unsequencedCommits.insert(roomId, {clientMsgId, epochSeq});
    } else {
        step.outcome = AdmitStep::Outcome::refused;
        step.code = *refusal;
    }
    co_return step;
}

bool holdsIdentity(const QList<MemberInfo>& members, const QString& deviceId) {
    return std::any_of(members.begin(), members.end(),
                       [&deviceId](const MemberInfo& member) { return member.identity == deviceId; });
}

} // namespace

QCoro::Task<> ChatRepository::_syncJoinRequests(QString roomId) {
    if (_disposed)
        co_return;
    auto self = shared_from_this();
    try {
        auto listing = _api.listJoinRequests(roomId);
        const JoinRequestListing requests = co_await std::move(listing);
        if (self->_disposed)
            co_return;
        for (const QJsonObject& request : requests.pending) {
            const std::optional<QString> id = json::textOf(request.value(QLatin1String("id")));
            if (!id)
                continue;
            auto handling = self->_handleJoinRequest(roomId, *id);
            co_await std::move(handling);
            if (self->_disposed)
                co_return;
        }
        for (const QJsonObject& request : requests.orphaned) {
            const std::optional<QString> id = json::textOf(request.value(QLatin1String("id")));
            if (!id)
                continue;
            const QString requestId = *id;
            self->_startBackground(
                [self, roomId, requestId] { return self->_handleOrphan(roomId, requestId); });
        }
        const bool invitePending =
            std::any_of(requests.pending.begin(), requests.pending.end(),
                        [](const QJsonObject& r) { return r.value(QLatin1String("kind")) == inviteKind; });
        const bool inviteEntering =
            std::any_of(requests.inProgress.begin(), requests.inProgress.end(), [](const QJsonObject& r) {
                return r.value(QLatin1String("kind")) == inviteKind &&
                       r.value(QLatin1String("status")) == QLatin1String("claimed");
            });
        if (!invitePending && !inviteEntering && self->onNoInviteRequests)
            self->onNoInviteRequests(roomId);
    } catch (const std::exception&) {
        // the next room sync lists the requests again
    }
}

QCoro::Task<> ChatRepository::_handleJoinRequest(QString roomId, QString joinRequestId) {
    if (_disposed || _handlingJoinRequests.contains(joinRequestId))
        co_return;
    auto self = shared_from_this();
    _handlingJoinRequests.insert(joinRequestId);
    const auto release =
        qScopeGuard([self, joinRequestId] { self->_handlingJoinRequests.remove(joinRequestId); });

    try {
        auto checking = _mls->isEncrypted(roomId);
        const bool holdsGroup = co_await std::move(checking);
        if (!holdsGroup || self->_disposed)
            co_return;

        auto claiming = self->_api.claimJoinRequest(joinRequestId);
        const std::optional<QJsonObject> claimed = co_await std::move(claiming);
        if (!claimed || self->_disposed)
            co_return;
        const QString keyPackage =
            json::textOf(claimed->value(QLatin1String("key_package"))).value_or(QString());
        const QString userId = json::textOf(claimed->value(QLatin1String("user_id"))).value_or(QString());
        const QString deviceId = json::textOf(claimed->value(QLatin1String("device_id"))).value_or(QString());

        auto gating = self->_passesQuizGate(joinRequestId, *claimed, keyPackage);
        const bool passed = co_await std::move(gating);
        if (!passed || self->_disposed)
            co_return;

        auto verifying = self->_verifyKeyPackage(keyPackage, userId, deviceId);
        const KpVerification verdict = co_await std::move(verifying);
        if (self->_disposed)
            co_return;
        if (verdict == KpVerification::invalid) {
            auto rejecting = self->_api.rejectJoinRequest(joinRequestId);
            co_await std::move(rejecting);
            co_return;
        }
        if (verdict == KpVerification::unavailable)
            co_return; // unanswered: the server offers it again when the claim lapses

        const qint64 throughSeq = json::integerOf(claimed->value(QLatin1String("room_last_seq"))).value_or(0);
        auto catchingUp = self->_joinAndCatchUp(roomId, throughSeq);
        const bool caughtUp = co_await std::move(catchingUp);
        if (!caughtUp || self->_disposed)
            co_return;
        self->_bumpHandshakeSeq(
            roomId, json::integerOf(claimed->value(QLatin1String("last_handshake_seq"))).value_or(0));

        // A device that is still a leaf of the group is taken out before it is added again.
        auto listing = self->_mls->listMembers(roomId);
        const QList<MemberInfo> members = co_await std::move(listing);
        if (self->_disposed)
            co_return;
        if (holdsIdentity(members, deviceId)) {
            auto removing = self->_relayStagedRemove(roomId, deviceId);
            const bool removed = co_await std::move(removing);
            if (!removed || self->_disposed)
                co_return;
        }

        int blockedRounds = 0;
        for (int tries = 0; tries < 2;) {
            auto settling = self->_settleStagedBeforeCommit(roomId);
            const bool clear = co_await std::move(settling);
            if (!clear || self->_disposed)
                co_return;

            auto queued =
                self->_enqueueRoomWork<AdmitStep>(roomId, [self, roomId, joinRequestId, keyPackage] {
                    return admitStep(self, roomId, joinRequestId, keyPackage);
                });
            const std::optional<AdmitStep> step = co_await std::move(queued);
            if (!step || self->_disposed)
                co_return;

            switch (step->outcome) {
            case AdmitStep::Outcome::blocked:
                // Another commit lost its answer in between: settle it first, a few times at most.
                if (++blockedRounds > 2)
                    co_return;
                continue;
            case AdmitStep::Outcome::ok:
                self->_startBackground([self, roomId] { return self->_syncJoinRequests(roomId); });
                co_return;
            case AdmitStep::Outcome::unknown:
                self->_startBackground([self, roomId] { return self->_resolveStagedOp(roomId); });
                co_return;
            case AdmitStep::Outcome::refused:
                if (step->code != QLatin1String("stale_epoch"))
                    co_return;
                break;
            case AdmitStep::Outcome::none:
            case AdmitStep::Outcome::unavailable:
                co_return;
            }
            ++tries;
            if (tries >= 2)
                co_return;
            auto again = self->_joinAndCatchUp(roomId);
            const bool caughtUpAgain = co_await std::move(again);
            if (!caughtUpAgain || self->_disposed)
                co_return;
        }
    } catch (const std::exception&) {
        // left unanswered: a later sync or announcement takes it up again
    }
}

QCoro::Task<bool> ChatRepository::_passesQuizGate(QString joinRequestId, QJsonObject claimed,
                                                  QString keyPackageB64) {
    auto self = shared_from_this();
    const std::optional<QString> inviteId = json::textOf(claimed.value(QLatin1String("invite_id")));
    if (!inviteId)
        co_return true;
    const std::optional<QString> sealed = json::textOf(claimed.value(QLatin1String("quiz_answer_sealed")));

    auto reading = _db->myInviteById(*inviteId);
    const std::optional<MyInvite> invite = co_await std::move(reading);
    if (self->_disposed)
        co_return false;

    if (!invite || !invite->quizSecretKey) {
        if (!sealed)
            co_return true;
        // An answer to a quiz this device never set: nothing here can check it.
        auto rejecting = self->_api.rejectJoinRequest(joinRequestId);
        co_await std::move(rejecting);
        co_return false;
    }

    if (sealed) {
        bool correct = false;
        try {
            const std::optional<QByteArray> secretKey = decodeBase64(*invite->quizSecretKey);
            const std::optional<QByteArray> keyPackage = decodeBase64(keyPackageB64);
            const std::optional<QByteArray> sealedBytes = decodeBase64(*sealed);
            if (secretKey && keyPackage && sealedBytes) {
                auto opening = quizOpen(*secretKey, *keyPackage, *sealedBytes);
                const QByteArray opened = co_await std::move(opening);
                auto normalising = quizNormalize(invite->quizAnswer.value_or(QString()));
                const QString expected = co_await std::move(normalising);
                correct = QString::fromUtf8(opened) == expected;
            }
        } catch (const std::exception&) {
            correct = false; // an answer that does not open is a wrong one
        }
        if (self->_disposed)
            co_return false;
        if (correct)
            co_return true;
    }

    auto rejecting = self->_api.rejectJoinRequest(joinRequestId, QStringLiteral("quiz_wrong"));
    const std::optional<RejectQuizState> quiz = co_await std::move(rejecting);
    if (quiz && quiz->locked && !self->_disposed) {
        auto locking = self->_db->markInviteQuizLocked(*inviteId);
        co_await std::move(locking);
    }
    co_return false;
}

QCoro::Task<ChatRepository::KpVerification>
ChatRepository::_verifyKeyPackage(QString keyPackageB64, QString userId, QString deviceId) {
    auto self = shared_from_this();
    auto reading = _mls->keyPackageInfo(keyPackageB64);
    const std::optional<MemberInfo> info = co_await std::move(reading);
    if (!info || info->identity != deviceId)
        co_return KpVerification::invalid;
    if (self->_disposed)
        co_return KpVerification::unavailable;

    try {
        auto fetching = self->_api.deviceKeys(userId);
        const QList<QJsonObject> keys = co_await std::move(fetching);
        if (self->_disposed)
            co_return KpVerification::unavailable;
        const auto entry = std::find_if(keys.begin(), keys.end(), [&deviceId](const QJsonObject& key) {
            return key.value(QLatin1String("device_id")) == deviceId;
        });
        // Not listed yet: a joiner registers its key in the background after it asked, so the
        // request waits for a later try instead of being refused for good.
        if (entry == keys.end())
            co_return KpVerification::unavailable;
        const std::optional<QString> publicKey = json::textOf(entry->value(QLatin1String("public_key")));
        const std::optional<QByteArray> keyBytes = publicKey ? decodeBase64(*publicKey) : std::nullopt;
        if (!keyBytes)
            co_return KpVerification::unavailable;
        if (*keyBytes != info->signatureKey)
            co_return KpVerification::invalid;
        // A directory key other than the pinned one is a swapped key, not a new device.
        auto pinning = self->_pinObserved(userId, deviceId, *publicKey);
        const bool pinned = co_await std::move(pinning);
        if (!pinned)
            co_return KpVerification::invalid;
    } catch (const std::exception&) {
        co_return KpVerification::unavailable;
    }
    co_return KpVerification::valid;
}

QCoro::Task<> ChatRepository::_handleOrphan(QString roomId, QString joinRequestId) {
    const QString key = QStringLiteral("orphan:") + joinRequestId;
    if (_disposed || _handlingJoinRequests.contains(key))
        co_return;
    auto self = shared_from_this();
    _handlingJoinRequests.insert(key);
    const auto release = qScopeGuard([self, key] { self->_handlingJoinRequests.remove(key); });

    try {
        auto checking = _mls->isEncrypted(roomId);
        const bool holdsGroup = co_await std::move(checking);
        if (!holdsGroup || self->_disposed)
            co_return;
        auto fetching = self->_api.getJoinRequest(joinRequestId);
        const std::optional<QJsonObject> request = co_await std::move(fetching);
        if (!request || self->_disposed)
            co_return;
        const std::optional<QString> deviceId = json::textOf(request->value(QLatin1String("device_id")));
        if (!deviceId || deviceId->isEmpty())
            co_return;

        auto listing = self->_mls->listMembers(roomId);
        const QList<MemberInfo> members = co_await std::move(listing);
        if (self->_disposed)
            co_return;
        if (holdsIdentity(members, *deviceId)) {
            auto removing = self->_relayStagedRemove(roomId, *deviceId);
            const bool removed = co_await std::move(removing);
            if (!removed || self->_disposed)
                co_return; // still orphaned: a later pass tries again
        }
        auto resolving = self->_api.resolveJoinRequest(joinRequestId);
        co_await std::move(resolving);
    } catch (const std::exception&) {
    }
}

QCoro::Task<JoinDoorSummaries> ChatRepository::joinDoorSummaries(QString roomId) {
    auto self = shared_from_this();
    Activity activity = _activity();
    auto listing = _api.listJoinRequests(roomId);
    const JoinRequestListing requests = co_await std::move(listing);
    JoinDoorSummaries summaries;
    for (const QJsonObject& request : requests.inProgress)
        if (request.value(QLatin1String("kind")) == inviteKind)
            summaries.entering.append(request);
    for (const QJsonObject& request : requests.pending)
        if (request.value(QLatin1String("kind")) == inviteKind)
            summaries.pending.append(request);
    co_return summaries;
}

} // namespace zeltavo
