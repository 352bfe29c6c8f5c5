/*
 * Formats server states, ids and durations as single-line text. Each list is collected first and
 * joined afterwards, so separators fall only between items and an empty list still gives its pair
 * of brackets.
 */
#include "services/server_texts.h"

#include "services/local_db/server.h"

#include <QStringList>

namespace varnok {

QString statesText(const std::set<ServerState> &states)
{
    QStringList names;
    for (ServerState s : states)
        names << enumToString(s);
    return QLatin1Char('{') + names.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString serverIdsText(const ServerList &servers)
{
    QStringList ids;
    for (const auto &s : servers)
        ids << s->supabaseId.value_or(QStringLiteral("null"));
    return QLatin1Char('[') + ids.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString bleAndStatesText(const Server &server)
{
    return server.bleMAC.value_or(QStringLiteral("null BLE --")) + statesText(server.states);
}

QString elapsedText(std::chrono::microseconds elapsed)
{
    const qint64 micros = elapsed.count();
    // Hours do not wrap at 24, while minutes and seconds are taken modulo 60. For 3,725,000,042
    // microseconds this gives 1 hour, 62 % 60 = 2 minutes, 3725 % 60 = 5 seconds and a remainder
    // of 42, printed as "1:02:05.000042".
    const qint64 hours = micros / 3'600'000'000LL;
    const qint64 minutes = micros / 60'000'000LL % 60;
    const qint64 seconds = micros / 1'000'000LL % 60;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(micros % 1'000'000LL, 6, 10, QLatin1Char('0'));
}

} // namespace varnok
