#include "backend/pg_timestamp.h"

#include "utilities/timestamp.h"

namespace {
QString stored(const Timestamp &time)
{
    QString text = time.toUtcIsoString(); // six fraction digits and "Z"
    text.chop(1);
    return text + QStringLiteral("+00:00");
}
} // namespace

QString PgTimestamp::now()
{
    return stored(Timestamp::now());
}

std::optional<QString> PgTimestamp::normalize(const QString &text)
{
    // A "Z" added to a text that has a zone no longer parses: so the first try
    // reads zone-less times as UTC, and the second those that carry a zone.
    auto parsed = Timestamp::parseIso(text.trimmed() + QLatin1Char('Z'));
    if (!parsed)
        parsed = Timestamp::parseIso(text);
    if (!parsed)
        return std::nullopt;
    return stored(*parsed);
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
