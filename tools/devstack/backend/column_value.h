#pragma once

#include "backend/table_catalog.h"

#include <QJsonValue>
#include <QVariant>

namespace devstack {

// Values between the wire, SQLite and the column types, with the database's
// own complaints (22P02, 22007) for what does not fit.
namespace ColumnValue {
QVariant fromText(const ColumnDef &column, const QString &text);
QVariant fromJson(const ColumnDef &column, const QJsonValue &value);
QJsonValue toJson(const ColumnDef &column, const QVariant &stored);
} // namespace ColumnValue

} // namespace devstack
