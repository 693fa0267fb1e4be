/*
 * Lists the joins still knocking and keeps their time-dependent notes fresh. update() filters the
 * rows first and then matches one repeating timer to each row that is not closed. A tick only
 * announces that the row's note changed; the view then reads data(), which works the note out from
 * the current time.
 */
#include "features/rooms/knocking_model.h"

#include "features/rooms/rooms_rules.h"

#include <QTimer>

namespace zeltavo {

KnockingModel::RepeatTimer KnockingModel::qtTimer() {
    return [](std::chrono::milliseconds interval, std::function<void()> tick) -> std::unique_ptr<QObject> {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(interval);
        // The timer is its own context object, so destroying it also ends the connection and the
        // tick.
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(tick));
        timer->start();
        return timer;
    };
}

KnockingModel::KnockingModel(std::function<qint64()> nowSeconds, RepeatTimer timer, QObject* parent)
    : RowListModel<PendingJoin>(parent), _now(std::move(nowSeconds)), _makeTimer(std::move(timer)) {}

KnockingModel::~KnockingModel() = default;

QHash<int, QByteArray> KnockingModel::roleNames() const {
    QHash<int, QByteArray> names = RowListModel<PendingJoin>::roleNames();
    names.insert(TitleRole, "title");
    names.insert(NoteKeyRole, "noteKey");
    names.insert(ClosedRole, "closed");
    names.insert(CanKnockAgainRole, "canKnockAgain");
    return names;
}

QVariant KnockingModel::data(const QModelIndex& index, int role) const {
    // Roles from TitleRole upwards belong to this model, and lower ones to the base.
    if (role < TitleRole)
        return RowListModel<PendingJoin>::data(index, role);
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PendingJoin& join = rows().at(index.row());
    switch (role) {
    case TitleRole:
        return join.roomName && !join.roomName->isEmpty() ? *join.roomName : _fallbackTitle;
    case NoteKeyRole:
        return knockNoteKey(join, _now());
    case ClosedRole:
        return isClosedJoin(join);
    case CanKnockAgainRole:
        return canKnockAgain(join);
    default:
        return {};
    }
}

void KnockingModel::setFallbackTitle(const QString& title) {
    if (_fallbackTitle == title)
        return;
    _fallbackTitle = title;
    // An empty list has no last row, so the signal would carry invalid indexes.
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {TitleRole});
}

void KnockingModel::update(const QList<Room>& rooms, const QList<PendingJoin>& joins) {
    // The rows have to be applied first, because syncTimers reads them back through rows().
    applyRows(knockingJoins(rooms, joins));
    syncTimers();
}

// Builds a new map from the current rows. Timers not moved into it, for rows that are gone, closed
// or of another status, are destroyed when the old map is replaced.
void KnockingModel::syncTimers() {
    std::map<QString, RowTimer> next;
    for (const PendingJoin& join : rows()) {
        if (isClosedJoin(join))
            continue; // a closed row never changes by itself
        auto kept = _timers.find(join.requestId);
        // An unchanged status keeps its running timer, so frequent updates do not keep restarting
        // the interval. A changed status gets a fresh one.
        if (kept != _timers.end() && kept->second.status == join.status) {
            next.emplace(join.requestId, std::move(kept->second));
            continue;
        }
        // The tick captures the request id and not the row number, which may shift with later
        // updates.
        const QString requestId = join.requestId;
        RowTimer fresh{join.status,
                       _makeTimer ? _makeTimer(repaintInterval, [this, requestId] { repaint(requestId); })
                                  : nullptr};
        next.emplace(requestId, std::move(fresh));
    }
    _timers = std::move(next);
}

// Does nothing if the id is no longer listed.
void KnockingModel::repaint(const QString& requestId) {
    const QList<PendingJoin>& list = rows();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).requestId == requestId) {
            emit dataChanged(index(i), index(i), {NoteKeyRole});
            return;
        }
    }
}

} // namespace zeltavo
