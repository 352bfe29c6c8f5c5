/*
 * Takes each log call through one path: build an event, ask the filter, print it to lines, mask
 * secrets in them, then pass them to stderr, the output or both. The other overloads only turn
 * their error into text and end in the same log method. Secrets to be masked are collected in the
 * logger's redactor through registerSecret.
 */
#include "utilities/logger.h"

#include "globals.h"
#include "utilities/async.h"
#include "utilities/stack_trace.h"

#include <chrono>
#include <cstdio>

namespace varnok {

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::trace:
        return QStringLiteral("trace");
    case LogLevel::debug:
        return QStringLiteral("debug");
    case LogLevel::info:
        return QStringLiteral("info");
    case LogLevel::warning:
        return QStringLiteral("warning");
    case LogLevel::error:
        return QStringLiteral("error");
    case LogLevel::fatal:
        return QStringLiteral("fatal");
    }
    // Reached only by a value outside the enumerators, which is named like info.
    return QStringLiteral("info");
}

qint64 currentTimeMicros()
{
    using namespace std::chrono;
    // Wall-clock time, which can jump when the system clock is set, so differences are not
    // reliable durations.
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

Logger::Logger(AutoLoggerFilter filter, AutoLoggerPrinter printer, std::unique_ptr<AutoLoggerOutput> output)
    : m_filter(filter), m_printer(printer), m_output(std::move(output))
{
}

Logger::~Logger() = default;

void Logger::log(LogLevel level, LogMessage message, std::optional<QString> error) noexcept
{
    // An exception leaving a noexcept function would end the process, so the whole path lies
    // inside the try.
    try {
        LogEvent event;
        event.level = level;
        event.message = std::move(message);
        event.error = std::move(error);
        event.timeMicros = currentTimeMicros();
        // A rejected event still goes on when the echo is on, but the check before the output
        // keeps it from there.
        const bool kept = m_filter.shouldLog(event);
        if (!kept && !m_consoleEcho)
            return;
        // Captured only after the filter, so dropped events don't pay for a stack walk.
        if (event.error)
            event.stackTrace = currentStackTrace(1);
        QStringList lines = m_printer.log(event);
        if (lines.isEmpty())
            return;
        // Masks the printed lines, not the event's fields, and must come before both the echo and
        // the output use them.
        for (QString &line : lines)
            line = m_redactor.redact(line);
        if (m_consoleEcho)
            std::fprintf(stderr, "[%s] %s\n", qPrintable(logLevelName(level)), qPrintable(lines.join(QLatin1Char('\n'))));
        // The output may be null; kept events are then at most echoed.
        if (kept && m_output)
            m_output->output(lines, event);
    } catch (...) {
        // Logging never throws to the code that logs.
    }
}

void Logger::log(LogLevel level, LogMessage message, const std::exception &error) noexcept
{
    log(level, std::move(message), std::optional<QString>(QString::fromUtf8(error.what())));
}

void Logger::d(LogMessage message, const std::exception &error) noexcept { log(LogLevel::debug, std::move(message), error); }
void Logger::i(LogMessage message, const std::exception &error) noexcept { log(LogLevel::info, std::move(message), error); }
void Logger::w(LogMessage message, const std::exception &error) noexcept { log(LogLevel::warning, std::move(message), error); }
void Logger::e(LogMessage message, const std::exception &error) noexcept { log(LogLevel::error, std::move(message), error); }

void Logger::e(LogMessage message, std::exception_ptr error) noexcept
{
    log(LogLevel::error, std::move(message), std::optional<QString>(describeException(error)));
}

void Logger::e(LogMessage message, const QString &error) noexcept
{
    log(LogLevel::error, std::move(message), std::optional<QString>(error));
}

void registerSecret(const QString &secret)
{
    // Does nothing while no logger is set, so a secret must be registered after start-up has set
    // it to be masked.
    if (logger.isSet())
        logger->redactor().addSecret(secret);
}

} // namespace varnok
