#include "data/db/watch.h"

namespace zeltavo {

WatchBase::WatchBase(std::weak_ptr<DbChannel> channel, TableSet tables)
    : _channel(std::move(channel)), _tables(tables) {
    if (auto c = _channel.lock())
        c->addWatch(this);
}

WatchBase::~WatchBase() {
    detach();
}

void WatchBase::detach() {
    if (_detached)
        return;
    _detached = true;
    if (auto c = _channel.lock())
        c->removeWatch(this);
}

namespace {
bool isStreamSignal(const QMetaMethod& signal) {
    return signal == QMetaMethod::fromSignal(&WatchBase::changed) ||
           signal == QMetaMethod::fromSignal(&WatchBase::failed);
}
} // namespace

// Qt calls these with its connection lock held: count here, act later.
void WatchBase::connectNotify(const QMetaMethod& signal) {
    if (!isStreamSignal(signal) || ++_listeners != 1)
        return;
    _startPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (std::exchange(_startPending, false))
                startListening();
        },
        Qt::QueuedConnection);
}

void WatchBase::startIfPending() {
    // A closed database fails the run at once: that failure waits for the next turn, when the
    // caller has connected the rest of its listeners.
    if (!_startPending || _channel.expired())
        return;
    _startPending = false;
    startListening();
}

void WatchBase::disconnectNotify(const QMetaMethod& signal) {
    if (!signal.isValid()) // a disconnection of every signal at once
        QMetaObject::invokeMethod(
            this, [this] { recountListeners(); }, Qt::QueuedConnection);
    else if (isStreamSignal(signal) && _listeners > 0)
        --_listeners;
}

void WatchBase::recountListeners() {
    _listeners = int(receivers(SIGNAL(changed())) + receivers(SIGNAL(failed())));
}

void WatchBase::startListening() {
    if (_detached || !listened())
        return;
    // The first result after a start reaches the new listener even when it equals the last.
    if (_running)
        _forceNext = true;
    else
        run(true);
}

bool WatchBase::markStale(const TouchedRooms& rooms) {
    if (rooms && _room && !rooms->contains(*_room))
        return false;
    if (!_stale)
        _staleRooms = rooms;
    else if (!rooms)
        _staleRooms.reset();
    else if (_staleRooms)
        _staleRooms->unite(*rooms);
    _stale = true;
    return true;
}

void WatchBase::rerunIfStale() {
    if (!_stale || _running || _detached)
        return;
    // Nobody listening: stay stale, and run again when someone does.
    if (listened())
        run(false);
}

} // namespace zeltavo
