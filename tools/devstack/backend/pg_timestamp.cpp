/*
 * Brings times into one fixed-width UTC text and shortens that text for display. now() and
 * normalize() both reduce their time to microseconds since the epoch and format it through
 * stored(), so their results compare correctly as text. display() works on the text alone and
 * expects that stored form.
 */
#include "backend/pg_timestamp.h"

#include <QDateTime>
#include <QRegularExpression>

#include <chrono>

namespace devstack {

namespace {

// Microseconds since the epoch as the stored text: "YYYY-MM-DDTHH:MM:SS.ffffff+00:00".
QString stored(qint64 micros)
{
    // Rounds down for times before 1970 too, so the fraction is never negative. For -1 microsecond
    // the seconds are -1 and the fraction is 999999, giving 23:59:59.999999.
    const qint64 seconds = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
    const qint64 fraction = micros - seconds * 1000000;
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.')
        + QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0')) + QStringLiteral("+00:00");
}

} // namespace

QString PgTimestamp::now()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return stored(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

std::optional<QString> PgTimestamp::normalize(const QString &text)
{
    // What the real service accepts for a timestamp with time zone; a text
    // without a zone is taken as UTC.
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?)?"
        "\\s*(Z|z|[+-]\\d{2}(?::?\\d{2})?)?$"));
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Groups that did not match are empty and convert to 0, so a date alone means midnight.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Padding on the right makes ".5" 500000 microseconds; digits past the sixth are cut off, not
    // rounded.
    const qint64 fraction = m.captured(7).leftJustified(6, QLatin1Char('0')).left(6).toLongLong();
    int offset = 0;
    const QString zone = m.captured(8);
    if (!zone.isEmpty() && zone != QLatin1String("Z") && zone != QLatin1String("z")) {
        // "+05:30" and "+0530" both become "0530", which is 5 * 3600 + 30 * 60 = 19800 seconds.
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        offset = digits.left(2).toInt() * 3600 + digits.mid(2).toInt() * 60;
        if (zone.startsWith(QLatin1Char('-')))
            offset = -offset;
    }
    // The clock time is read as if it were UTC, then the offset is taken off: 12:00+02:00 becomes
    // 10:00 UTC.
    const qint64 seconds = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch() - offset;
    return stored(seconds * 1000000 + fraction);
}

QString PgTimestamp::display(const QString &stored)
{
    // "....SS.ffffff+00:00": drop trailing zeros of the fraction, and the dot with them.
    const qsizetype dot = stored.indexOf(QLatin1Char('.'), 17);
    if (dot < 0)
        return stored;
    const qsizetype zone = stored.indexOf(QLatin1Char('+'), dot);
    if (zone < 0)
        return stored;
    QString fraction = stored.mid(dot + 1, zone - dot - 1);
    // ".120000" ends as ".12"; ".000000" ends empty, and then the dot is left out as well.
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    return stored.left(dot) + (fraction.isEmpty() ? QString() : QLatin1Char('.') + fraction) + stored.mid(zone);
}

} // namespace devstack
