/*
 * Carries a join from the server request to an entered room, with pending rows in the database
 * that let polling resume later. joinRoom gets the room at once or stores a row and starts a poll
 * loop; _requestDeviceJoins stores such rows for rooms whose group the device lacks. The loop
 * joins from the Welcome, then _ackAndEnter acknowledges, removes the row, stores the room and
 * catches up. Device joins that end otherwise pass through endJoinRow to the refiling path, which
 * files through _requestDeviceJoins again. Sets of ids in progress prevent double work, and group
 * joins, room upserts and group discards run in the room's queue.
 */
#include "data/chat_repository/chat_repository.h"

#include "core/api/api_errors.h"
#include "core/mls/mls_quiz.h"
#include "core/mls/mls_service.h"
#include "data/db/app_database.h"
#include "data/db/db_time.h"
#include "platform/error.h"

#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

// Joining rooms and devices: the joiner's side. Invite joins and device joins leave a pending
// join row that is polled until the request ends; device joins that end without success are
// filed again with a back-off.

namespace zeltavo {

namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

const QString mlsMode = QStringLiteral("mls10");
const QString inviteKind = QStringLiteral("invite");
const QString closedStatus = QStringLiteral("closed");

// How long refiling for a room is put off after a filing that succeeded.
constexpr milliseconds kRefileQuiet = 30s;
// Lower bound for the refile timer: a remaining quiet time of 3 ms still waits 50 ms.
constexpr milliseconds kRefileMinimum = 50ms;

// Missing and empty text are treated alike, because the ids read through this become row keys and
// queue names; the FormatError names both the object and the key.
QString requiredText(const QJsonObject& object, const char* key, const char* what) {
    const std::optional<QString> text = json::textOf(object.value(QLatin1String(key)));
    if (!text || text->isEmpty())
        throw FormatError(QLatin1String(what) + QStringLiteral(" without \"") + QLatin1String(key) +
                          QStringLiteral("\""));
    return *text;
}

// The queue helpers are free coroutines with by-value parameters: their frames own the arguments.
// If the queued lambdas were coroutines themselves, their captures would be lost once the lambda
// object was destroyed, even with the coroutine still suspended.
QCoro::Task<> upsertInQueue(std::shared_ptr<ChatRepository> self, QJsonObject room) {
    auto upserting = self->_upsertRoomFromJson(std::move(room));
    co_await std::move(upserting);
}

QCoro::Task<> discardInQueue(std::shared_ptr<ChatRepository> self, QString roomId) {
    auto discarding = self->_mls->discardGroup(roomId);
    co_await std::move(discarding);
}

QCoro::Task<bool> joinInQueue(std::shared_ptr<ChatRepository> self, QString roomId, QString welcomeB64) {
    auto joining = self->_mls->joinFromWelcome(roomId, welcomeB64);
    const bool joined = co_await std::move(joining);
    co_return joined;
}

// An ended join: an invite join's row stays closed for the user to see; a device join's row goes
// and the device files again.
QCoro::Task<> endJoinRow(std::shared_ptr<ChatRepository> self, PendingJoin row, QString refileRoomId) {
    if (row.kind == inviteKind) {
        auto closing = self->_db->closePendingJoin(row.requestId);
        co_await std::move(closing);
        co_return;
    }
    auto removing = self->_db->removePendingJoin(row.requestId);
    co_await std::move(removing);
    if (self->_disposed)
        co_return;
    // Started in the background so that the poll loop which ended the row can finish without
    // waiting for the new filing.
    self->_startBackground([self, refileRoomId] { return self->_refileDeviceJoinIfNeeded(refileRoomId); });
}

QCoro::Task<std::optional<Room>> storedRoom(std::shared_ptr<ChatRepository> self, QString roomId) {
    auto reading = self->_db->watchRoom(roomId)->first();
    std::optional<Room> room = co_await std::move(reading);
    co_return room;
}

} // namespace

// The first poll goes out at once, polls 1 to 19 follow 3 s apart, which covers about the first
// minute (19 × 3 s = 57 s), and from poll 20 on the wait is 15 s.
milliseconds ChatRepository::_joinPollWait(int poll) {
    if (poll <= 0)
        return 0ms;
    return poll < 20 ? milliseconds(3s) : milliseconds(15s);
}

