#include "backend/pg_timestamp.h"

#include <QRegularExpression>


namespace {
QString format(const QDateTime &utc, int micros)
{
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral(".%1+00:00").arg(micros, 6, 10, QLatin1Char('0'));
}
} // namespace

QString PgTimestamp::now()
{
    return fromDateTime(QDateTime::currentDateTimeUtc());
}

QString PgTimestamp::fromDateTime(const QDateTime &time)
{
    const QDateTime utc = time.toUTC();
    return format(utc, utc.time().msec() * 1000);
}

std::optional<QString> PgTimestamp::normalize(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?\s*$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    const QString zone = m.captured(8);
    if (!zone.isEmpty() && zone.compare(QLatin1String("z"), Qt::CaseInsensitive) != 0) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2).toInt() : 0;
        if (hours > 15 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
    const int micros = (m.captured(7) + QStringLiteral("000000")).left(6).toInt();
    return format(utc, micros);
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
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    return stored.left(dot) + (fraction.isEmpty() ? QString() : QLatin1Char('.') + fraction) + stored.mid(zone);
}
