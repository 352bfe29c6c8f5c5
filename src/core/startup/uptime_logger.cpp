/*
 * Logs the time since start at each tick of a timer that belongs to the object. Ticks begin with
 * start, and they use the global logger, which must be set by then. line formats two given times
 * without reading the clock.
 */
#include "startup/uptime_logger.h"

#include "durations.h"
#include "globals.h"
#include "utilities/logger.h"

#include <QDateTime>
#include <QTimer>

namespace varnok {

UptimeLogger::UptimeLogger(qint64 startedAtMs, QObject *parent)
    : QObject(parent), m_startedAt(startedAtMs), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, [this] {
        logger->i(line(QDateTime::currentMSecsSinceEpoch(), m_startedAt));
    });
}

void UptimeLogger::start()
{
    m_timer->start(durations.uptimeLog);
}

QString UptimeLogger::line(qint64 nowMs, qint64 startedAtMs)
{
    const qint64 elapsedMs = nowMs - startedAtMs;
    // The sign is split off first, since a clock set back gives a negative span. For 3723004 ms
    // the parts are 1 hour, 2 minutes, 3 seconds and 4000 microseconds, giving
    // "1:02:03.004000[3723004]".
    const qint64 micros = elapsedMs * 1000;
    const qint64 absMicros = micros < 0 ? -micros : micros;
    const qint64 hours = absMicros / 3'600'000'000LL;
    const qint64 minutes = absMicros / 60'000'000LL % 60;
    const qint64 seconds = absMicros / 1'000'000LL % 60;
    const qint64 fraction = absMicros % 1'000'000LL;
    const QString span = QStringLiteral("%1%2:%3:%4.%5")
                             .arg(micros < 0 ? QStringLiteral("-") : QString())
                             .arg(hours)
                             .arg(minutes, 2, 10, QLatin1Char('0'))
                             .arg(seconds, 2, 10, QLatin1Char('0'))
                             .arg(fraction, 6, 10, QLatin1Char('0'));
    return QStringLiteral("varnok_desk up for ") + span + QLatin1Char('[') + QString::number(elapsedMs) + QLatin1Char(']');
}

} // namespace varnok