// Doubles per failure up to a cap: 1 failure gives 60 s, 2 give 120 s, and 5 or more give 960 s.
// The clamp also keeps the shift in range for large or negative counts.
milliseconds ChatRepository::_refileBackoff(int failures) {
    return milliseconds(30s) * (1 << std::clamp(failures, 0, 5));
}

QCoro::Task<std::optional<JoinOutcome>> ChatRepository::joinRoom(QString inviteCode,
                                                                 std::optional<QString> quizAnswer,
                                                                 std::optional<QByteArray> quizPublicKey,
                                                                 std::optional<QString> inviteText) {
    // Disposal at this or a later step gives an empty result, not an exception; server errors and
    // malformed answers do reach the caller as exceptions.
    if (_disposed)
        co_return std::nullopt;
    auto self = shared_from_this();
    Activity activity = _activity();

    auto creating = _mls->createKeyPackageB64();
    const std::optional<QString> keyPackage = co_await std::move(creating);
    if (self->_disposed)
        co_return std::nullopt;

    std::optional<QString> sealedAnswer;
    // An answer is sealed when key package, public key and answer are all there; otherwise the
    // request goes out without one.
    if (keyPackage && quizPublicKey && quizAnswer) {
        auto normalising = quizNormalize(*quizAnswer);
        const QString normalised = co_await std::move(normalising);
        // The seal takes the raw bytes of the very key package sent with the request, so both must
        // come from the same createKeyPackageB64 call.
        const QByteArray keyPackageBytes = QByteArray::fromBase64(keyPackage->toLatin1());
        auto sealing = quizSeal(*quizPublicKey, keyPackageBytes, normalised.toUtf8());
        const QByteArray sealed = co_await std::move(sealing);
        sealedAnswer = QString::fromLatin1(sealed.toBase64());
        if (self->_disposed)
            co_return std::nullopt;
    }

    auto asking = self->_api.joinRoom(inviteCode, keyPackage, sealedAnswer);
    const std::optional<JoinRoomAnswer> answer = co_await std::move(asking);
    if (!answer || self->_disposed)
        co_return std::nullopt;

    if (!answer->room) {
        if (!answer->joinRequest)
            throw FormatError(QStringLiteral("join answer: neither a room nor a join request"));
        const QJsonObject& request = *answer->joinRequest;
        const QString requestId = requiredText(request, "id", "join request");
        const QString roomId = requiredText(request, "room_id", "join request");

        // Closed rows from earlier attempts at this room go first, so that the user does not see
        // an old ended join beside the new pending one.
        auto clearing = self->_db->removeClosedPendingJoins(roomId);
        co_await std::move(clearing);
        if (self->_disposed)
            co_return std::nullopt;
        PendingJoinsCompanion row;
        row.requestId = requestId;
        row.roomId = roomId;
        row.roomName = json::textOf(request.value(QLatin1String("room_name")));
        row.createdAt = db_time::now();
        if (inviteText)
            row.inviteCode = std::optional<QString>(inviteText->trimmed());
        auto adding = self->_db->addPendingJoin(row);
        co_await std::move(adding);
        if (self->_disposed)
            co_return std::nullopt;
        // Started after the row is stored, because the loop looks the row up when the request ends
        // and would otherwise find nothing to close or remove.
        self->_startBackground([self, requestId] { return self->_pollPendingJoin(requestId); });
        JoinOutcome outcome;
        outcome.pending = true;
        co_return outcome;
    }

    const QJsonObject room = *answer->room;
    const QString roomId = requiredText(room, "id", "room");
    // The room must be stored before catching up, and the upsert waits its turn among the room's
    // other queued work. A false result means it was not carried out, and the join ends with an
    // empty outcome.
    auto upserting = self->_enqueueRoomTask(roomId, [self, room] { return upsertInQueue(self, room); });
    const bool upserted = co_await std::move(upserting);
    if (!upserted || self->_disposed)
        co_return std::nullopt;
    auto catchingUp = self->_joinAndCatchUp(roomId);
    co_await std::move(catchingUp);
    if (self->_disposed)
        co_return std::nullopt;
    auto reading = storedRoom(self, roomId);
    std::optional<Room> stored = co_await std::move(reading);
    JoinOutcome outcome;
    outcome.room = std::move(stored);
    co_return outcome;
}

