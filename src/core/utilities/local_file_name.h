#pragma once

#include <QString>

#include <optional>

namespace varnok {

// A name that came from a server, made into the name of one file in a local
// folder, the same on Windows and Linux: only its last segment, without
// control characters (made "_"), without the invisible marks that reorder
// what is shown (a "gpj.exe" passing for "exe.jpg"), without ":" (a Windows
// alternate stream), without trailing dots and spaces (Windows drops them),
// and with a reserved device name ("CON", "nul.txt", "COM1"...) prefixed "_".
// The extension stays. None when nothing usable is left.
std::optional<QString> localFileName(const QString &serverName);

// "name (n).ext": the n-th other name for a file when `name` is taken.
QString numberedFileName(const QString &name, int n);

} // namespace varnok
