#pragma once

#include "data/db/watch.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace zeltavo {

// The state side of a list that follows a watched query: loading until the first result,
// failed after a failing run (the rows stay as they were).
class RowListModelBase : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    bool loading() const { return _loading; }
    bool failed() const { return bool(_error); }
    std::exception_ptr error() const { return _error; }
    virtual int count() const = 0;

signals:
    void stateChanged();
    void countChanged();
    // One result has been applied (also one that changed nothing).
    void rowsApplied();

protected:
    void setLoaded() {
        if (!_loading && !_error)
            return;
        _loading = false;
        _error = nullptr;
        emit stateChanged();
    }
    void setFailed(std::exception_ptr error) {
        _error = std::move(error);
        emit stateChanged();
    }

private:
    bool _loading = true;
    std::exception_ptr _error;
};

// How one row type shows in a list model: its identity, its roles and their values.
// Specialised per row type (row_models.h).
template <typename Row> struct RowTraits;

// A list model over the result of a watched query. Each new result is applied as removals,
// moves, inserts and changes of the rows that differ, never as a reset, so that views keep
// their scroll position and selection, and a burst of writes repaints only what changed.
template <typename Row> class RowListModel : public RowListModelBase {
public:
    using Traits = RowTraits<Row>;
    using Key = std::decay_t<decltype(Traits::key(std::declval<const Row&>()))>;
    using RowsWatch = Watch<QList<Row>>;

    using RowListModelBase::RowListModelBase;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(_rows.size());
    }
    int count() const override { return int(_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        return Traits::data(_rows.at(index.row()), role);
    }
    QHash<int, QByteArray> roleNames() const override { return Traits::roleNames(); }

    const QList<Row>& rows() const { return _rows; }

    // Follows another query (none: stops). The rows stay until its first result arrives.
    void follow(std::shared_ptr<RowsWatch> watch) {
        for (const QMetaObject::Connection& c : std::exchange(_connections, {}))
            QObject::disconnect(c);
        _watch = std::move(watch);
        if (!_watch)
            return;
        RowsWatch* w = _watch.get();
        _appliedVersion = 0;
        _connections.append(w->listen(this, [this, w](const QList<Row>& rows) {
            // A patch on the value applied last replays as its steps alone.
            const std::optional<WatchBase::Patch>& patch = w->lastPatch();
            if (patch && _appliedVersion && _appliedVersion + 1 == w->version())
                applyPatch(rows, *patch);
            else
                applyRows(rows);
            _appliedVersion = w->version();
        }));
        _connections.append(
            QObject::connect(w, &WatchBase::failed, this, [this, w] { setFailed(w->error()); }));
    }

    // The rooms of the last result when it came as a patch (the other rows stayed as they
    // were); none after a whole result.
    const std::optional<QSet<QString>>& patchedRooms() const { return _patchedRooms; }

    // `next` is the list after `patch`, whose steps turn the current rows into it: only the
    // rows of the steps move, come, go or change. Anything else applies as a whole result.
    void applyPatch(const QList<Row>& next, const WatchBase::Patch& patch) {
        const QList<WatchBase::Step>& steps = patch.steps;
        qsizetype size = _rows.size();
        for (const WatchBase::Step& step : steps) {
            if ((step.from < 0 && step.to < 0) || step.from >= size ||
                (step.from >= 0 ? size - 1 : size) < step.to) {
                applyRows(next);
                return;
            }
            size += (step.from < 0 ? 1 : 0) - (step.to < 0 ? 1 : 0);
        }
        if (size != next.size()) {
            applyRows(next);
            return;
        }
        // Where each step's row ends up once the later steps have moved the rows around it.
        QList<qsizetype> finalAt;
        finalAt.reserve(steps.size());
        for (qsizetype i = 0; i < steps.size(); ++i) {
            qsizetype at = steps.at(i).to;
            for (qsizetype j = i + 1; j < steps.size() && at >= 0; ++j) {
                if (steps.at(j).from >= 0 && steps.at(j).from < at)
                    --at;
                if (steps.at(j).to >= 0 && steps.at(j).to <= at)
                    ++at;
            }
            finalAt.append(at);
        }
        const qsizetype before = _rows.size();
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const WatchBase::Step& step = steps.at(i);
            if (step.from >= 0 && step.to < 0) {
                beginRemoveRows({}, int(step.from), int(step.from));
                _rows.remove(step.from);
                endRemoveRows();
            } else if (step.from < 0) {
                beginInsertRows({}, int(step.to), int(step.to));
                _rows.insert(step.to, next.at(finalAt.at(i)));
                endInsertRows();
            } else if (step.from != step.to) {
                // Qt names the destination as the row it goes before, in the list before the move.
                beginMoveRows({}, int(step.from), int(step.from), {},
                              int(step.to > step.from ? step.to + 1 : step.to));
                _rows.move(step.from, step.to);
                endMoveRows();
            }
        }
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const qsizetype at = finalAt.at(i);
            if (at < 0 || steps.at(i).from < 0 || _rows.at(at) == next.at(at))
                continue;
            _rows[at] = next.at(at);
            emit dataChanged(index(int(at)), index(int(at)));
        }
        _patchedRooms = patch.rooms;
        setLoaded();
        if (_rows.size() != before)
            emit countChanged();
        emit rowsApplied();
        _patchedRooms.reset();
    }

    void applyRows(const QList<Row>& next) {
        _patchedRooms.reset();
        const qsizetype before = _rows.size();
        if (before == 0 && !next.isEmpty()) {
            // The first result (a list's usual start): one insert of the list as it came, shared,
            // instead of a row-by-row copy.
            beginInsertRows({}, 0, int(next.size() - 1));
            _rows = next;
            endInsertRows();
            setLoaded();
            emit countChanged();
            emit rowsApplied();
            return;
        }
        removeMissing(next);
        QSet<Key> present;
        for (const Row& row : std::as_const(_rows))
            present.insert(Traits::key(row));
        qsizetype changedFrom = -1;
        const auto flushChanged = [&](qsizetype end) {
            if (changedFrom >= 0)
                emit dataChanged(index(int(changedFrom)), index(int(end - 1)));
            changedFrom = -1;
        };
        for (qsizetype i = 0; i < next.size(); ++i) {
            const Key key = Traits::key(next.at(i));
            if (!present.contains(key)) {
                flushChanged(i);
                qsizetype end = i + 1;
                while (end < next.size() && !present.contains(Traits::key(next.at(end))))
                    ++end;
                beginInsertRows({}, int(i), int(end - 1));
                for (qsizetype k = i; k < end; ++k) {
                    _rows.insert(k, next.at(k));
                    present.insert(Traits::key(next.at(k)));
                }
                endInsertRows();
                i = end - 1;
                continue;
            }
            if (Traits::key(_rows.at(i)) != key) {
                flushChanged(i);
                // Keys are unique (they are the rows' primary keys), so the row is further down.
                qsizetype from = i + 1;
                while (Traits::key(_rows.at(from)) != key)
                    ++from;
                Q_ASSERT(from < _rows.size());
                beginMoveRows({}, int(from), int(from), {}, int(i));
                _rows.move(from, i);
                endMoveRows();
            }
            if (_rows.at(i) == next.at(i)) {
                flushChanged(i);
            } else {
                _rows[i] = next.at(i);
                if (changedFrom < 0)
                    changedFrom = i;
            }
        }
        flushChanged(next.size());
        setLoaded();
        if (_rows.size() != before)
            emit countChanged();
        emit rowsApplied();
    }

private:
    // Removes, in runs from the end, every row whose key the next result lacks.
    void removeMissing(const QList<Row>& next) {
        QSet<Key> keep;
        for (const Row& row : next)
            keep.insert(Traits::key(row));
        for (qsizetype last = _rows.size() - 1; last >= 0; --last) {
            if (keep.contains(Traits::key(_rows.at(last))))
                continue;
            qsizetype first = last;
            while (first > 0 && !keep.contains(Traits::key(_rows.at(first - 1))))
                --first;
            beginRemoveRows({}, int(first), int(last));
            _rows.remove(first, last - first + 1);
            endRemoveRows();
            last = first;
        }
    }

    QList<Row> _rows;
    std::optional<QSet<QString>> _patchedRooms;
    quint64 _appliedVersion = 0;
    std::shared_ptr<RowsWatch> _watch;
    QList<QMetaObject::Connection> _connections;
};

} // namespace zeltavo