QCoro::Task<std::optional<Room>> ChatRepository::joinedRoomForInvite(QString inviteCode) {
    if (_disposed)
        co_return std::nullopt;
    auto self = shared_from_this();
    Activity activity = _activity();
    auto probing = _api.inviteJoinedRoomId(inviteCode);
    const std::optional<QString> roomId = co_await std::move(probing);
    if (!roomId || self->_disposed)
        co_return std::nullopt;
    auto reading = storedRoom(self, *roomId);
    std::optional<Room> room = co_await std::move(reading);
    co_return room;
}

QCoro::Task<> ChatRepository::dismissClosedJoin(QString requestId) {
    if (_disposed)
        co_return;
    auto self = shared_from_this();
    Activity activity = _activity();
    auto removing = _db->removePendingJoin(requestId);
    co_await std::move(removing);
}

// Files one join request per room and reports whether the caller may consider the rooms dealt
// with; false makes the refiling path back off. An exception stops the remaining rooms and leaves
// requests already stored in place.
QCoro::Task<bool> ChatRepository::_requestDeviceJoins(QStringList roomIds) {
    if (_disposed)
        co_return false;
    auto self = shared_from_this();

    auto reading = _db->allPendingJoins();
    const QList<PendingJoin> joins = co_await std::move(reading);
    if (self->_disposed)
        co_return false;
    QSet<QString> open;
    for (const PendingJoin& join : joins)
        if (join.status != closedStatus)
            open.insert(join.roomId);
    // Rooms with a join still open are skipped and repeats collapse: for rooms A, A, B with an
    // open join for B, just A is needed. A closed row does not count as open, so it does not hold
    // up a new filing.
    QStringList needed;
    for (const QString& roomId : roomIds)
        if (!open.contains(roomId) && !needed.contains(roomId))
            needed.append(roomId);
    if (needed.isEmpty())
        co_return true;

    bool filed = false;
    qsizetype entered = 0; // rooms whose group the device holds by now
    for (const QString& roomId : std::as_const(needed)) {
        if (self->_disposed)
            co_return filed;
        if (self->_deviceJoinInFlight.contains(roomId))
            continue;
        // Marked before the first suspension in this round, so that a parallel call cannot file
        // for the same room meanwhile. The guard clears the mark at the end of the round, also on
        // continue, return or exception.
        self->_deviceJoinInFlight.insert(roomId);
        const auto release = qScopeGuard([self, roomId] { self->_deviceJoinInFlight.remove(roomId); });

        // Read again just before filing: the caller's look at the group is older, and an invite
        // join may have entered from its Welcome since (its pending row already gone).
        auto checking = self->_mls->isEncrypted(roomId);
        const bool holdsGroup = co_await std::move(checking);
        if (self->_disposed)
            co_return filed;
        if (holdsGroup) {
            ++entered;
            continue;
        }

        auto creating = self->_mls->createKeyPackageB64();
        const std::optional<QString> keyPackage = co_await std::move(creating);
        if (self->_disposed)
            co_return filed;
        // Without a key package the room counts neither as filed nor as entered, which can turn
        // the final answer into false.
        if (!keyPackage)
            continue;
        auto filing = self->_api.bootstrapJoinRequests(*keyPackage, QStringList{roomId});
        const QList<QJsonObject> requests = co_await std::move(filing);
        if (self->_disposed)
            co_return filed;
        for (const QJsonObject& request : requests) {
            const QString requestId = requiredText(request, "id", "join request");
            PendingJoinsCompanion row;
            row.requestId = requestId;
            row.roomId = requiredText(request, "room_id", "join request");
            // The kind decides later how the row ends and whether the device counts as joined; a
            // request without one is taken as a device join by link.
            row.kind = json::textOf(request.value(QLatin1String("kind"))).value_or(QStringLiteral("link"));
            row.createdAt = db_time::now();
            auto adding = self->_db->addPendingJoin(row);
            co_await std::move(adding);
            if (self->_disposed)
                co_return filed;
            self->_startBackground([self, requestId] { return self->_pollPendingJoin(requestId); });
        }
        if (!requests.isEmpty())
            filed = true;
    }
    // One filed request is enough for true. With none filed, the group must be held for all needed
    // rooms: of two rooms, one held and one without a key package gives 1 against 2, so false.
    co_return filed || entered == needed.size();
}

