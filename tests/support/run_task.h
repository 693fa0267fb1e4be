#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace zeltavo::test {

namespace detail {

template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
template <> struct Outcome<void> {
    std::exception_ptr error;
    bool done = false;
};

template <typename T> QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T>* out, QEventLoop* loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            T value = co_await std::move(task);
            out->value.emplace(std::move(value));
        }
    } catch (...) { // any type: the caller rethrows it and the test asserts on it
        out->error = std::current_exception();
    }
    out->done = true;
    loop->quit();
}

} // namespace detail

// Runs a task to completion on the current thread's event loop and rethrows its failure here.
// (QCoro::waitFor never returns when the task throws.) A task still running after `limit`
// fails the calling test instead of hanging the suite.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QEventLoop loop;
    detail::Outcome<T> out;
    auto wrapper = detail::capture(std::move(task), &out, &loop);
    if (!out.done) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(limit);
        loop.exec();
    }
    if (!out.done)
        throw std::runtime_error("task did not finish in time");
    if (out.error)
        std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out.value);
}

// Spins the event loop until `pred` holds or `limit` passes; returns the final value of `pred`.
template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (pred())
        return true;
    poll.start(5);
    guard.start(limit);
    loop.exec();
    return pred();
}

} // namespace zeltavo::test
