/*
 * Turns an ordered list of key and value pairs into a QJsonObject or into JSON text, and optional
 * values into JSON values with null for none. The text is put together by hand, pair by pair,
 * because going through QJsonObject would sort the keys.
 */
#include "utilities/json_fields.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace varnok {

QJsonObject toJsonObject(const JsonFields &fields)
{
    // A key given twice keeps its last value here, while toJsonText writes both pairs.
    QJsonObject object;
    for (const auto &[key, value] : fields)
        object.insert(key, value);
    return object;
}

namespace {
// The compact JSON text of one value.
QString valueText(const QJsonValue &value)
{
    // QJsonDocument takes only an array or object at its top, so the value is wrapped in an array
    // and the brackets are cut off: true becomes [true], then true.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}
} // namespace

QString toJsonText(const JsonFields &fields, bool indented)
{
    QStringList parts;
    for (const auto &[key, value] : fields) {
        // Nested values stay compact even when indented is set; only the outer pairs get lines of
        // their own.
        const QString text = value.isObject() || value.isArray()
            ? QString::fromUtf8(value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                                                 : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact))
            : valueText(value);
        // The key goes through valueText too, which quotes and escapes it.
        parts << valueText(key) + (indented ? QStringLiteral(": ") : QStringLiteral(":")) + text;
    }
    if (!indented)
        return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
    return QStringLiteral("{\n  ") + parts.join(QStringLiteral(",\n  ")) + QStringLiteral("\n}");
}

QJsonValue toJsonValue(const std::optional<QString> &value)
{
    // Only a missing value becomes null; an empty text stays a string.
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue toJsonValue(const std::optional<qint64> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue toJsonValue(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue toJsonValue(const std::optional<bool> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue toJsonValue(const std::optional<Timestamp> &value)
{
    return value ? QJsonValue(value->toIsoString()) : QJsonValue(QJsonValue::Null);
}

} // namespace varnok
