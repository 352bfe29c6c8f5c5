#pragma once

#include "utilities/log_event.h"

namespace varnok {

// Keeps info, warning, error and fatal; trace and debug go nowhere.
class AutoLoggerFilter {
public:
    bool shouldLog(const LogEvent &event) const { return int(event.level) >= int(LogLevel::info); }
};

} // namespace varnok
