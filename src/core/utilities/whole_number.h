#pragma once

#include <QJsonValue>

#include <optional>

namespace varnok {

// A JSON number as an integer, its fraction cut; none for anything else and for
// numbers beyond qint64 (casting those is undefined).
std::optional<qint64> wholeNumber(const QJsonValue &value);

} // namespace varnok
