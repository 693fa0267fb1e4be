#pragma once

#include "data/db/db_channel.h"
#include "platform/error.h"

#include <QCoroTask>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace zeltavo {

// A watched query: re-runs when a write names one of its tables and emits `changed` when the
// result differs from the last one. It runs only while something listens to its signals;
// the first listener starts it, and the first result after a start is always emitted. A
// listener added through listen() starts it at once; one connected directly, on the next turn.
// Hold it through the shared pointer AppDatabase gives.
class WatchBase : public QObject {
    Q_OBJECT
public:
    ~WatchBase() override;

    bool hasValue() const { return _hasValue; }
    // The failure of the last run, or none; cleared by the next successful run.
    std::exception_ptr error() const { return _error; }
    TableSet tables() const { return _tables; }

    // Called by the channel: a write touched the watch's tables (in these rooms only, when it
    // says). True when the watch is to re-run.
    bool markStale(const TouchedRooms& rooms = std::nullopt);
    void rerunIfStale();
    // A watch of one room's rows: writes that say they touched only other rooms pass it by.
    void setRoom(QString roomId) { _room = std::move(roomId); }

    // Each new value counts one up.
    quint64 version() const { return _version; }
    // How the current value came from the one before it when a re-run for some rooms made it
    // (none after a whole run): the rooms, and for a list the steps that turn the old list into
    // the new one.
    struct Step {
        qsizetype from = -1; // index before this step; -1: the row is new
        qsizetype to = -1;   // index after it; -1: the row is gone
    };
    struct Patch {
        QSet<QString> rooms;
        QList<Step> steps;
    };
    const std::optional<Patch>& lastPatch() const { return _lastPatch; }
    // Stops following the database (the watch is going).
    void detach();

signals:
    void changed(); // a new current value; read it with value()
    void failed();  // the last run failed; read error(); the stream keeps running

protected:
    WatchBase(std::weak_ptr<DbChannel> channel, TableSet tables);
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;
    bool listened() const { return _listeners > 0; }
    // Starts a run the first listener asked for now instead of on the next turn.
    void startIfPending();
    virtual void run(bool forceEmit) = 0;

    std::weak_ptr<DbChannel> _channel;
    TableSet _tables;
    bool _hasValue = false;
    bool _stale = false;
    bool _running = false;
    int _listeners = 0; // connections to changed() and failed()
    bool _detached = false;
    bool _forceNext = false;    // a new first listener waits for a run already under way
    bool _startPending = false; // a first listener came and its start has not been made yet
    std::exception_ptr _error;
    std::optional<QString> _room;
    TouchedRooms _staleRooms; // what the writes since the last start of a run touched
    quint64 _version = 0;
    std::optional<Patch> _lastPatch;

private:
    void startListening();
    void recountListeners();
};

