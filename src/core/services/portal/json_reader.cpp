#include "services/portal/json_reader.h"

#include "utilities/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaType>

namespace JsonReader {

namespace {

QString requiredString(const QJsonValue &value, const QString &key)
{
    if (!value.isString())
        throw FormatError(QStringLiteral("\"%1\" must be a text").arg(key));
    return value.toString();
}

} // namespace

std::optional<QString> textOrNone(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    return requiredString(value, key);
}

QString requiredText(const QJsonObject &object, const QString &key)
{
    return requiredString(object.value(key), key);
}

double realFromText(const QJsonObject &object, const QString &key)
{
    bool ok = false;
    const double value = requiredText(object, key).trimmed().toDouble(&ok);
    if (!ok)
        throw FormatError(QStringLiteral("\"%1\" does not hold a number").arg(key));
    return value;
}

qint64 integerFromText(const QJsonObject &object, const QString &key)
{
    const auto value = integerOrNoneFromText(object, key);
    if (!value)
        throw FormatError(QStringLiteral("\"%1\" does not hold an integer").arg(key));
    return *value;
}

std::optional<qint64> integerOrNoneFromText(const QJsonObject &object, const QString &key)
{
    bool ok = false;
    const qint64 value = requiredText(object, key).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QJsonObject objectFromText(const QJsonValue &value, const QString &what)
{
    if (value.isObject())
        return value.toObject();
    if (!value.isString())
        throw FormatError(QStringLiteral("%1 must be a JSON text").arg(what));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(value.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw FormatError(QStringLiteral("%1 is not a JSON object").arg(what));
    return doc.object();
}

double real(const QJsonValue &value, const QString &what)
{
    // The parser keeps 12 as an integer and 12.0 as a real.
    if (!value.isDouble() || value.toVariant().typeId() != QMetaType::Double)
        throw FormatError(QStringLiteral("%1 must be a real number").arg(what));
    return value.toDouble();
}

QJsonValue parse(const QString &text)
{
    // QJsonDocument takes only objects and arrays at the top: wrap the text in a list of one.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + ']', &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        throw FormatError(QStringLiteral("not JSON: %1").arg(error.error != QJsonParseError::NoError ? error.errorString()
                                                                                                   : QStringLiteral("more than one value")));
    return doc.array().first();
}

} // namespace JsonReader
