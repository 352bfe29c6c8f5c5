#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace varnok {

// Return addresses of a call stack, innermost first.
using StackFrames = std::vector<void *>;

// The current call stack, skipping the innermost `skip` frames besides this function's own.
StackFrames captureStack(int skip = 0);
// Numbered frame lines "#n      function (module)" or "#n      function (file:line)",
// names read from the program's symbol tables and debug information where the
// dynamic symbols do not tell them (functions of this program, static ones too).
QString describeStack(const StackFrames &frames, int maxFrames = 48);
QString currentStackTrace(int skip = 0);

} // namespace varnok
