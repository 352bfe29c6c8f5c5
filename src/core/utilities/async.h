#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <functional>

class QEventLoop;

namespace varnok {

// The application's guard for errors nobody else handled: logs
// "Uncaught exception: " + error + line break + stack trace at error level.
void reportUncaught(std::exception_ptr error);
QString describeException(const std::exception_ptr &error);

// Tests can watch what reaches the guard.
using UncaughtHook = std::function<void(const QString &error)>;
void setUncaughtHook(UncaughtHook hook);

// "Start without waiting": runs the task detached; an escaping exception goes
// to the guard.
void startDetached(QCoro::Task<> task);

// Runs a plain callable under the guard (listeners, timer slots).
template <typename F>
void runGuarded(F &&f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

// Runs a nested event loop until the task ends and gives its result, or throws
// what it threw. (QCoro's own waitFor loses exceptions and never returns then.)
template <typename T>
T blockOn(QCoro::Task<T> task);

namespace async_detail {
struct Completion {
    bool done = false;
    QEventLoop *loop = nullptr;
    void finish();
};
template <typename T>
struct Outcome : Completion {
    std::optional<T> value;
    std::exception_ptr error;
};
template <>
struct Outcome<void> : Completion {
    std::exception_ptr error;
};
void runLoopUntil(Completion &completion);

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finish();
}
} // namespace async_detail

template <typename T>
T blockOn(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<async_detail::Outcome<T>>();
    async_detail::capture<T>(std::move(task), outcome);
    async_detail::runLoopUntil(*outcome);
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace varnok
