#pragma once

#include <QString>

namespace varnok {

// The overlay agent's program for a client in `appDir`: beside it under
// data/<bundleDir>/assets/exe/ (the build folder, the Windows folder), else
// where a Linux install puts it (libexec/varnok_desk, as seen from bin/).
// When neither exists, the first: the error then names the usual place.
QString agentProgramPath(const QString &appDir, const QString &bundleDir);

} // namespace varnok
