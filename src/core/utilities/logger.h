#pragma once

#include "global.h"
#include "utilities/stack_trace.h"

#include "utilities/auto_logger_filter.h"
#include "utilities/auto_logger_output.h"
#include "utilities/auto_logger_printer.h"
#include "utilities/redactor.h"

#include <exception>
#include <memory>

namespace varnok {

// The one logger: filter, printer and output. Every call returns at once and
// never throws; secrets are masked before anything leaves the process.
class Logger {
public:
    Logger(AutoLoggerFilter filter, AutoLoggerPrinter printer, std::unique_ptr<AutoLoggerOutput> output);
    ~Logger();

    void log(LogLevel level, LogMessage message, std::optional<QString> error = std::nullopt) noexcept;

    void t(LogMessage message) noexcept { log(LogLevel::trace, std::move(message)); }
    void d(LogMessage message) noexcept { log(LogLevel::debug, std::move(message)); }
    void i(LogMessage message) noexcept { log(LogLevel::info, std::move(message)); }
    void w(LogMessage message) noexcept { log(LogLevel::warning, std::move(message)); }
    void e(LogMessage message) noexcept { log(LogLevel::error, std::move(message)); }
    void f(LogMessage message) noexcept { log(LogLevel::fatal, std::move(message)); }

    void d(LogMessage message, const std::exception &error) noexcept;
    void i(LogMessage message, const std::exception &error) noexcept;
    void w(LogMessage message, const std::exception &error) noexcept;
    void e(LogMessage message, const std::exception &error) noexcept;
    void e(LogMessage message, std::exception_ptr error) noexcept;
    void e(LogMessage message, const QString &error) noexcept;

    Redactor &redactor() { return m_redactor; }
    AutoLoggerOutput *output() const { return m_output.get(); }

    // Also print every line (kept ones and trace/debug) on stderr: a developer aid, off by default.
    void setConsoleEcho(bool on) { m_consoleEcho = on; }

private:
    void log(LogLevel level, LogMessage message, const std::exception &error) noexcept;
    void log(LogLevel level, LogMessage message, std::optional<QString> error, const StackFrames &throwSite) noexcept;
    // Frames looked up per error line; the printer keeps at most eight of them.
    static constexpr int stackFramesShown = 16;

    AutoLoggerFilter m_filter;
    AutoLoggerPrinter m_printer;
    std::unique_ptr<AutoLoggerOutput> m_output;
    Redactor m_redactor;
    bool m_consoleEcho = false;
};

// Lets code that handles a secret keep it out of every later log line.
void registerSecret(const QString &secret);

// The process's logger, set once at start-up (globalInit); anything may log.
extern Global<Logger> logger;

} // namespace varnok
