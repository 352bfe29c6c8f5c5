/*
 * Turns one event into text in two independent steps: the message through stringifyMessage and,
 * when the event has an error, its stack trace through formatStackTrace. Maps, lists and JSON
 * containers are first brought to one QJsonValue by the recursive toJson and then printed as
 * indented JSON; plain values end in toEncodableFallback, which toJson also uses for types it has
 * no case for. A trace is split into lines, and a line claimed by one of three recognisers is left
 * out. Nothing is kept between calls except the static patterns.
 */
#include "utilities/auto_logger_printer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

namespace varnok {

namespace {

// Captures the function and the location: `#3  main (/opt/app)` gives `main` and `/opt/app`. The
// location may hold no space, so a frame under `/opt/my app` does not match.
const QRegularExpression &deviceStackTraceRegex()
{
    static const QRegularExpression re(QStringLiteral(R"(^#[0-9]+\s+(.+) \((\S+)\)$)"));
    return re;
}
const QRegularExpression &webStackTraceRegex()
{
    static const QRegularExpression re(QStringLiteral(R"(^((?:/usr)?/lib\S*/|\S*/libstdc\+\+\S*/))"));
    return re;
}
const QRegularExpression &browserStackTraceRegex()
{
    static const QRegularExpression re(QStringLiteral(R"(^(\S+))"));
    return re;
}

// The word boundary after `::` asks for a name to follow, as in `Logger::log`. The last
// alternative catches error constructors such as `StateError::StateError`.
bool isLoggingFrame(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(\b(Logger::|AutoLogger\w*::|Redactor::|currentStackTrace|captureStack|reportUncaught|runGuarded|auto_logger|stack_trace|\w+Error::\w+Error)\b)"));
    return re.match(text).hasMatch();
}

// Judges by the start of the file name: `/usr/lib/libc.so.6` matches, but another library in the
// same directory does not.
bool isRuntimeLocation(const QString &location)
{
    static const QRegularExpression re(QStringLiteral(R"((^|/)(libc\.so|libstdc\+\+\.so|libgcc_s\.so|ld-linux[^/]*\.so|libpthread\.so)[^/]*$)"));
    return re.match(location).hasMatch();
}

bool discardDeviceStacktraceLine(const QString &line)
{
    const auto m = deviceStackTraceRegex().match(line);
    if (!m.hasMatch())
        return false;
    return isLoggingFrame(m.captured(1)) || isRuntimeLocation(m.captured(2));
}

// Handles unnumbered lines that begin with a library path. Lying in such a directory is not enough
// to drop a line: it must also name a logging function, or its first word must be a runtime
// library.
bool discardWebStacktraceLine(const QString &line)
{
    const auto m = webStackTraceRegex().match(line);
    if (!m.hasMatch())
        return false;
    return isLoggingFrame(line) || isRuntimeLocation(line.section(QLatin1Char(' '), 0, 0));
}

bool discardBrowserStacktraceLine(const QString &line)
{
    if (line.startsWith(QLatin1Char('#')))
        return false; // numbered frames are the device recogniser's
    const auto m = browserStackTraceRegex().match(line);
    if (!m.hasMatch())
        return false;
    // Only the first word is tested, so a logging name later in the line does not drop it here.
    return isLoggingFrame(m.captured(1)) || isRuntimeLocation(m.captured(1));
}

QJsonValue toJson(const QVariant &value);

// Containers are converted element by element, so a value nested at any depth gets the same
// treatment as one at the top.
QJsonValue toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue::Null;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QVariantMap: {
        QJsonObject o;
        const auto map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            o.insert(it.key(), toJson(it.value()));
        return o;
    }
    case QMetaType::QVariantHash: {
        QJsonObject o;
        const auto map = value.toHash();
        for (auto it = map.begin(); it != map.end(); ++it)
            o.insert(it.key(), toJson(it.value()));
        return o;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray a;
        for (const auto &v : value.toList())
            a.append(toJson(v));
        return a;
    }
    case QMetaType::QJsonValue:
        return value.toJsonValue();
    case QMetaType::QJsonObject:
        return value.toJsonObject();
    case QMetaType::QJsonArray:
        return value.toJsonArray();
    case QMetaType::QJsonDocument: {
        const auto doc = value.toJsonDocument();
        // A document that is not an array, an empty one included, becomes an object.
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    default:
        return AutoLoggerPrinter::toEncodableFallback(value);
    }
}

bool isCollection(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QJsonObject:
    case QMetaType::QJsonArray:
    case QMetaType::QJsonDocument:
        return true;
    // A QJsonValue may also hold a scalar, which a JSON document cannot have at its top;
    // stringifyMessage prints those separately.
    case QMetaType::QJsonValue:
        return v.toJsonValue().isObject() || v.toJsonValue().isArray();
    default:
        return false;
    }
}

