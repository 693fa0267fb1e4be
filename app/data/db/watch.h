#pragma once

#include "data/db/db_channel.h"
#include "platform/error.h"

#include <QCoroTask>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace zeltavo {

// A watched query: re-runs when a write names one of its tables and emits `changed` when the
// result differs from the last one. It runs only while something listens to its signals;
// the first listener starts it, and the first result after a start is always emitted.
// Hold it through the shared pointer AppDatabase gives.
class WatchBase : public QObject {
    Q_OBJECT
public:
    ~WatchBase() override;

    bool hasValue() const { return _hasValue; }
    // The failure of the last run, or none; cleared by the next successful run.
    std::exception_ptr error() const { return _error; }
    TableSet tables() const { return _tables; }

    // Called by the channel.
    void markStale() { _stale = true; }
    void rerunIfStale();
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
    virtual void run(bool forceEmit) = 0;

    std::weak_ptr<DbChannel> _channel;
    TableSet _tables;
    bool _hasValue = false;
    bool _stale = false;
    bool _running = false;
    int _listeners = 0; // connections to changed() and failed()
    bool _detached = false;
    bool _forceNext = false; // a new first listener waits for a run already under way
    std::exception_ptr _error;

private:
    void startListening();
    void recountListeners();
};

template <typename T> class Watch final : public WatchBase {
public:
    using Query = std::function<T(SqliteConnection&)>;
    // An asynchronous last step on the UI thread (for example opening stored secrets).
    using Finish = std::function<QCoro::Task<T>(T)>;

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

    // One current value: runs the query once, after every write issued before it.
    QCoro::Task<T> first() { return runQuery(_channel, _query, _finish); }

    // Calls `f(value)` for the current value (soon, when there is one) and after every change.
    template <typename Context, typename F> QMetaObject::Connection listen(Context* context, F f) {
        const bool deliverNow = _hasValue && !_stale && !_running && listened();
        auto connection = QObject::connect(this, &WatchBase::changed, context, [this, f] { f(_value); });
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

    QCoro::Task<> runOnce(bool forceEmit) {
        QPointer<Watch> self(this);
        _running = true;
        _stale = false;
        std::optional<T> result;
        std::exception_ptr error;
        try {
            auto query = runQuery(_channel, _query, _finish);
            T value = co_await std::move(query);
            result.emplace(std::move(value));
        } catch (...) {
            // Whatever failed is the watch's error: it stays live and reports it.
            error = std::current_exception();
        }
        if (!self || _detached)
            co_return;
        _running = false;
        forceEmit = forceEmit || std::exchange(_forceNext, false);
        if (result) {
            const bool emitIt = forceEmit || !_hasValue || *result != _value || _error;
            _error = nullptr;
            if (emitIt) {
                _value = std::move(*result);
                _hasValue = true;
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
    T _value{};
};

} // namespace zeltavo
