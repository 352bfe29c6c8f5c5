/*
 * Samples this process on a timer and keeps the peaks seen since start(). Every tick measures how
 * late it came and the client's requests in flight; one tick in ten also reads memory and
 * connections from /proc. The timer needs a running event loop, so a held loop shows up as a late
 * tick.
 */
#include "hostile_meter.h"

#include "utilities/http_in_flight.h"

#include <QFile>
#include <QStringList>
#include <QtEndian>

#include <algorithm>

namespace {
constexpr int tickMs = 10;
} // namespace

HostileMeter::HostileMeter(QHostAddress address, quint16 port) : m_address(std::move(address)), m_port(port)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(tickMs);
    connect(&m_timer, &QTimer::timeout, this, &HostileMeter::tick);
}

void HostileMeter::start()
{
    m_worstStallMs = 0;
    m_mostConnections = 0;
    m_mostInFlight = 0;
    m_ticks = 0;
    m_rssStart = m_rssPeak = rssBytes();
    m_since.start();
    m_timer.start();
}

void HostileMeter::stop()
{
    m_timer.stop();
    // A held loop fires no timer, so this last tick counts a stall that lasts right up to the
    // call.
    tick();
}

void HostileMeter::tick()
{
    // restart() returns the time since the last restart: a gap of 45 ms records 35 ms of stall,
    // and an early tick goes negative and loses to the old maximum.
    m_worstStallMs = std::max(m_worstStallMs, m_since.restart() - tickMs);
    m_mostInFlight = std::max(m_mostInFlight, varnok::httpExchangesInFlight(m_address.toString() + QLatin1Char(':') + QString::number(m_port)));
    // Reading /proc costs a little: every tenth tick is enough.
    if (++m_ticks % 10 == 1) {
        m_rssPeak = std::max(m_rssPeak, rssBytes());
        m_mostConnections = std::max(m_mostConnections, connectionsTo(m_address, m_port));
        // Restarted again so that the time spent reading /proc is not counted as a stall by the
        // next tick.
        m_since.restart();
    }
}

qint64 HostileMeter::rssBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The figure is in kB: "VmRSS: 1234 kB" gives 1234 * 1024 = 1263616 bytes.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

int HostileMeter::connectionsTo(const QHostAddress &address, quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    // "/proc/net/tcp" writes an IPv4 address as the bytes of its memory order in hex.
    const quint32 ip = address.toIPv4Address();
    const QString wanted = QStringLiteral("%1:%2")
                               .arg(qToBigEndian(ip), 8, 16, QLatin1Char('0'))
                               .arg(port, 4, 16, QLatin1Char('0'))
                               .toUpper();
    int n = 0;
    const QList<QByteArray> lines = table.readAll().split('\n');
    // Row 0 holds the column titles. In the others, field 2 is the remote end and field 3 the
    // state, where 01 means established.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() > 3 && QString::fromLatin1(f[2]) == wanted && f[3] == "01")
            ++n;
    }
    return n;
}
