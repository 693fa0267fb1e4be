#pragma once

#include "core/phoenix/phoenix_completion.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zeltavo {

// Works that take turns: each starts once every work queued before it has settled, in call
// order, whatever their outcome. A failure reaches only the caller of that work; the queue goes
// on. After `dispose`, works that have not started are skipped; the one running finishes.
//
// The turns hold the queue's state, not the queue: the owner may go while works still wait.
class SerialQueue {
public:
    // What a turn gave: for a work without a value whether it ran, otherwise its value, none
    // when skipped.
    template <typename T> using Outcome = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

    SerialQueue() = default;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    // Nobody is left to want what has not started.
    ~SerialQueue() { dispose(); }

    // `work` is called at its turn and kept until its task is done, so it may capture what that
    // task needs; it must not capture references to the caller's locals.
    template <typename T> QCoro::Task<Outcome<T>> run(std::function<QCoro::Task<T>()> work) {
        return _run<T>(_state, std::move(work));
    }

    void dispose() { _state->disposed = true; }
    bool disposed() const { return _state->disposed; }
    // Works queued and not yet settled, the running one included.
    int size() const { return _state->size; }

    // Settles once every work queued so far has settled or been skipped.
    QCoro::Task<> drained() const { return _drained(_state->tail); }

private:
    using Turn = PhoenixCompletion<bool>;

    struct State {
        std::shared_ptr<Turn> tail; // the turn of the work queued last
        bool disposed = false;
        int size = 0;
    };

    template <typename T>
    static QCoro::Task<Outcome<T>> _run(std::shared_ptr<State> state, std::function<QCoro::Task<T>()> work) {
        // Taken before the first wait: the turns follow the calls.
        std::shared_ptr<Turn> previous = std::exchange(state->tail, std::make_shared<Turn>());
        const std::shared_ptr<Turn> mine = state->tail;
        ++state->size;
        if (previous) {
            auto waiting = Turn::wait(previous);
            co_await std::move(waiting);
            previous.reset();
        }
        Outcome<T> outcome{};
        std::exception_ptr failure;
        if (!state->disposed) {
            try {
                auto running = work();
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(running);
                    outcome = true;
                } else {
                    T value = co_await std::move(running);
                    outcome.emplace(std::move(value));
                }
            } catch (...) {
                failure = std::current_exception();
            }
        }
        --state->size;
        mine->complete(true);
        if (failure)
            std::rethrow_exception(failure);
        co_return outcome;
    }

    static QCoro::Task<> _drained(std::shared_ptr<Turn> tail) {
        if (tail) {
            auto waiting = Turn::wait(tail);
            co_await std::move(waiting);
        }
    }

    std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace zeltavo