QCoro::Task<> ChatRepository::_pollPendingJoin(QString requestId) {
    // One loop per request: resuming may start polls for rows that are already being polled, and
    // those extra calls end here.
    if (_disposed || _pollingJoins.contains(requestId))
        co_return;
    auto self = shared_from_this();
    _pollingJoins.insert(requestId);
    const auto release = qScopeGuard([self, requestId] { self->_pollingJoins.remove(requestId); });

    // An abandonment that failed is tried again by the next polls, without joining again.
    bool abandonFailed = false;
    try {
        for (int poll = 0;; ++poll) {
            if (self->_disposed)
                co_return;
            // The test hook, when set, replaces the normal waits entirely.
            const milliseconds wait =
                self->_joinPollWaitForTesting ? self->_joinPollWaitForTesting(poll) : _joinPollWait(poll);
            if (wait > 0ms) {
                auto sleeping = self->_sleep(wait);
                const bool slept = co_await std::move(sleeping);
                // A sleep that reports false ends the loop but leaves the row, so polling can be
                // resumed from it.
                if (!slept)
                    co_return;
            }

            auto fetching = self->_api.getJoinRequest(requestId);
            const std::optional<QJsonObject> request = co_await std::move(fetching);
            if (self->_disposed)
                co_return;

            // With no request in the answer there is no room id to read, so the row's own room is
            // used for refiling. If the row has gone too, there is nothing left to end.
            if (!request) {
                auto reading = self->_db->pendingJoinRow(requestId);
                const std::optional<PendingJoin> row = co_await std::move(reading);
                if (row && !self->_disposed) {
                    auto ending = endJoinRow(self, *row, row->roomId);
                    co_await std::move(ending);
                }
                co_return;
            }

            const QString status = json::textOf(request->value(QLatin1String("status"))).value_or(QString());
            const QString roomId = json::textOf(request->value(QLatin1String("room_id"))).value_or(QString());
            const std::optional<QString> welcome = json::textOf(request->value(QLatin1String("welcome")));

            if (status == QLatin1String("committed") && welcome) {
                if (roomId.isEmpty())
                    throw FormatError(QStringLiteral("join request without \"room_id\""));
                if (!abandonFailed) {
                    const QString welcomeB64 = *welcome;
                    auto joining = self->_enqueueRoomWork<bool>(
                        roomId, [self, roomId, welcomeB64] { return joinInQueue(self, roomId, welcomeB64); });
                    // An empty result from the queue counts as not joined, just like false, and
                    // leads to abandoning the request.
                    const std::optional<bool> joined = co_await std::move(joining);
                    if (self->_disposed)
                        co_return;
                    if (joined.value_or(false)) {
                        // The roster is checked before the acknowledgement, while the pending row
                        // still exists; an exception here leaves that row for a later resume.
                        auto checking = self->_verifyRoster(roomId);
                        co_await std::move(checking);
                        if (self->_disposed)
                            co_return;
                        auto entering = self->_ackAndEnter(requestId, roomId);
                        co_await std::move(entering);
                        co_return;
                    }
                }
                // Has its own handler because the outer one would end the polling. After a failure
                // the loop waits as usual, asks for the status again and, if it is unchanged, goes
                // straight back to abandoning.
                try {
                    auto abandoning = self->_api.abandonJoinRequest(requestId);
                    co_await std::move(abandoning);
                } catch (const std::exception&) {
                    abandonFailed = true;
                    continue;
                }
                if (self->_disposed)
                    co_return;
                // The row ends after the server has accepted the abandonment; ending it earlier
                // would leave no row from which to repeat a failed attempt.
                auto reading = self->_db->pendingJoinRow(requestId);
                const std::optional<PendingJoin> row = co_await std::move(reading);
                if (row && !self->_disposed) {
                    auto ending = endJoinRow(self, *row, roomId);
                    co_await std::move(ending);
                }
                co_return;
            }
            if (status == QLatin1String("active")) {
                // No Welcome is processed in this state; the request goes directly to the
                // acknowledgement.
                auto entering = self->_ackAndEnter(requestId, roomId);
                co_await std::move(entering);
                co_return;
            }
            if (status == QLatin1String("failed") || status == QLatin1String("expired") ||
                status == QLatin1String("resolved")) {
                auto reading = self->_db->pendingJoinRow(requestId);
                const std::optional<PendingJoin> row = co_await std::move(reading);
                // A row of another room is not this request's to end.
                if (row && row->roomId == roomId && !self->_disposed) {
                    auto ending = endJoinRow(self, *row, roomId);
                    co_await std::move(ending);
                }
                co_return;
            }
            // "pending", "claimed", "committed" without its Welcome yet, or a state this device
            // does not know: ask again later.
        }
    } catch (const std::exception&) {
        // The row stays as it is; the next resume polls it again.
    }
}

