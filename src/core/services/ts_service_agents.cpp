#include "services/ts_service.h"

#include "globals.h"
#include "services/local_db/server.h"
#include "utilities/logger.h"

#include <QProcess>
#include <QSet>

#include <algorithm>

// The addresses the agents forward, their ports, and ending the agents no server needs any more.

namespace varnok {

QStringList TsService::forwardedAddresses() const
{
    QStringList addresses;
    for (const auto &p : m_agents)
        if (p && p->state() == QProcess::Running)
            for (const QString &a : m_forwards.value(p.data()).keys())
                if (!addresses.contains(a))
                    addresses << a;
    return addresses;
}

std::optional<QList<int>> TsService::forwardsOf(const QString &address) const
{
    for (const auto &p : m_agents) {
        if (!p || p->state() != QProcess::Running)
            continue;
        const QList<int> ports = m_forwards.value(p.data()).value(address);
        if (ports.size() == 4 /* portal, websocket, SSH, SMB */)
            return ports;
    }
    return std::nullopt;
}

void TsService::retireAgentsOnlyFor(const QString &address)
{
    for (const auto &p : std::as_const(m_agents)) {
        const QHash<QString, QList<int>> forwards = m_forwards.value(p.data());
        if (p && p->state() != QProcess::NotRunning && forwards.size() == 1 && forwards.contains(address)) {
            logger->d(QStringLiteral("agent %1 replaced").arg(p->processId()));
            // Its watcher takes it off the lists once it has ended.
            p->terminate();
        }
    }
}

std::optional<int> TsService::forwardedSshPort(const QString &overlayAddress) const
{
    // The four forwards are in the fixed order: portal, websocket, SSH, SMB.
    const std::optional<QList<int>> ports = forwardsOf(overlayAddress);
    if (!ports)
        return std::nullopt;
    return ports->at(2);
}

int TsService::releaseAgents(const ServerList &servers)
{
    // An address is still needed while a server with it is away from its LAN.
    QSet<QString> needed;
    for (const auto &s : servers)
        if (s->tsIp4 && !s->states.contains(ServerState::lan))
            needed.insert(*s->tsIp4);
    int ended = 0;
    const QList<QPointer<QProcess>> agents = m_agents;
    for (const auto &p : agents) {
        if (!p || p->state() == QProcess::NotRunning)
            continue;
        const QList<QString> forwarded = m_forwards.value(p.data()).keys();
        if (std::any_of(forwarded.cbegin(), forwarded.cend(), [&](const QString &a) { return needed.contains(a); }))
            continue;
        logger->i(QStringLiteral("agent %1 no longer needed, ended").arg(p->processId()));
        p->terminate();
        if (!p->waitForFinished(1000)) {
            p->kill();
            p->waitForFinished(1000);
        }
        ++ended;
    }
    if (runningAgents().isEmpty())
        m_tsStarted = false;
    return ended;
}

} // namespace varnok
