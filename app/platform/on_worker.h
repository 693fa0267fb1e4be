#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace zeltavo {

// Runs `fn` on the thread pool and resumes the awaiting coroutine on its own thread with the
// result, or with `fn`'s exception rethrown there (QtConcurrent would wrap a plain one). For the
// heavy or disk-bound steps the UI thread must not run.
template <typename Fn> auto onWorker(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };
    auto running = QtConcurrent::run([fn = std::move(fn)]() mutable {
        Outcome out;
        try {
            out.value.emplace(fn());
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
    Outcome out = co_await running;
    if (out.error)
        std::rethrow_exception(out.error);
    R value = std::move(*out.value);
    co_return value;
}

} // namespace zeltavo
