#pragma once

#include <chrono>

namespace varnok {

// The debug information read to describe a stack (megabytes for this program)
// is let go this long after the last description: error lines come in bursts.
inline std::chrono::milliseconds stackTraceSessionKeep{5000};

// Whether that information is held now.
bool stackSessionOpen();

} // namespace varnok
