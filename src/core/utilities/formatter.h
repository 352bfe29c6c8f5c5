#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace varnok {

using Localize = std::function<QString(const QString &key)>;

namespace Formatter {
// Byte counts in powers of 1000: "0 B", "1000 B", "1.0 KB", "2 MB" (decimals 0).
QString formatBytes(qint64 bytes, int decimals = 1);
// Whole days and hours, or hours, or minutes with the localised units; "" for
// no value and "--" for a negative one.
QString formatDuration(std::optional<double> seconds, const Localize &localize);
} // namespace Formatter

// For log lines only: "ab****yz@domain", short local parts keep all letters.
QString maskEmail(const QString &email);

} // namespace varnok
