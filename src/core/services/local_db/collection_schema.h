#pragma once

#include "services/local_db/db_value.h"

#include <QList>
#include <QString>

#include <functional>

namespace varnok {

class LocalStore;
class RowReader;

enum class ColumnType { integer, real, text, blob };

struct ColumnInfo {
    QString name;
    ColumnType type;
    bool secret = false; // kept encrypted; the record holds the plain text
};

struct IndexInfo {
    QString name; // the index's name within its collection, e.g. "path"
    QString column;
};

// What the engine needs to know of a collection, without its record type.
struct CollectionInfo {
    QString name;
    QList<ColumnInfo> columns; // schema order, without the key "id"
    QList<IndexInfo> indexes;
};

// One stored property of record type R.
template <typename R>
struct PropertySchema {
    ColumnInfo column;
    std::function<DbValue(const R &)> write;
    std::function<void(R &, const RowReader &, int)> read; // int: the property's position
};

// One link of record type R, seen by the store when it reads or puts an R.
template <typename R>
struct LinkField {
    QString name;
    std::function<void(R &, qint64)> attach; // the owner's key
    std::function<bool(const R &)> isChanged;
    std::function<void(LocalStore &, R &)> save;
};

template <typename R>
struct CollectionSchema {
    CollectionInfo info;
    QList<PropertySchema<R>> properties;
    QList<LinkField<R>> links;
};

} // namespace varnok
