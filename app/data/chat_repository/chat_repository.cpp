/*
 * Runs a session's background life: an initial sync, then the realtime channel, a catch-up on each
 * connection, and an orderly stop. Long operations hold a shared pointer to the repository across
 * suspensions and an Activity, whose count lets disposal wait until they have ended. Disposal sets
 * _disposed first, then closes the queues and wakes the sleepers; the coroutines check that flag
 * after suspending and stop early.
 */
#include "data/chat_repository/chat_repository.h"

#include "core/config.h"
#include "core/mls/mls_service.h"
#include "data/db/app_database.h"

#include <QDateTime>
#include <QTimer>

#include <utility>

namespace zeltavo {

std::shared_ptr<ChatRepository> ChatRepository::create(ApiClient api, std::shared_ptr<AppDatabase> db,
                                                       std::shared_ptr<MlsService> mls, Session session) {
    return std::shared_ptr<ChatRepository>(
        new ChatRepository(std::move(api), std::move(db), std::move(mls), std::move(session)));
}

ChatRepository::ChatRepository(ApiClient api, std::shared_ptr<AppDatabase> db,
                               std::shared_ptr<MlsService> mls, Session session)
    : _api(std::move(api)), _db(std::move(db)), _mls(std::move(mls)), _session(std::move(session)) {}

ChatRepository::~ChatRepository() {
    QObject::disconnect(_connectionSub);
    // The last reference may be the one held by the connection handler in start(), while the
    // client is still emitting. Deleting it from the event loop keeps it alive until that call has
    // returned.
    if (_realtime)
        _realtime.release()->deleteLater();
}

ChatRepository::Activity::Activity(std::shared_ptr<ChatRepository> repo) : _repo(std::move(repo)) {
    ++_repo->_activities;
}

ChatRepository::Activity::~Activity() {
    // An Activity whose pointer was moved away must not count down a second time.
    if (!_repo)
        return;
    if (--_repo->_activities == 0 && _repo->_idle)
        _repo->_idle->complete(true);
}

qint64 ChatRepository::_nowMs() const {
    return _clockMs ? _clockMs() : QDateTime::currentMSecsSinceEpoch();
}

bool ChatRepository::connected() const {
    return _realtime && _realtime->connected();
}

QCoro::Task<> ChatRepository::start() {
    auto self = shared_from_this();
    Activity activity = _activity();
    _startBackground([self] { return self->_registerSigningKey(); });

    auto syncing = _syncIgnoringFailure();
    co_await std::move(syncing);
    // Disposal may have run during the sync. A client made now would come after _stopRealtime()
    // and nobody would dispose of it.
    if (self->_disposed)
        co_return;

    self->_realtime = std::make_unique<PhoenixClient>(Config::socketUrl(), self->_session.accessToken(),
                                                      self->_realtimeOptions);
    // A strong pointer in the handler would make a cycle: the repository owns the client, whose
    // connection would then own the repository.
    const std::weak_ptr<ChatRepository> weak = self;
    self->_connectionSub = QObject::connect(
        self->_realtime.get(), &PhoenixClient::connectionStream, self.get(), [weak](bool state) {
            auto repo = weak.lock();
            if (!repo || repo->_disposed)
                return;
            if (!repo->_connectionClosed)
                emit repo->connectionStream(state);
            // The first connection counts as well, so the outbox is flushed as soon as the channel
            // is up after start().
            if (state)
                repo->_startBackground([repo] { return repo->_onReconnected(); });
        });
    auto connecting = self->_realtime->connect();
    co_await std::move(connecting);
}

QCoro::Task<> ChatRepository::_onReconnected() {
    auto running = _catchUp(true);
    co_await std::move(running);
}

QCoro::Task<> ChatRepository::nudgeCatchUp() {
    if (_disposed)
        co_return;
    auto self = shared_from_this();
    Activity activity = _activity();
    auto running = _catchUp(false);
    co_await std::move(running);
}

QCoro::Task<> ChatRepository::_syncIgnoringFailure() {
    // A sync that fails on some room's data must not keep the channel closed, the outbox
    // waiting or the join polling stopped.
    try {
        auto syncing = syncRooms();
        co_await std::move(syncing);
    } catch (const std::exception&) {
    }
}

QCoro::Task<> ChatRepository::_catchUp(bool flushOutbox) {
    auto self = shared_from_this();
    auto syncing = _syncIgnoringFailure();
    co_await std::move(syncing);
    if (self->_disposed)
        co_return;
    if (flushOutbox) {
        // A failed flush is dropped so that the join polling below still resumes.
        try {
            auto flushing = self->flushPending();
            co_await std::move(flushing);
        } catch (const std::exception&) {
        }
        if (self->_disposed)
            co_return;
    }
    auto polling = self->_resumeJoinPolling();
    co_await std::move(polling);
}

QCoro::Task<> ChatRepository::_registerSigningKey() {
    auto self = shared_from_this();
    try {
        auto reading = self->_mls->signingPublicKeyB64();
        const std::optional<QString> publicKey = co_await std::move(reading);
        if (!publicKey || self->_disposed)
            co_return;
        auto putting = self->_api.putSigningKey(*publicKey);
        const bool accepted = co_await std::move(putting);
        if (accepted) {
            self->_signingKeyRegistered = true;
            co_return;
        }
        try {
            auto asking = self->_api.activeRotation();
            co_await std::move(asking);
        } catch (const std::exception&) {
        }
        // Reached only when the server did not accept the key; the registered flag stays as it was
        // and the callback, if set, gets the key that was refused.
        if (!self->_disposed && self->onRekeyNeeded)
            self->onRekeyNeeded(RekeyNeeded{*publicKey});
    } catch (const std::exception&) {
        // a missing key or an unreachable server: the next start tries again
    }
}

QCoro::Task<bool> ChatRepository::_enqueueRoomTask(QString roomId, std::function<QCoro::Task<>()> work) {
    // The wrapper returns true once the work has run to its end, which sets it apart from a queue
    // that gives back no result; that case becomes false.
    std::function<QCoro::Task<bool>()> wrapped = [work = std::move(work)]() -> QCoro::Task<bool> {
        auto running = work();
        co_await std::move(running);
        co_return true;
    };
    auto queued = _enqueueRoomWork<bool>(std::move(roomId), std::move(wrapped));
    const std::optional<bool> ran = co_await std::move(queued);
    co_return ran.value_or(false);
}

void ChatRepository::_startBackground(std::function<QCoro::Task<>()> start) {
    if (_disposed)
        return;
    // The lambda captures nothing on purpose: captures would die with the lambda object when this
    // function returns, while parameters are kept in the coroutine's own frame across suspensions.
    auto run = [](std::shared_ptr<ChatRepository> self,
                  std::function<QCoro::Task<>()> start) -> QCoro::Task<> {
        Activity activity = self->_activity();
        try {
            auto running = start();
            co_await std::move(running);
        } catch (const std::exception&) {
            // background work reports to nobody
        }
    };
    // The returned task is dropped; the coroutine starts at once and carries on by itself, with
    // its Activity keeping it visible to _waitIdle().
    run(shared_from_this(), std::move(start));
}

QCoro::Task<bool> ChatRepository::_sleep(std::chrono::milliseconds duration) {
    if (_disposed)
        co_return false;
    auto self = shared_from_this();
    auto woke = std::make_shared<Signal>();
    _sleepers.append(woke); // disposal completes it with false
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [woke] { woke->complete(true); });
    timer.start(duration);
    auto waiting = Signal::wait(woke);
    const bool slept = co_await std::move(waiting);
    // Also sweeps out signals whose sleeper has gone. After disposal the list has already been
    // emptied and this finds nothing.
    self->_sleepers.removeIf(
        [&woke](const std::weak_ptr<Signal>& s) { return s.expired() || s.lock() == woke; });
    // The timer can fire just before disposal, so the flag is checked as well: true means the full
    // time passed and work may go on.
    co_return slept && !self->_disposed;
}

