/*
 * Pairs server calls about invites and approvals with the state this device keeps. Creating an
 * invite stores its row before syncing the room's list, since the sync matches entries to stored
 * rows by id, and the returned invite is read from the database after that. Listing and refreshing
 * share the same sync; listing passes errors on, refreshing swallows them. The repository can be
 * disposed during a suspension, so creating and revoking check it again before they write.
 * Approvals skip the database: they are kept in memory, and an update signal during a fetch keeps
 * that answer out of the cache.
 */
#include "data/chat_repository/chat_repository.h"

#include "core/json/ordered_json.h"
#include "data/chat_repository/send_support.h"
#include "data/chat_repository/state_error.h"
#include "data/db/app_database.h"
#include "data/db/db_time.h"
#include "platform/error.h"

#include <QDateTime>

// Invites of this device (stored with their quiz, so that only this device checks its joiners'
// answers) and the approval records behind approval cards.

namespace zeltavo {

using send_support::requireLive;

namespace {

// A missing value and text that is not an ISO date both give an invalid QDateTime, so callers test
// isValid() instead of catching an error.
QDateTime timeOf(const QJsonValue& value) {
    return value.isString() ? QDateTime::fromString(value.toString(), Qt::ISODateWithMs) : QDateTime();
}

// The server's invite id; empty when it has none (such an entry matches no stored row).
QString inviteIdOf(const QJsonObject& invite) {
    return json::textOf(invite.value(QLatin1String("id"))).value_or(QString());
}

qint64 useCountOf(const QJsonObject& invite) {
    return json::integerOf(invite.value(QLatin1String("use_count"))).value_or(0);
}

bool quizLockedOf(const QJsonObject& invite) {
    return invite.value(QLatin1String("quiz_locked")).toBool(false);
}

} // namespace

QCoro::Task<MyInvite> ChatRepository::createInvite(QString roomId, qint64 maxUses,
                                                   std::optional<InviteQuiz> quiz,
                                                   std::optional<qint64> lifetimeDays) {
    auto self = shared_from_this();
    Activity activity = _activity();
    requireLive(*this);
    // The server is told whether there is a quiz, not what it is: question, answer and keys go
    // into the local row alone.
    auto creating = _api.createInvite(roomId, quiz.has_value(), maxUses, lifetimeDays);
    const QJsonObject invite = co_await std::move(creating);
    requireLive(*self);

    const std::optional<QString> id = json::textOf(invite.value(QLatin1String("id")));
    const std::optional<QString> code = json::textOf(invite.value(QLatin1String("code")));
    const std::optional<qint64> answeredMaxUses = json::integerOf(invite.value(QLatin1String("max_uses")));
    const QDateTime expiresAt = timeOf(invite.value(QLatin1String("expires_at")));
    // A row without these could never be matched, shown or expired: store nothing.
    if (!id || id->isEmpty() || !code || !answeredMaxUses || !expiresAt.isValid())
        throw FormatError(QStringLiteral("invite answer without id, code, max_uses or expires_at"));

    MyInvitesCompanion row;
    row.id = *id;
    row.roomId = roomId;
    row.code = *code;
    // The limit comes from the server's answer, not from the maxUses asked for, so the row shows
    // what the server reported.
    row.maxUses = *answeredMaxUses;
    row.useCount = useCountOf(invite);
    row.expiresAt = db_time::fromDateTime(expiresAt);
    row.revoked = false;
    // Whole seconds by integer division: a clock of 1999 ms is stored as 1.
    row.createdAt = self->_nowMs() / 1000;
    row.quizQuestion = quiz ? std::optional<QString>(quiz->question) : std::nullopt;
    row.quizAnswer = quiz ? std::optional<QString>(quiz->answer) : std::nullopt;
    row.quizSecretKey = quiz ? std::optional<QString>(quiz->secretKeyB64) : std::nullopt;
    row.quizPublicKey = quiz ? std::optional<QString>(quiz->publicKeyB64) : std::nullopt;
    row.quizLocked = false;
    auto storing = self->_db->upsertMyInvite(row);
    co_await std::move(storing);
    requireLive(*self);

    // Has to follow the upsert, or the sync would find no row for the new invite. A failed listing
    // is swallowed there, so it does not make a created invite look like a failure.
    auto refreshing = self->refreshInvites(roomId);
    co_await std::move(refreshing);
    requireLive(*self);

    // Read back rather than answered from the values above, because the sync may have changed the
    // row. If it is no longer among the room's invites, the caller gets a StateError.
    auto reading = self->_db->watchMyInvites(roomId)->first();
    const QList<MyInvite> mine = co_await std::move(reading);
    for (const MyInvite& stored : mine)
        if (stored.id == *id) {
            MyInvite answer = stored;
            co_return answer;
        }
    throw StateError(QStringLiteral("the new invite is not stored"));
}

QCoro::Task<QList<QJsonObject>> ChatRepository::_syncInvites(QString roomId) {
    auto self = shared_from_this();
    auto listing = _api.listInvites(roomId);
    QList<QJsonObject> invites = co_await std::move(listing);
    // After disposal the fetched list is still handed back, but the database is left alone.
    if (self->_disposed)
        co_return invites;
    QHash<QString, InviteServerState> server;
    for (const QJsonObject& invite : std::as_const(invites)) {
        const QString id = inviteIdOf(invite);
        // An entry without an id stays in the returned list and is merely kept out of the sync. If
        // an id came twice, the later entry would win.
        if (!id.isEmpty())
            server.insert(id, InviteServerState{quizLockedOf(invite), useCountOf(invite)});
    }
    auto syncing = self->_db->syncMyInvites(roomId, server);
    co_await std::move(syncing);
    co_return invites;
}

// Sums up the server's list, not the stored rows, so invites made elsewhere appear too. Missing
// numbers become 0 and a missing or unreadable expiry an invalid time.
QCoro::Task<QList<ChatRepository::RoomInviteSummary>> ChatRepository::listRoomInvites(QString roomId) {
    auto self = shared_from_this();
    Activity activity = _activity();
    auto syncing = _syncInvites(roomId);
    const QList<QJsonObject> invites = co_await std::move(syncing);
    QList<RoomInviteSummary> summaries;
    summaries.reserve(invites.size());
    for (const QJsonObject& invite : invites) {
        RoomInviteSummary summary;
        summary.createdBy = json::textOf(invite.value(QLatin1String("created_by")));
        summary.expiresAt = timeOf(invite.value(QLatin1String("expires_at")));
        summary.id = inviteIdOf(invite);
        summary.maxUses = json::integerOf(invite.value(QLatin1String("max_uses"))).value_or(0);
        summary.useCount = useCountOf(invite);
        summaries.append(summary);
    }
    co_return summaries;
}

QCoro::Task<> ChatRepository::refreshInvites(QString roomId) {
    auto self = shared_from_this();
    Activity activity = _activity();
    try {
        auto syncing = _syncInvites(roomId);
        co_await std::move(syncing);
    } catch (const std::exception&) {
        // the next listing tries again
    }
}

QCoro::Task<> ChatRepository::revokeInvite(QString roomId, QString inviteId) {
    auto self = shared_from_this();
    Activity activity = _activity();
    auto revoking = _api.revokeInvite(roomId, inviteId);
    // The server comes first: if it refuses or cannot be reached, the exception leaves here and
    // the local row is not marked revoked.
    co_await std::move(revoking);
    requireLive(*self);
    auto marking = self->_db->markInviteRevoked(inviteId);
    co_await std::move(marking);
}

QCoro::Task<QJsonObject> ChatRepository::fetchApproval(QString approvalId, bool force) {
    auto self = shared_from_this();
    Activity activity = _activity();
    // Forcing skips the cached copy, but the fresh answer may still replace it below.
    if (!force) {
        const auto cached = _approvalCache.constFind(approvalId);
        if (cached != _approvalCache.cend()) {
            QJsonObject approval = *cached;
            co_return approval;
        }
    }
    // An update announced while the answer is on its way may postdate it: such an answer is
    // handed out but not cached, so the next read asks again.
    auto updated = std::make_shared<bool>(false);
    const QMetaObject::Connection watch = QObject::connect(this, &ChatRepository::approvalUpdates, this,
                                                           [updated, approvalId](const QString& id) {
                                                               if (id == approvalId)
                                                                   *updated = true;
                                                           });
    // The failure is held back until the signal is disconnected; rethrowing at once would leave
    // one more live connection behind for each failed fetch.
    std::optional<QJsonObject> approval;
    std::exception_ptr failure;
    try {
        auto fetching = _api.getApproval(approvalId);
        approval = co_await std::move(fetching);
    } catch (...) {
        failure = std::current_exception();
    }
    QObject::disconnect(watch);
    if (failure)
        std::rethrow_exception(failure);
    if (!*updated)
        self->_approvalCache.insert(approvalId, *approval);
    QJsonObject answer = *approval;
    co_return answer;
}

} // namespace zeltavo
