#pragma once

#include "data/db/db_worker.h"
#include "data/db/table_info.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace zeltavo {

class WatchBase;

// The rooms whose rows a write changed; none: it does not say (every watch of its tables
// re-runs whole).
using TouchedRooms = std::optional<QSet<QString>>;

// The road between the UI thread and the database worker: runs each job on the worker in
// order and resumes the awaiting coroutine on the thread that made the channel; after a job
// that writes, tells the watches which tables it named, once per event-loop turn.
class DbChannel : public QObject {
public:
    explicit DbChannel(DbWorker::Opener opener);
    ~DbChannel() override; // finishes the queued jobs before it goes

    // An awaitable that runs `fn` on the worker and gives its result (or throws its error).
    template <typename R> class Call {
        using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
        struct State {
            std::optional<Stored> value;
            std::exception_ptr error;
        };

    public:
        Call(DbChannel* channel, TableSet writes, std::function<R(SqliteConnection&)> fn,
             TouchedRooms touched = std::nullopt)
            : _channel(channel), _writes(writes), _touched(std::move(touched)), _fn(std::move(fn)),
              _state(std::make_shared<State>()) {}

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> awaiting) {
            DbWorker* worker = _channel->_worker.get();
            _channel->post(_writes, std::move(_touched), awaiting,
                           [state = _state, fn = std::move(_fn), worker] {
                               try {
                                   SqliteConnection& db = worker->connection();
                                   if constexpr (std::is_void_v<R>) {
                                       fn(db);
                                       state->value.emplace();
                                   } else {
                                       state->value.emplace(fn(db));
                                   }
                               } catch (...) {
                                   // Nothing may escape the worker thread: the caller rethrows it on
                                   // resuming.
                                   state->error = std::current_exception();
                               }
                           });
        }
        R await_resume() {
            if (_state->error)
                std::rethrow_exception(_state->error);
            if constexpr (!std::is_void_v<R>)
                return std::move(*_state->value);
        }

    private:
        DbChannel* _channel;
        TableSet _writes;
        TouchedRooms _touched;
        std::function<R(SqliteConnection&)> _fn;
        std::shared_ptr<State> _state;
    };

    template <typename R> Call<R> call(TableSet writes, std::function<R(SqliteConnection&)> fn) {
        return Call<R>(this, writes, std::move(fn));
    }
    // A write that changes rows of these rooms only: the watches that can re-run for just
    // those rooms do.
    template <typename R>
    Call<R> callTouching(TableSet writes, QSet<QString> rooms, std::function<R(SqliteConnection&)> fn) {
        return Call<R>(this, writes, std::move(fn), std::move(rooms));
    }

    // Watches follow the tables their query reads.
    void addWatch(WatchBase* watch);
    void removeWatch(WatchBase* watch);
    // Marks the watches of these tables as stale and re-runs them on the next turn.
    void tablesChanged(TableSet changed, const TouchedRooms& rooms = std::nullopt);

private:
    void post(TableSet writes, TouchedRooms touched, std::coroutine_handle<> awaiting,
              std::function<void()> job);
    void flush();

    std::unique_ptr<DbWorker> _worker;
    QList<WatchBase*> _watches;
    bool _flushScheduled = false;
};

} // namespace zeltavo
