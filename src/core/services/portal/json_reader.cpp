/*
 * Parses JSON text through QJsonDocument and reads typed fields out of the result. For callers
 * that must tell 12 from 12.0, parse first rewrites integer literals into marker strings; real
 * then refuses those and unmarked turns them back into numbers. The order matters: real has to run
 * before unmarked, and the text readers after it, because a marker is still a string to them and
 * would pass as an ordinary text.
 */
#include "services/portal/json_reader.h"

#include "utilities/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cctype>

namespace varnok {

namespace JsonReader {

namespace {

// Control characters cannot stand unescaped in a JSON text, so no decoded string starts like this by accident.
const QString integerMarker = QChar(0x01) + QStringLiteral("integer:");
// The same marker as it is written inside a JSON string.
constexpr char integerMarkerJson[] = "\\u0001integer:";

// A marked integer answers true to isString, so the marker prefix is what tells it from a real
// text.
bool isMarkedInteger(const QJsonValue &value)
{
    return value.isString() && value.toString().startsWith(integerMarker);
}

// -?(0|[1-9][0-9]*)
bool isJsonInteger(QByteArrayView literal)
{
    // "-12" and "0" pass; "-" is empty once the sign is gone, and "012" has a leading zero, so
    // both are refused.
    if (literal.startsWith('-'))
        literal = literal.sliced(1);
    if (literal.isEmpty() || (literal.size() > 1 && literal.front() == '0'))
        return false;
    return std::all_of(literal.begin(), literal.end(), [](char d) { return d >= '0' && d <= '9'; });
}

// Every number literal outside strings without '.', 'e' or 'E' becomes a marker string holding it.
QByteArray markIntegers(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() + 32);
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            out += c;
            // The character after a backslash is copied along with it, so the quote in "a\"1" does
            // not end the string and the 1 behind it is not taken for a number.
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            out += c;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            out += c;
            continue;
        }
        qsizetype end = i;
        // Takes the longest run of number characters, even a malformed one such as 1-2, so that
        // the literal is judged whole and never marked in part.
        while (end < text.size() && (std::isdigit(uchar(text[end])) || QByteArrayView("+-.eE").contains(text[end])))
            ++end;
        const QByteArray literal = text.mid(i, end - i);
        // A number where a key belongs is not JSON: left bare, the parser refuses it
        // (marked, it would pass as a text key).
        qsizetype next = end;
        while (next < text.size() && QByteArrayView(" \t\r\n").contains(text[next]))
            ++next;
        const bool keyPosition = next < text.size() && text[next] == ':';
        // Only a well-formed integer is marked: anything else stays for the parser to judge.
        if (isJsonInteger(literal) && !keyPosition)
            out += '"' + QByteArray(integerMarkerJson) + literal + '"';
        else
            out += literal;
        // The loop's own increment then lands on the first character after the literal.
        i = end - 1;
    }
    return out;
}

// An absent key arrives here as an undefined value, which is not a string, so it throws like a
// wrong type.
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
    // Null and absent are the same to the caller; another type, such as a number, still throws.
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
    // Surrounding spaces are dropped, and the conversion follows the C locale: "86400.52" is read,
    // "86400,52" throws.
    const double value = requiredText(object, key).trimmed().toDouble(&ok);
    if (!ok)
        throw FormatError(QStringLiteral("\"%1\" does not hold a number").arg(key));
    return value;
}

qint64 integerFromText(const QJsonObject &object, const QString &key)
{
    // Two different errors can come out: an absent or non-text field throws inside this call, a
    // text without an integer throws below.
    const auto value = integerOrNoneFromText(object, key);
    if (!value)
        throw FormatError(QStringLiteral("\"%1\" does not hold an integer").arg(key));
    return *value;
}

std::optional<qint64> integerOrNoneFromText(const QJsonObject &object, const QString &key)
{
    bool ok = false;
    // "12.5" and a number beyond 64 bits both fail the conversion and give none, not a rounded or
    // cut value.
    const qint64 value = requiredText(object, key).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QJsonObject objectFromText(const QJsonValue &value, const QString &what)
{
    if (value.isObject())
        return value.toObject();
    // Null and absent values end here too, so the field is required in either form.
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
    // Tested first to give a message that shows the integer. An integer parsed with
    // Integers::plain carries no marker and passes as a double.
    if (isMarkedInteger(value))
        throw FormatError(QStringLiteral("%1 must be a real number, not the integer %2").arg(what, value.toString().mid(integerMarker.size())));
    if (!value.isDouble())
        throw FormatError(QStringLiteral("%1 must be a real number").arg(what));
    return value.toDouble();
}

QJsonValue unmarked(const QJsonValue &value)
{
    if (isMarkedInteger(value)) {
        const QString literal = value.toString().mid(integerMarker.size());
        bool ok = false;
        // An integer too long for 64 bits, such as 9223372036854775808, becomes the nearest
        // double.
        const qint64 n = literal.toLongLong(&ok);
        return ok ? QJsonValue(n) : QJsonValue(literal.toDouble());
    }
    if (value.isArray()) {
        QJsonArray list = value.toArray();
        for (qsizetype i = 0; i < list.size(); ++i)
            list[i] = unmarked(list.at(i));
        return list;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        // Object keys need no such step, since markIntegers leaves a number in key position bare.
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = unmarked(it.value());
        return object;
    }
    return value;
}

QJsonValue parse(const QString &text, Integers integers)
{
    // QJsonDocument takes only objects and arrays at the top: wrap the text in a list of one.
    QJsonParseError error;
    // The brackets are added before marking, so a bare 12 becomes [12] and is then marked like a
    // nested integer.
    QByteArray bytes = QByteArray("[") + text.toUtf8() + ']';
    if (integers == Integers::marked)
        bytes = markIntegers(bytes);
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Text such as 1,2 is valid once wrapped but makes a list of two; the size check refuses it.
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        throw FormatError(QStringLiteral("not JSON: %1").arg(error.error != QJsonParseError::NoError ? error.errorString()
                                                                                                   : QStringLiteral("more than one value")));
    return doc.array().first();
}

} // namespace JsonReader

} // namespace varnok
