#include "data/db/db_channel.h"

#include "data/db/watch.h"

namespace zeltavo {

DbChannel::DbChannel(DbWorker::Opener opener) : _worker(std::make_unique<DbWorker>(std::move(opener))) {
    _worker->start();
}

DbChannel::~DbChannel() {
    _worker.reset(); // drains the queue; no job touches this object afterwards
    for (WatchBase* watch : std::as_const(_watches))
        watch->detach();
}

void DbChannel::post(TableSet writes, TouchedRooms touched, std::coroutine_handle<> awaiting,
                     std::function<void()> job) {
    _worker->post([this, writes, touched = std::move(touched), awaiting, job = std::move(job)] {
        job();
        // Both land on this object's thread in this order: watches learn of the write before
        // the writer continues, and re-run on a later turn.
        if (writes)
            QMetaObject::invokeMethod(
                this, [this, writes, touched] { tablesChanged(writes, touched); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            this, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
    });
}

void DbChannel::addWatch(WatchBase* watch) {
    _watches.append(watch);
}

void DbChannel::removeWatch(WatchBase* watch) {
    _watches.removeOne(watch);
}

void DbChannel::tablesChanged(TableSet changed, const TouchedRooms& rooms) {
    bool any = false;
    for (WatchBase* watch : std::as_const(_watches)) {
        if ((watch->tables() & changed) && watch->markStale(rooms))
            any = true;
    }
    if (any && !_flushScheduled) {
        _flushScheduled = true;
        QMetaObject::invokeMethod(
            this, [this] { flush(); }, Qt::QueuedConnection);
    }
}

void DbChannel::flush() {
    _flushScheduled = false;
    const QList<WatchBase*> watches = _watches;
    for (WatchBase* watch : watches)
        if (_watches.contains(watch))
            watch->rerunIfStale();
}

} // namespace zeltavo
