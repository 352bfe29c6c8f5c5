/*
 * Builds the schema that ties a record type's members to columns and links. The overloads of
 * property() are chosen by the member's type, and each hands make() a column type with a matching
 * pair of functions, one turning the member into a DbValue and one reading it back through
 * RowReader. collection() then gathers the properties, links and indexes into one object. The
 * order of the properties matters throughout, because the same index selects the property, its
 * column description and the column in the row.
 */
#pragma once

// Helpers for the record files to describe their stored properties and links.

#include "services/local_db/collection_schema.h"
#include "services/local_db/enum_traits.h"
#include "services/local_db/link_access.h"
#include "services/local_db/local_store.h"
#include "services/local_db/row_reader.h"
#include "utilities/timestamp.h"

#include <optional>
#include <type_traits>

namespace varnok {

namespace schema {

// Binds a member pointer into two closures that work on whole records, so that code using the
// schema needs no knowledge of the member's type. The type M is deduced from the member pointer
// alone; type_identity_t keeps the two function parameters out of the deduction, which lets
// callers pass lambdas that convert to std::function.
template <typename R, typename M>
PropertySchema<R> make(const char *name, ColumnType type, M R::*member,
                     std::type_identity_t<std::function<DbValue(const M &)>> write,
                     std::type_identity_t<std::function<M(const RowReader &, int)>> read)
{
    return PropertySchema<R>{
        ColumnInfo{QLatin1String(name), type, false},
        [member, write](const R &r) { return write(r.*member); },
        [member, read](R &r, const RowReader &row, int i) { r.*member = read(row, i); },
    };
}

// Wraps a plain reader so that a null column gives an absent value. Without the check a null
// integer would come back as 0, indistinguishable from a stored 0.
template <typename T, typename F>
std::function<std::optional<T>(const RowReader &, int)> orAbsent(F readValue)
{
    return [readValue](const RowReader &row, int i) -> std::optional<T> {
        if (row.isNull(i))
            return std::nullopt;
        return readValue(row, i);
    };
}

// The writing counterpart of orAbsent(): an absent value becomes an empty DbValue, which
// SqliteStatement binds as NULL, so absence survives a round trip.
template <typename T, typename F>
std::function<DbValue(const std::optional<T> &)> orNull(F writeValue)
{
    return [writeValue](const std::optional<T> &v) -> DbValue { return v ? writeValue(*v) : DbValue{}; };
}

inline qint64 readInteger(const RowReader &row, int i) { return row.integer(i); }
inline double readReal(const RowReader &row, int i) { return row.real(i); }
inline QString readText(const RowReader &row, int i) { return row.text(i); }
inline bool readBool(const RowReader &row, int i) { return row.integer(i) != 0; }
// The integer counts microseconds, so 1500000 reads as one and a half seconds after the epoch.
inline Timestamp readTime(const RowReader &row, int i) { return Timestamp::fromMicrosecondsSinceEpoch(row.integer(i)); }

template <typename R>
PropertySchema<R> property(const char *name, std::optional<QString> R::*member)
{
    return make<R>(name, ColumnType::text, member, orNull<QString>([](const QString &v) { return DbValue(v); }),
                   orAbsent<QString>(readText));
}

// A required text; an absent stored value reads as empty text.
template <typename R>
PropertySchema<R> property(const char *name, QString R::*member)
{
    return make<R>(name, ColumnType::text, member, std::function<DbValue(const QString &)>([](const QString &v) { return DbValue(v); }),
                   std::function<QString(const RowReader &, int)>(
                       [](const RowReader &row, int i) { return row.isNull(i) ? QString() : row.text(i); }));
}

template <typename R>
PropertySchema<R> property(const char *name, std::optional<qint64> R::*member)
{
    return make<R>(name, ColumnType::integer, member, orNull<qint64>([](qint64 v) { return DbValue(v); }),
                   orAbsent<qint64>(readInteger));
}

template <typename R>
PropertySchema<R> property(const char *name, std::optional<double> R::*member)
{
    return make<R>(name, ColumnType::real, member, orNull<double>([](double v) { return DbValue(v); }),
                   orAbsent<double>(readReal));
}

// Three states are kept apart: absent is stored as NULL, false as 0 and true as 1. Reading takes
// any number other than 0 as true.
template <typename R>
PropertySchema<R> property(const char *name, std::optional<bool> R::*member)
{
    return make<R>(name, ColumnType::integer, member, orNull<bool>([](bool v) { return DbValue(qint64(v ? 1 : 0)); }),
                   orAbsent<bool>(readBool));
}

// A bool with a default of false; an absent stored value reads as false.
template <typename R>
PropertySchema<R> property(const char *name, bool R::*member)
{
    return make<R>(name, ColumnType::integer, member,
                   std::function<DbValue(const bool &)>([](const bool &v) { return DbValue(qint64(v ? 1 : 0)); }),
                   std::function<bool(const RowReader &, int)>([](const RowReader &row, int i) { return !row.isNull(i) && readBool(row, i); }));
}

// Date-times as microseconds since the epoch in UTC.
template <typename R>
PropertySchema<R> property(const char *name, std::optional<Timestamp> R::*member)
{
    return make<R>(name, ColumnType::integer, member,
                   orNull<Timestamp>([](Timestamp v) { return DbValue(v.microsecondsSinceEpoch()); }),
                   orAbsent<Timestamp>(readTime));
}

template <typename R>
PropertySchema<R> property(const char *name, Timestamp R::*member)
{
    // A null column overwrites the member with a default Timestamp, so a time set by the record's
    // constructor, as in PathItem, does not survive such a read.
    return make<R>(name, ColumnType::integer, member,
                   std::function<DbValue(const Timestamp &)>([](const Timestamp &v) { return DbValue(v.microsecondsSinceEpoch()); }),
                   std::function<Timestamp(const RowReader &, int)>(
                       [](const RowReader &row, int i) { return row.isNull(i) ? Timestamp() : readTime(row, i); }));
}

// An optional enumeration by value name; a name that is no value reads as absent.
template <typename R, NamedEnum E>
PropertySchema<R> property(const char *name, std::optional<E> R::*member)
{
    return make<R>(name, ColumnType::text, member, orNull<E>([](E v) { return DbValue(enumName(v)); }),
                   std::function<std::optional<E>(const RowReader &, int)>([](const RowReader &row, int i) -> std::optional<E> {
                       // Null is tested first, so the name lookup runs only on a text that is
                       // really there.
                       return row.isNull(i) ? std::nullopt : enumFromName<E>(row.text(i));
                   }));
}

// A required enumeration; a name that is no value reads as the first value.
template <typename R, NamedEnum E>
PropertySchema<R> property(const char *name, E R::*member)
{
    return make<R>(name, ColumnType::text, member,
                   std::function<DbValue(const E &)>([](const E &v) { return DbValue(enumName(v)); }),
                   std::function<E(const RowReader &, int)>([](const RowReader &row, int i) {
                       const auto value = row.isNull(i) ? std::nullopt : enumFromName<E>(row.text(i));
                       // Null and an unknown name both end here, so the order of the enumeration's
                       // values decides what such rows read as.
                       return value.value_or(enumFromIndex<E>(0));
                   }));
}

// Kept encrypted at rest; the record holds the plain text.
template <typename R>
PropertySchema<R> secret(const char *name, std::optional<QString> R::*member)
{
    // The writer hands over plain text although the column is a blob, while the reader expects
    // sealed bytes. The value must therefore pass through SecretCipher::seal() between this writer
    // and the row.
    auto schema = make<R>(name, ColumnType::blob, member, orNull<QString>([](const QString &v) { return DbValue(v); }),
                        std::function<std::optional<QString>(const RowReader &, int)>(
                            [](const RowReader &row, int i) { return row.secretText(i); }));
    // Set afterwards because make() creates each column with the flag off.
    schema.column.secret = true;
    return schema;
}

template <typename R, typename Link>
LinkField<R> link(const char *name, Link R::*member)
{
    // Erases the link's own type behind three functions, so that links to one record and to many
    // can share a list. They give the link its owner's key, tell whether it has changes, and save
    // it through the store.
    return LinkField<R>{
        QLatin1String(name),
        [member](R &r, qint64 owner) { LinkAccess::setOwner(r.*member, owner); },
        [member](const R &r) { return (r.*member).isChanged(); },
        [member](LocalStore &store, R &r) { store.save(r.*member); },
    };
}

template <typename R>
CollectionSchema<R> collection(const char *name, QList<PropertySchema<R>> properties, QList<LinkField<R>> links = {},
                             QList<IndexInfo> indexes = {})
{
    CollectionSchema<R> schema{CollectionInfo{QLatin1String(name), {}, std::move(indexes)}, std::move(properties), std::move(links)};
    // Copies the column descriptions in property order, which keeps columns.at(i) in step with
    // property i; RowReader::secretText() depends on that. The loop reads schema.properties
    // because the parameter has already been moved from.
    for (const auto &property : schema.properties)
        schema.info.columns.append(property.column);
    return schema;
}

} // namespace schema

} // namespace varnok