void ChatRepository::_markDisposed() {
    // Set before anything is woken, so that resumed sleepers see it and a later _sleep() returns
    // at once instead of joining a list that nobody will wake.
    _disposed = true;
    for (const std::shared_ptr<SerialQueue>& queue : std::as_const(_roomQueues))
        queue->dispose();
    for (const std::shared_ptr<SerialQueue>& lane : std::as_const(_sendLanes))
        lane->dispose();
    // The list is taken out first because a woken sleeper removes its own entry from _sleepers,
    // which must not change under this loop.
    const QList<std::weak_ptr<Signal>> sleepers = std::exchange(_sleepers, {});
    for (const std::weak_ptr<Signal>& sleeper : sleepers)
        if (auto s = sleeper.lock())
            s->complete(false);
}

QCoro::Task<> ChatRepository::_stopRealtime() {
    // Stopped one by one, since clearing the list would not end a timer that someone else still
    // holds.
    for (const std::shared_ptr<QObject>& timer : std::as_const(_refileTimers))
        if (auto* t = qobject_cast<QTimer*>(timer.get()))
            t->stop();
    _refileTimers.clear();
    // Cut before the client is disposed, so its closing state is not passed on as a connection
    // change.
    QObject::disconnect(_connectionSub);
    _connectionSub = {};
    // Moved out before the wait: connected() turns false at once, and a second call meanwhile
    // finds no client to dispose of twice.
    std::unique_ptr<PhoenixClient> realtime = std::move(_realtime);
    _joinedTopics.clear();
    if (realtime) {
        auto disposing = realtime->dispose();
        co_await std::move(disposing);
        realtime.release()->deleteLater();
    }
}

