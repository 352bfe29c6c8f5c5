#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace varnok {

// Typed reads of the JSON the backend and the portals send. Each throws
// FormatError naming the field when the value has the wrong type, so that a
// caller can read everything first and apply nothing on a bad answer.
namespace JsonReader {

// A text, or none for null and absent.
std::optional<QString> textOrNone(const QJsonObject &object, const QString &key);
// A text that must be there.
QString requiredText(const QJsonObject &object, const QString &key);
// A text holding a real number ("86400.52", "7200").
double realFromText(const QJsonObject &object, const QString &key);
// A text holding an integer.
qint64 integerFromText(const QJsonObject &object, const QString &key);
// A required text; none when it does not hold an integer.
std::optional<qint64> integerOrNoneFromText(const QJsonObject &object, const QString &key);
// A text holding a JSON object, or such an object itself (tolerant of both forms).
QJsonObject objectFromText(const QJsonValue &value, const QString &what);

// How parse gives numbers written without a fraction or exponent (12, not 12.0).
// Qt's JSON keeps 12.0 as the integer 12, so a rule that wants reals needs them marked.
enum class Integers { plain, marked };

// A JSON number written as a real (12.0, 1e3); an integer marked by parse is refused.
double real(const QJsonValue &value, const QString &what);
// Any JSON value at the top of a text, bare values included; FormatError when the text is not JSON.
// With Integers::marked every integer literal becomes a marker text that `unmarked` turns back.
QJsonValue parse(const QString &text, Integers integers = Integers::plain);
// The value with its integer markers turned back into numbers.
QJsonValue unmarked(const QJsonValue &value);

} // namespace JsonReader

} // namespace varnok
