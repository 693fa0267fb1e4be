#pragma once

#include "core/phoenix/phoenix_timer.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zeltavo {

// A value that several callers may wait for, set once; later values are ignored. Waiters resume on
// a later turn of the event loop, never inside the code that set the value, so that completing a
// whole table of replies cannot re-enter the client halfway through.
template <typename T> class PhoenixCompletion {
public:
    bool done() const { return _value.has_value(); }
    const T& value() const { return *_value; }

    // Runs synchronously when the value is set, before any waiter resumes.
    void onComplete(std::function<void(const T&)> hook) { _hook = std::move(hook); }
    // A timer that belongs to this wait; it is cancelled when the value is set.
    void setTimer(std::unique_ptr<PhoenixTimer> timer) { _timer = std::move(timer); }

    void complete(T value) {
        if (_value)
            return;
        _value.emplace(std::move(value));
        _timer.reset();
        if (auto hook = std::exchange(_hook, nullptr))
            hook(*_value);
        for (std::coroutine_handle<> waiter : std::exchange(_waiters, {}))
            resumeLater(waiter);
    }

    // Holds the completion for as long as the caller waits.
    static QCoro::Task<T> wait(std::shared_ptr<PhoenixCompletion> self) {
        if (!self->done()) {
            Awaiter waiting{self.get()};
            co_await waiting;
        }
        co_return self->value();
    }

private:
    struct Awaiter {
        PhoenixCompletion* completion;
        bool await_ready() const noexcept { return completion->done(); }
        void await_suspend(std::coroutine_handle<> waiter) { completion->_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    static void resumeLater(std::coroutine_handle<> waiter) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        else
            waiter.resume();
    }

    std::optional<T> _value;
    std::function<void(const T&)> _hook;
    std::unique_ptr<PhoenixTimer> _timer;
    std::vector<std::coroutine_handle<>> _waiters;
};

} // namespace zeltavo
