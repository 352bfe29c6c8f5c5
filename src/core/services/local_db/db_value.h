#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

namespace varnok {

// One value as the store's engine keeps it; monostate is the absent value.
using DbValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

} // namespace varnok