// Starts a loop for each stored join that is not closed. Calling it again is harmless to running
// loops, since _pollPendingJoin turns away a request already in progress.
QCoro::Task<> ChatRepository::_resumeJoinPolling() {
    if (_disposed)
        co_return;
    auto self = shared_from_this();
    auto reading = _db->allPendingJoins();
    const QList<PendingJoin> joins = co_await std::move(reading);
    if (self->_disposed)
        co_return;
    for (const PendingJoin& join : joins) {
        if (join.status == closedStatus)
            continue;
        const QString requestId = join.requestId;
        self->_startBackground([self, requestId] { return self->_pollPendingJoin(requestId); });
    }
}

QCoro::Task<> ChatRepository::_ackAndEnter(QString requestId, QString roomId) {
    if (_disposed)
        co_return;
    auto self = shared_from_this();
    try {
        // The kind is read up front because the row is removed before the device join check at the
        // end needs it.
        auto reading = _db->pendingJoinRow(requestId);
        const std::optional<PendingJoin> row = co_await std::move(reading);
        if (self->_disposed)
            co_return;
        const std::optional<QString> kind = row ? std::optional<QString>(row->kind) : std::nullopt;

        std::optional<QJsonObject> room;
        bool closed = false;
        try {
            auto acking = self->_api.ackJoinRequest(requestId);
            // Two answers end the join: JoinClosed and an empty room. Other exceptions go to the
            // outer handler, which leaves the row untouched so that the acknowledgement can be
            // repeated.
            room = co_await std::move(acking);
        } catch (const JoinClosed&) {
            closed = true;
        }
        if (self->_disposed)
            co_return;

        if (closed || !room) {
            if (kind == inviteKind) {
                auto closing = self->_db->closePendingJoin(requestId);
                // An invite join stays visible as closed. Other kinds, and a row that was already
                // missing, take the removal branch.
                co_await std::move(closing);
            } else {
                auto removing = self->_db->removePendingJoin(requestId);
                co_await std::move(removing);
            }
            if (self->_disposed)
                co_return;
            // The group may already have been entered from the Welcome, so it is dropped again, in
            // the room's queue to keep it from interleaving with other queued work on that room.
            auto discarding =
                self->_enqueueRoomTask(roomId, [self, roomId] { return discardInQueue(self, roomId); });
            co_await std::move(discarding);
            co_return;
        }

        // Removed once the acknowledgement has been answered with a room: from here on a resume
        // must not poll this request again, even if storing the room or catching up fails.
        auto removing = self->_db->removePendingJoin(requestId);
        co_await std::move(removing);
        if (self->_disposed)
            co_return;
        const QJsonObject roomJson = *room;
        auto upserting =
            self->_enqueueRoomTask(roomId, [self, roomJson] { return upsertInQueue(self, roomJson); });
        const bool upserted = co_await std::move(upserting);
        if (!upserted || self->_disposed)
            co_return;
        auto catchingUp = self->_joinAndCatchUp(roomId);
        co_await std::move(catchingUp);
        if (self->_disposed)
            co_return;
        auto checking = self->_db->hasUnverifiedLeaves(roomId);
        const bool held = co_await std::move(checking);
        if (self->_disposed)
            co_return;
        // Runs in the background, so entering the room does not wait for the unverified leaves to
        // be resolved.
        if (held)
            self->_startBackground([self, roomId] { return self->_resolveUnverifiedLeaves(roomId); });

        // Without a row the kind is empty and equals neither text, so nobody is notified. The flag
        // is set before the callback, so several device joins finishing together still notify
        // once.
        const bool deviceJoin = kind == QLatin1String("link") || kind == QLatin1String("recovery");
        if (deviceJoin && !self->_deviceJoinedNotified) {
            self->_deviceJoinedNotified = true;
            if (self->onDeviceJoined)
                self->onDeviceJoined();
        }
    } catch (const std::exception&) {
        // What was done stays done; an unanswered acknowledgement leaves the row for the next resume.
    }
}

