#pragma once

#include "utilities/log_event.h"

#include <QStringList>
#include <optional>

namespace varnok {

// Turns a log event into text lines: the message, the error, and at most eight
// stack frames that are not the logger's own or the runtime's.
class AutoLoggerPrinter {
public:
    QStringList log(const LogEvent &event) const;

    static QString stringifyMessage(const LogMessage &message);
    static std::optional<QString> formatStackTrace(const QString &trace);
    static QString toEncodableFallback(const QVariant &value);

    static constexpr int stackTraceLines = 8;
};

} // namespace varnok
