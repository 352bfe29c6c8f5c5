#pragma once

#include <QString>

#include <optional>

namespace devstack {

// Times as the backend keeps and shows them. Stored: a fixed-width UTC text
// "YYYY-MM-DDTHH:MM:SS.ffffff+00:00" that sorts in time order. Shown the way
// PostgreSQL writes a timestamptz: fraction without trailing zeros.
namespace PgTimestamp {
QString now();
// ISO-8601 input with or without a zone (none means UTC, as the service's
// session zone is UTC); nothing when it is not a time.
std::optional<QString> normalize(const QString &text);
QString display(const QString &stored);
} // namespace PgTimestamp

} // namespace devstack
