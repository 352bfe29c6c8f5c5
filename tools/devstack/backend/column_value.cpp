/*
 * Converts single values between request text or JSON, the QVariant kept in SQLite, and the JSON
 * of an answer, as the column's type directs. fromJson hands strings to fromText, so both ways in
 * accept the same spellings and give the same stored form. Input that does not fit ends in
 * invalid(), which throws PgError, so a caller gets either a value or the exception. toJson is the
 * way back and relies on the stored value having the form that the other two produce.
 */
#include "backend/column_value.h"

#include "backend/pg_error.h"
#include "backend/pg_timestamp.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>

namespace devstack {

namespace {

QString typeName(ColumnType type)
{
    switch (type) {
    case ColumnType::Uuid: return QStringLiteral("uuid");
    case ColumnType::BigInt: return QStringLiteral("bigint");
    case ColumnType::Boolean: return QStringLiteral("boolean");
    case ColumnType::Timestamp: return QStringLiteral("timestamp with time zone");
    case ColumnType::Text: break;
    }
    return QStringLiteral("text");
}

[[noreturn]] void invalid(ColumnType type, const QString &text)
{
    // Both texts go into a single arg() call, so a "%1" inside the caller's input is not itself
    // substituted.
    throw PgError(400, type == ColumnType::Timestamp ? QStringLiteral("22007") : QStringLiteral("22P02"),
                  QStringLiteral("invalid input syntax for type %1: \"%2\"").arg(typeName(type), text));
}

// Dashes are dropped before the 32 digits are counted, so input with braces, without dashes or in
// capitals is accepted. The result is rebuilt in lower case as 8-4-4-4-12, so that two spellings
// of one id are equal when compared as text.
QString uuid(const QString &text)
{
    QString hex = text.trimmed();
    if (hex.startsWith(QLatin1Char('{')) && hex.endsWith(QLatin1Char('}')))
        hex = hex.mid(1, hex.size() - 2);
    hex.remove(QLatin1Char('-'));
    if (hex.size() != 32)
        invalid(ColumnType::Uuid, text);
    for (const QChar c : hex)
        if (!QStringLiteral("0123456789abcdefABCDEF").contains(c))
            invalid(ColumnType::Uuid, text);
    hex = hex.toLower();
    return hex.left(8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-') + hex.mid(16, 4)
           + QLatin1Char('-') + hex.mid(20);
}

} // namespace

QVariant ColumnValue::fromText(const ColumnDef &column, const QString &text)
{
    switch (column.type) {
    case ColumnType::Text:
        return text;
    case ColumnType::Uuid:
        return uuid(text);
    case ColumnType::BigInt: {
        bool ok = false;
        // toLongLong also clears ok for a number outside 64 bits, so overflow is reported as bad
        // input and not wrapped.
        const qint64 n = text.trimmed().toLongLong(&ok);
        if (!ok)
            invalid(column.type, text);
        return n;
    }
    case ColumnType::Boolean: {
        const QString t = text.trimmed().toLower();
        for (const char *yes : {"t", "true", "y", "yes", "on", "1"})
            if (t == QLatin1String(yes))
                return true;
        for (const char *no : {"f", "false", "n", "no", "off", "0"})
            if (t == QLatin1String(no))
                return false;
        invalid(column.type, text);
    }
    case ColumnType::Timestamp: {
        const auto normalized = PgTimestamp::normalize(text);
        if (!normalized)
            invalid(column.type, text);
        return *normalized;
    }
    }
    return text;
}

QVariant ColumnValue::fromJson(const ColumnDef &column, const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return QVariant();
    switch (value.type()) {
    case QJsonValue::String:
        return fromText(column, value.toString());
    case QJsonValue::Bool:
        if (column.type == ColumnType::Boolean)
            return value.toBool();
        if (column.type == ColumnType::Text)
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        invalid(column.type, value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // QJsonDocument holds only arrays and objects, so the number is wrapped as [12.5] and the
        // brackets are cut off again.
        const QString text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
        if (column.type == ColumnType::BigInt) {
            // A fraction does not survive the cast: 3.0 passes, while 3.5 becomes 3 and is
            // refused.
            if (d != double(qint64(d)))
                invalid(column.type, text);
            return qint64(d);
        }
        if (column.type == ColumnType::Text)
            return text;
        // A JSON number never fits a boolean column, not even 1, although the string "1" does.
        invalid(column.type, text);
    }
    case QJsonValue::Object:
    case QJsonValue::Array: {
        const QString text = QString::fromUtf8(value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                                                                : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        if (column.type == ColumnType::Text)
            return text;
        invalid(column.type, text);
    }
    default:
        return QVariant();
    }
}

QJsonValue ColumnValue::toJson(const ColumnDef &column, const QVariant &stored)
{
    if (stored.isNull())
        return QJsonValue();
    switch (column.type) {
    case ColumnType::BigInt:
        return stored.toLongLong();
    case ColumnType::Boolean:
        // SQLite has no boolean type of its own, so the value comes back as a number.
        return stored.toLongLong() != 0;
    case ColumnType::Timestamp:
        return PgTimestamp::display(stored.toString());
    case ColumnType::Text:
    case ColumnType::Uuid:
        break;
    }
    return stored.toString();
}

} // namespace devstack