QCoro::Task<> ChatRepository::_waitIdle() {
    auto self = shared_from_this();
    // The caller's own activity is not counted here: it is the one waiting.
    while (self->_activities > 0) {
        // One signal for every waiter: a second dispose or drain must not orphan the first.
        if (!self->_idle || self->_idle->done())
            self->_idle = std::make_shared<Signal>();
        // Held locally because another waiter may reset _idle while this one is suspended. The
        // loop then counts again, as new activity may have begun before it resumed.
        auto idle = self->_idle;
        auto waiting = Signal::wait(idle);
        co_await std::move(waiting);
    }
    self->_idle.reset();
}

QCoro::Task<> ChatRepository::dispose() {
    auto self = shared_from_this();
    const bool first = !_disposed;
    _markDisposed();
    auto stopping = _stopRealtime();
    co_await std::move(stopping);
    // Announced once, after the client has stopped, however many times dispose() is called.
    if (!self->_connectionClosed) {
        self->_connectionClosed = true;
        emit self->connectionStreamClosed();
    }
    // A repeated call waits only if something is still running; for the first, _waitIdle() returns
    // directly when the count is zero.
    if (first || self->_activities > 0) {
        auto idle = self->_waitIdle();
        co_await std::move(idle);
    }
}

QCoro::Task<> ChatRepository::shutdownAndDrain() {
    auto self = shared_from_this();
    _markDisposed();
    auto stopping = _stopRealtime();
    co_await std::move(stopping);
    // Every queue tail, then every background operation (pollers, resolvers, filings) and the
    // link import, so nothing writes after the wipe that follows.
    const QList<std::shared_ptr<SerialQueue>> queues = self->_roomQueues.values() + self->_sendLanes.values();
    // The list holds its own references, so the queues stay alive and the loop stays valid if the
    // maps change during a wait.
    for (const std::shared_ptr<SerialQueue>& queue : queues) {
        auto waiting = queue->drained();
        co_await std::move(waiting);
    }
    if (self->_linkImport) {
        auto waiting = Signal::wait(self->_linkImport);
        co_await std::move(waiting);
    }
    auto idle = self->_waitIdle();
    co_await std::move(idle);
}

} // namespace zeltavo
