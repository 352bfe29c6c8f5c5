#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>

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
