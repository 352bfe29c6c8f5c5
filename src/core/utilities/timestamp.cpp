/*
 * Converts between a microsecond count since the epoch, Qt date-times and ISO-8601 text.
 * Formatting splits the count in two: QDateTime renders the whole seconds and isoText appends the
 * six digits that it cannot hold. Both parts are rounded down, so instants before 1970 print
 * correctly too. parseIso goes the other way, building whole seconds through QDateTime and adding
 * the fraction last.
 */
#include "utilities/timestamp.h"

#include <QRegularExpression>
#include <chrono>

namespace varnok {

namespace {

// Rounds toward minus infinity, where C++ division cuts toward zero: floorDiv(-1, 1000) is 0 less
// 1 for the unlike signs, so -1.
constexpr qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Stays within 0..b-1 for a positive b: floorMod(-1, 1000000) is -1 + 1000000 = 999999.
constexpr qint64 floorMod(qint64 a, qint64 b)
{
    return a - floorDiv(a, b) * b;
}

QString offsetText(int offsetSeconds)
{
    const QChar sign = offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const int minutes = qAbs(offsetSeconds) / 60;
    return sign + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// wholeSeconds must be micros rounded down: -1 prints as 23:59:59.999999 in UTC, while cutting
// toward zero would name the following second.
QString isoText(const QDateTime &wholeSeconds, qint64 micros, const QString &zone)
{
    return wholeSeconds.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.')
        + QStringLiteral("%1").arg(floorMod(micros, 1000000), 6, 10, QLatin1Char('0')) + zone;
}

} // namespace

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime)
{
    return Timestamp(dateTime.toMSecsSinceEpoch() * 1000);
}

Timestamp Timestamp::now()
{
    // QDateTime has only milliseconds; the clock itself has more.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return Timestamp(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

qint64 Timestamp::millisecondsSinceEpoch() const
{
    return floorDiv(m_micros, 1000);
}

QDateTime Timestamp::toLocalDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(), Qt::LocalTime);
}

QDateTime Timestamp::toUtcDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(), Qt::UTC);
}

QString Timestamp::toIsoString() const
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(floorDiv(m_micros, 1000000) * 1000, Qt::LocalTime);
    return isoText(local, m_micros, offsetText(local.offsetFromUtc()));
}

QString Timestamp::toUtcIsoString() const
{
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(floorDiv(m_micros, 1000000) * 1000, Qt::UTC);
    return isoText(utc, m_micros, QStringLiteral("Z"));
}

std::optional<Timestamp> Timestamp::parseIso(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?)?"
        "\\s*(Z|z|[+-]\\d{2}(?::?\\d{2})?)?$"));
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Groups absent from the text convert to 0, so a bare date means midnight.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Padding on the right keeps the place value: "5" becomes 500000 microseconds.
    const qint64 fraction = m.captured(7).leftJustified(6, QLatin1Char('0')).left(6).toLongLong();

    const QString zone = m.captured(8);
    qint64 msecs = 0;
    if (zone.isEmpty()) {
        msecs = QDateTime(date, time, Qt::LocalTime).toMSecsSinceEpoch();
    } else {
        int offset = 0;
        if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
            const QString digits = zone.mid(1).remove(QLatin1Char(':'));
            // "+05:30" and "+0530" both arrive as "0530", giving 5 * 3600 + 30 * 60 = 19800; "+08"
            // has no minutes and adds 0.
            offset = digits.left(2).toInt() * 3600 + digits.mid(2).toInt() * 60;
            if (zone.startsWith(QLatin1Char('-')))
                offset = -offset;
        }
        // The clock reading is taken as UTC, then the offset comes off: 09:30+08:00 is 01:30 UTC.
        msecs = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch() - qint64(offset) * 1000;
    }
    // The fraction counts forward even before 1970: 1969-12-31T23:59:59.999999Z is -1000000 +
    // 999999 = -1.
    return Timestamp(msecs * 1000 + fraction);
}

} // namespace varnok