// Expects an array or an object; any other value would print as an empty object.
QString indentedJson(const QJsonValue &value)
{
    QByteArray bytes = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented)
                                       : QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
    // Qt indents by four; the log format indents by two.
    QString text = QString::fromUtf8(bytes).trimmed();
    // Splitting is harmless to the content, because a line break inside a JSON string is written
    // as an escape. Halving the leading spaces turns a depth of 8 into 4.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        int spaces = 0;
        while (spaces < line.size() && line.at(spaces) == QLatin1Char(' '))
            ++spaces;
        line = QString(spaces / 2, QLatin1Char(' ')) + line.mid(spaces);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString AutoLoggerPrinter::toEncodableFallback(const QVariant &value)
{
    if (value.canConvert<QString>())
        return value.toString();
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toString(Qt::ISODateWithMs);
    return QStringLiteral("Instance of '%1'").arg(QString::fromLatin1(value.typeName() ? value.typeName() : "unknown"));
}

QString AutoLoggerPrinter::stringifyMessage(const LogMessage &message)
{
    // A message given as a function is called only here, so its text costs nothing until the event
    // is printed.
    QVariant value = std::holds_alternative<QVariant>(message) ? std::get<QVariant>(message)
                                                               : std::get<std::function<QVariant()>>(message)();
    if (isCollection(value)) {
        QJsonValue json = toJson(value);
        return indentedJson(json);
    }
    if (value.typeId() == QMetaType::QJsonValue) {
        const auto j = value.toJsonValue();
        // The scalar is wrapped in an array to make a valid document, then the brackets are cut
        // off: `[true]` becomes `true`. Strings skip this and so appear without quotes.
        return j.isString() ? j.toString() : QString::fromUtf8(QJsonDocument(QJsonArray{j}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    }
    // A null string is let through and prints as empty text, unlike other null values.
    if (!value.isValid() || (value.isNull() && value.typeId() != QMetaType::QString))
        return QStringLiteral("null");
    return toEncodableFallback(value);
}

std::optional<QString> AutoLoggerPrinter::formatStackTrace(const QString &trace)
{
    static const QRegularExpression frameNumber(QStringLiteral(R"(#\d+\s+)"));
    QStringList kept;
    for (const QString &line : trace.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty())
            continue;
        if (discardDeviceStacktraceLine(line) || discardWebStacktraceLine(line) || discardBrowserStacktraceLine(line))
            continue;
        kept << line;
        // Counted after filtering, so dropped lines do not use up the limit.
        if (kept.size() == stackTraceLines)
            break;
    }
    // Tells the caller that no frame was left, so that it adds no empty line.
    if (kept.isEmpty())
        return std::nullopt;
    QStringList out;
    for (int i = 0; i < kept.size(); ++i) {
        QString line = kept.at(i);
        const auto m = frameNumber.match(line);
        if (m.hasMatch())
            line.remove(m.capturedStart(), m.capturedLength());
        // Frames are renumbered from zero to close the gaps left by dropped ones: `#7  main
        // (/opt/app)`, kept second, becomes `#1   main (/opt/app)`. The frame text is filled in
        // last, so a `%1` inside it stays as it is.
        out << QStringLiteral("#%1   %2").arg(i).arg(line);
    }
    return out.join(QLatin1Char('\n'));
}

QStringList AutoLoggerPrinter::log(const LogEvent &event) const
{
    QStringList lines;
    lines << stringifyMessage(event.message);
    // A stack trace without an error is not printed.
    if (event.error) {
        lines << *event.error;
        if (auto stack = formatStackTrace(event.stackTrace))
            lines << *stack;
    }
    return lines;
}

} // namespace varnok