template <typename T> class Watch final : public WatchBase {
public:
    using Query = std::function<T(SqliteConnection&)>;
    // An asynchronous last step on the UI thread (for example opening stored secrets).
    using Finish = std::function<QCoro::Task<T>(T)>;
    // A re-run for some rooms: the query of their part (on the worker), and its merge into the
    // current value (on this thread), which answers how the value changed; none: it did not.
    using PartQuery = std::function<T(SqliteConnection&, const QSet<QString>& rooms)>;
    using Merge = std::function<std::optional<Patch>(T& value, T part, const QSet<QString>& rooms)>;

    static std::shared_ptr<Watch> create(std::weak_ptr<DbChannel> channel, TableSet tables, Query query,
                                         Finish finish = {}) {
        auto* watch = new Watch(std::move(channel), tables, std::move(query), std::move(finish));
        return std::shared_ptr<Watch>(watch, [](Watch* w) {
            w->detach();
            w->deleteLater(); // never inside one of its own emissions
        });
    }

    // The current value (a default value before the first result).
    const T& value() const { return _value; }

    // Lets writes that name their rooms re-run only the part of those rooms.
    void setPartial(PartQuery part, Merge merge) {
        _part = std::move(part);
        _merge = std::move(merge);
    }

    // One current value: runs the query once, after every write issued before it.
    QCoro::Task<T> first() { return runQuery(_channel, _query, _finish); }

    // Calls `f(value)` for the current value (soon, when there is one) and after every change.
    template <typename Context, typename F> QMetaObject::Connection listen(Context* context, F f) {
        const bool deliverNow = _hasValue && !_stale && !_running && listened();
        auto connection = QObject::connect(this, &WatchBase::changed, context, [this, f] { f(_value); });
        // Out of Qt's connection lock here: a screen's query runs while its page is still built.
        startIfPending();
        if (deliverNow)
            QMetaObject::invokeMethod(
                context,
                [self = QPointer<Watch>(this), f] {
                    if (self)
                        f(self->_value);
                },
                Qt::QueuedConnection);
        return connection;
    }

protected:
    void run(bool forceEmit) override { runOnce(forceEmit); }

private:
    Watch(std::weak_ptr<DbChannel> channel, TableSet tables, Query query, Finish finish)
        : WatchBase(std::move(channel), tables), _query(std::move(query)), _finish(std::move(finish)) {}

    static QCoro::Task<T> runQuery(std::weak_ptr<DbChannel> weak, Query query, Finish finish) {
        std::shared_ptr<DbChannel> channel = weak.lock();
        if (!channel)
            throw Error(QStringLiteral("the database is closed"));
        // Awaitables in locals: g++ 12 destroys temporaries of a co_await expression twice.
        auto run = channel->call<T>(0, std::move(query));
        T result = co_await run;
        if (finish) {
            auto finishing = finish(std::move(result));
            result = co_await std::move(finishing);
        }
        co_return result;
    }

    static QCoro::Task<T> runPart(std::weak_ptr<DbChannel> weak, PartQuery part, QSet<QString> rooms) {
        std::shared_ptr<DbChannel> channel = weak.lock();
        if (!channel)
            throw Error(QStringLiteral("the database is closed"));
        auto run = channel->call<T>(0, [part = std::move(part), rooms = std::move(rooms)](
                                           SqliteConnection& db) { return part(db, rooms); });
        T result = co_await run;
        co_return result;
    }

    QCoro::Task<> runOnce(bool forceEmit) {
        QPointer<Watch> self(this);
        _running = true;
        _stale = false;
        const TouchedRooms touched = std::exchange(_staleRooms, std::nullopt);
        forceEmit = forceEmit || _forceNext;
        // Only rows of these rooms changed since the value was made: their part will do.
        const bool partial = touched && _part && !_finish && _hasValue && !_error && !forceEmit;
        std::optional<T> result;
        std::exception_ptr error;
        try {
            if (partial) {
                auto query = runPart(_channel, _part, *touched);
                T value = co_await std::move(query);
                result.emplace(std::move(value));
            } else {
                auto query = runQuery(_channel, _query, _finish);
                T value = co_await std::move(query);
                result.emplace(std::move(value));
            }
        } catch (...) {
            // Whatever failed is the watch's error: it stays live and reports it.
            error = std::current_exception();
        }
        if (!self || _detached)
            co_return;
        _running = false;
        forceEmit = forceEmit || std::exchange(_forceNext, false);
        if (result && partial) {
            std::optional<Patch> patch = _merge(_value, std::move(*result), *touched);
            rerunIfStale();
            if (patch) {
                _lastPatch = std::move(patch);
                ++_version;
                emit changed();
            }
        } else if (result) {
            const bool emitIt = forceEmit || !_hasValue || *result != _value || _error;
            _error = nullptr;
            if (emitIt) {
                _value = std::move(*result);
                _hasValue = true;
                _lastPatch.reset();
                ++_version;
            }
            rerunIfStale();
            if (emitIt)
                emit changed();
        } else {
            _error = error;
            rerunIfStale();
            emit failed();
        }
    }

    Query _query;
    Finish _finish;
    PartQuery _part;
    Merge _merge;
    T _value{};
};

} // namespace zeltavo
