/*
 * Carries errors from detached tasks to one last-resort report, and lets synchronous code wait for
 * a task. A detached task is awaited inside a wrapper coroutine that catches what escapes and
 * passes it to the report. A blocking wait shares a completion record with the task, which marks
 * it done and quits the nested loop, if one is running.
 */
#include "utilities/async.h"

#include "globals.h"
#include "utilities/logger.h"
#include "utilities/errors.h"
#include "utilities/stack_trace.h"

#include <QEventLoop>

#include <cstdio>

namespace varnok {

namespace {
UncaughtHook uncaughtHook;

QCoro::Task<> guarded(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}
} // namespace

// Rethrowing is the way to get at the object behind the pointer, so the pointer must not be null.
QString describeException(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

void setUncaughtHook(UncaughtHook hook)
{
    uncaughtHook = std::move(hook);
}

void reportUncaught(std::exception_ptr error)
{
    try {
        const QString text = describeException(error);
        // Our own errors know where they were thrown; others show where they were caught.
        StackFrames frames;
        try {
            std::rethrow_exception(error);
        } catch (const VarnokError &e) {
            frames = e.throwSite();
        } catch (...) {
        }
        // Also reached when one of our own errors carries no frames.
        if (frames.empty())
            frames = captureStack(1);
        const QString stack = AutoLoggerPrinter::formatStackTrace(describeStack(frames)).value_or(QString());
        if (uncaughtHook)
            uncaughtHook(text);
        const QString line = QStringLiteral("Uncaught exception: ") + text + QLatin1Char('\n') + stack;
        if (logger.isSet())
            logger->e(line);
        else
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    } catch (...) {
        // The guard itself never throws.
    }
}

void startDetached(QCoro::Task<> task)
{
    // The wrapper starts eagerly and owns itself once its Task object is dropped.
    guarded(std::move(task));
}

namespace async_detail {
void Completion::finish()
{
    // A task that ends before the wait begins finds no loop to quit, so the flag alone records its
    // end.
    done = true;
    if (loop)
        loop->quit();
}

void runLoopUntil(Completion &completion)
{
    // Without this check, a task that had already finished would leave the loop waiting for a quit
    // that never comes.
    if (completion.done)
        return;
    QEventLoop loop;
    completion.loop = &loop;
    loop.exec();
    // The loop lives on this stack frame, so the pointer must not outlast it.
    completion.loop = nullptr;
}
} // namespace async_detail

} // namespace varnok
