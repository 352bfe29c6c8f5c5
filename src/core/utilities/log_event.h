#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <variant>

namespace varnok {

enum class LogLevel { trace = 1000, debug = 2000, info = 3000, warning = 4000, error = 5000, fatal = 6000 };

QString logLevelName(LogLevel level);

// A message is any value (text, map, list, other object) or a function yielding one.
using LogMessage = std::variant<QVariant, std::function<QVariant()>>;

struct LogEvent {
    LogLevel level = LogLevel::info;
    LogMessage message;
    std::optional<QString> error;
    qint64 timeMicros = 0;  // creation time, microseconds since the epoch
    QString stackTrace;     // raw frames captured when an error is given
};

qint64 currentTimeMicros();

} // namespace varnok
