#pragma once

#include <QString>

namespace varnok {

// The current call stack as numbered frame lines "#n      function (module)",
// skipping the innermost `skip` frames besides this function's own.
QString currentStackTrace(int skip = 0);

} // namespace varnok