// Files a device join again if the room is stored, uses MLS and has no group here. When one of
// these fails it stops without scheduling anything, since there is nothing to retry.
QCoro::Task<> ChatRepository::_refileDeviceJoinIfNeeded(QString roomId) {
    if (_disposed || _refiling.contains(roomId))
        co_return;
    auto self = shared_from_this();
    _refiling.insert(roomId);
    const auto release = qScopeGuard([self, roomId] { self->_refiling.remove(roomId); });

    const qint64 nowMs = _nowMs();
    const qint64 quietUntil = _refileQuietUntilMs.value(roomId, 0);
    // Inside the quiet time the attempt is moved, not dropped: a filing at 0 s sets quiet until 30
    // s, so a call at 12 s sets the timer for the remaining 18 s.
    if (quietUntil > nowMs) {
        _scheduleRefile(roomId, milliseconds(quietUntil - nowMs));
        co_return;
    }

    auto reading = storedRoom(self, roomId);
    const std::optional<Room> room = co_await std::move(reading);
    if (!room || room->encryptionMode != mlsMode || self->_disposed)
        co_return;
    auto checking = self->_mls->isEncrypted(roomId);
    const bool holdsGroup = co_await std::move(checking);
    if (holdsGroup || self->_disposed)
        co_return;

    bool filed = false;
    try {
        auto filing = self->_requestDeviceJoins(QStringList{roomId});
        filed = co_await std::move(filing);
    } catch (const std::exception&) {
        // An exception counts as an unfiled request, so it leads to the back-off below instead of
        // ending the retries.
        filed = false;
    }
    if (self->_disposed)
        co_return;
    if (filed) {
        // Success resets the back-off, so the next failure starts again at the shortest wait.
        self->_refileFailures.remove(roomId);
        self->_refileQuietUntilMs.insert(roomId, self->_nowMs() + kRefileQuiet.count());
    } else {
        self->_scheduleRefileBackoff(roomId);
    }
}

void ChatRepository::_scheduleRefileBackoff(const QString& roomId) {
    // Counted before the wait is computed, so the first failure already gives 60 s, not the 30 s
    // that zero failures would.
    const int failures = _refileFailures.value(roomId, 0) + 1;
    _refileFailures.insert(roomId, failures);
    _scheduleRefile(roomId, _refileBackoff(failures));
}

// Keeps at most one timer per room: a new call replaces the waiting one, and the latest delay
// applies even if it is longer.
void ChatRepository::_scheduleRefile(const QString& roomId, milliseconds delay) {
    if (_disposed)
        return;
    if (const std::shared_ptr<QObject> previous = _refileTimers.take(roomId))
        if (auto* timer = qobject_cast<QTimer*>(previous.get()))
            timer->stop();

    // Deleted later: the timer may be dropped from the map inside its own timeout.
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(std::max(delay, kRefileMinimum));
    const std::shared_ptr<QObject> held(timer, [](QObject* object) { object->deleteLater(); });
    _refileTimers.insert(roomId, held);
    // A weak pointer, so that a waiting timer does not keep the repository alive.
    const std::weak_ptr<ChatRepository> weak = shared_from_this();
    QObject::connect(timer, &QTimer::timeout, this, [weak, roomId, timer] {
        auto self = weak.lock();
        if (!self)
            return;
        // A timer that has been replaced must not start a refile. Its address is compared with the
        // one in the map and not dereferenced here.
        const std::shared_ptr<QObject> current = self->_refileTimers.value(roomId);
        if (current.get() != timer)
            return;
        // Taken out before the refile starts, because that refile may put a new timer for the same
        // room into the map.
        self->_refileTimers.remove(roomId);
        if (self->_disposed)
            return;
        self->_startBackground([self, roomId] { return self->_refileDeviceJoinIfNeeded(roomId); });
    });
    timer->start();
}

} // namespace zeltavo
