#pragma once

#include "utilities/timestamp.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace varnok {

// A JSON object whose keys keep the order they were given in (QJsonObject sorts them).
using JsonFields = QList<QPair<QString, QJsonValue>>;

QJsonObject toJsonObject(const JsonFields &fields);
QString toJsonText(const JsonFields &fields, bool indented = false);

// None as null; date-times as ISO-8601 text in local time.
QJsonValue toJsonValue(const std::optional<QString> &value);
QJsonValue toJsonValue(const std::optional<qint64> &value);
QJsonValue toJsonValue(const std::optional<double> &value);
QJsonValue toJsonValue(const std::optional<bool> &value);
QJsonValue toJsonValue(const std::optional<Timestamp> &value);

} // namespace varnok
