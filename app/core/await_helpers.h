#pragma once

#include "platform/error.h"

#include <QCoroTask>

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace zeltavo {

namespace await_detail {

template <class T> struct NoneOf { using type = std::optional<T>; };
// A task that already gives an optional keeps its type: none is none, whichever way it came.
template <class T> struct NoneOf<std::optional<T>> { using type = std::optional<T>; };

template <class T> struct IsTask : std::false_type {};
template <class T> struct IsTask<QCoro::Task<T>> : std::true_type {};

template <class Start>
concept TaskStarter = std::invocable<Start&> && IsTask<std::invoke_result_t<Start&>>::value;

template <class Start> using StartedValue = typename std::invoke_result_t<Start&>::value_type;

} // namespace await_detail

// For the places where the project's own failure (the Error family) of an awaited step means "none"
// or "false". Anything else is not expected there and goes on to the caller.
//
// The Task forms take a task already started. The starter forms take a callable that starts it,
// for calls that may throw before their task exists (the native calls check and encode first): the
// callable runs inside the guard, before the first wait, so it may capture the caller's locals by
// reference.
//
//     auto joining = orNone([&] { return client->joinGroup(welcome); });
//     const std::optional<QByteArray> joined = co_await std::move(joining);

template <class T> QCoro::Task<typename await_detail::NoneOf<T>::type> orNone(QCoro::Task<T> task) {
    typename await_detail::NoneOf<T>::type result;
    try {
        result = co_await std::move(task);
    } catch (const Error&) {
        // none
    }
    co_return result;
}

template <await_detail::TaskStarter Start>
requires(!std::is_void_v<await_detail::StartedValue<Start>>)
    QCoro::Task<typename await_detail::NoneOf<await_detail::StartedValue<Start>>::type> orNone(Start start) {
    typename await_detail::NoneOf<await_detail::StartedValue<Start>>::type result;
    try {
        auto task = start();
        result = co_await std::move(task);
    } catch (const Error&) {
        // none
    }
    co_return result;
}

inline QCoro::Task<bool> succeeded(QCoro::Task<> task) {
    bool ok = true;
    try {
        co_await std::move(task);
    } catch (const Error&) {
        ok = false;
    }
    co_return ok;
}

template <await_detail::TaskStarter Start>
requires std::is_void_v<await_detail::StartedValue<Start>> QCoro::Task<bool> succeeded(Start start) {
    bool ok = true;
    try {
        auto task = start();
        co_await std::move(task);
    } catch (const Error&) {
        ok = false;
    }
    co_return ok;
}

} // namespace zeltavo
