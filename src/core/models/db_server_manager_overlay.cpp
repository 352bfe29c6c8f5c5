// DbServerManager: portal addresses per server and the overlay network for
// the servers that are not on the local network.

#include "models/db_server_manager.h"

#include "durations.h"
#include "globals.h"
#include "models/server_texts.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/ts_service.h"
#include "utilities/async.h"
#include "utilities/errors.h"
#include "utilities/logger.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QElapsedTimer>

#include <algorithm>

namespace varnok {

namespace {

// The ports every server forwards, in this order: portal HTTP, websocket, SSH, SMB.
const QStringList remotePortOrder{QStringLiteral("8000"), QStringLiteral("8001"), QStringLiteral("22"), QStringLiteral("445")};
// Followed by a local port, this gives the near end of a forward as host:port.
const QString forwardHost = QStringLiteral("127.0.0.1:");

bool nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

// Copies each account's credentials to its server, then picks the portal addresses by state. A
// server on the local network gets its addresses here at once; those with wan alone are gathered
// and served by a single overlay run at the end. A server with neither state keeps the addresses
// it had.
QCoro::Task<> DbServerManager::serversIpChannelBuild(ServerList servers)
{
    QPointer<DbServerManager> self(this);
    ServerList needOverlay;
    for (const auto &server : servers) {
        std::shared_ptr<LocalAcct> acct;
        try {
            acct = localStore->load(server->localAcct);
        } catch (const std::exception &e) {
            logger->e(QStringLiteral("err on serversIpChannelBuild"), e);
            // Ends the whole build, not just this server: later servers get no addresses, and the
            // overlay is not started for those already gathered. The two exits below do the same.
            co_return;
        }
        if (!acct) {
            logger->e(QStringLiteral("err on serversIpChannelBuild"), StateError(QStringLiteral("a server without its account")));
            co_return;
        }
        if (!acct->username)
            co_return;
        server->portalUserName = acct->username;
        server->portalPwd = acct->password;
        if (acct->password)
            registerSecret(*acct->password);
        // Tested before wan, so a server reachable both ways is addressed directly and needs no
        // overlay.
        if (server->states.contains(ServerState::lan)) {
            const QString address = server->lanAddress.value_or(QString());
            server->portalHttp = address + QStringLiteral(":8000");
            server->portalSsh = address + QStringLiteral(":22");
            server->portalWs = address + QStringLiteral(":8001");
        } else if (server->states.contains(ServerState::wan)) {
            needOverlay << server;
        }
    }
    if (needOverlay.isEmpty())
        co_return;
    QCoro::Task<> overlay = setupVPNChannelForServer(needOverlay);
    co_await std::move(overlay);
}

QCoro::Task<> DbServerManager::setupVPNChannelForServer(ServerList servers)
{
    QPointer<DbServerManager> self(this);
    eventBus->fire(TsnetStartEvent{});
    QCoro::Task<> started = startTs(servers);
    co_await std::move(started);
    // startTs hands its errors to the log or the error reporter instead of throwing, so the flag
    // is what tells whether an agent is up.
    if (self && TsService::tsStarted)
        logger->t(QStringLiteral("VPN channel built for ") + serverIdsText(servers));
}

QCoro::Task<> DbServerManager::startTs(ServerList servers)
{
    QPointer<DbServerManager> self(this);
    // Runs overlapping in time would each launch an agent on ports of their own.
    const quint64 turn = m_overlayTurnsTaken++;
    // Runs are served in the order they came. With both counters at 0, the first call takes turn 0
    // and enters at once; the second takes turn 1 and waits until the first has raised the served
    // count to 1.
    while (turn != m_overlayTurnServed) {
        // The signal wakes every waiter, but one turn matches; the others loop and wait again.
        co_await qCoro(this, &DbServerManager::overlayRunEnded);
        if (!self)
            co_return;
    }
    try {
        QCoro::Task<> run = runStartTs(servers);
        co_await std::move(run);
    } catch (...) {
        // Swallowing everything here guarantees that the turn is passed on below; an escaping
        // exception would leave later callers waiting forever.
        reportUncaught(std::current_exception());
    }
    if (!self)
        co_return;
    // Must come before the signal, because waiters compare their turn with this counter as soon as
    // they wake.
    ++m_overlayTurnServed;
    emit overlayRunEnded();
}

// Tests for the lack of lan alone, so servers without wan are included too.
ServerList DbServerManager::remoteServers() const
{
    ServerList remote;
    for (const auto &s : m_state)
        if (!s->states.contains(ServerState::lan))
            remote << s;
    return remote;
}

// The argument supplies the namespace and log lines; the hosts to forward come from
// remoteServers(), so a run covers every server of the state that is off the local network. One
// agent serves them all, which is why they must share one namespace and each have an overlay
// address.
QCoro::Task<> DbServerManager::runStartTs(ServerList servers)
{
    QPointer<DbServerManager> self(this);
    QElapsedTimer clock;
    clock.start();
    logger->i(QStringLiteral("Start Ts now"));
    for (const auto &s : servers)
        logger->d(bleAndStatesText(*s));
    const std::optional<QString> overlayNamespace = servers.isEmpty() ? std::nullopt : servers.first()->tsNamespace;
    const ServerList remote = remoteServers();
    for (const auto &s : remote)
        logger->d(bleAndStatesText(*s));
    // An empty list passes and leaves at the check after this one. A non-empty list that passes
    // proves overlayNamespace has a value, which its dereference further down relies on.
    const bool complete = std::all_of(remote.cbegin(), remote.cend(), [&](const auto &s) {
        return nonEmpty(s->tsIp4) && nonEmpty(s->tsNamespace) && s->tsNamespace == overlayNamespace;
    });
    if (!complete) {
        logger->e(QStringLiteral("Tailscale all remote host ip and [shared]namespace should be specified."));
        co_return;
    }
    if (remote.isEmpty()) {
        logger->d(QStringLiteral("no server needs the overlay any more"));
        co_return;
    }

    try {
        if (TsService::tsStarted) {
            QCoro::Task<> pause = QCoro::sleepFor(durations.agentStatusPause);
            co_await std::move(pause);
            if (!self)
                co_return;
            bool running = false;
            try {
                QCoro::Task<bool> asked = TsService::status();
                running = co_await std::move(asked);
            } catch (...) {
                logger->e(QStringLiteral("Timeout on ts status inquery."));
                // An inquiry that throws counts as no agent, so the code goes on to launch a new
                // one, as it does when the answer is false.
                TsService::tsStarted = false;
            }
            if (running)
                co_return; // the agent runs: ports and addresses stay as assigned
        }

        QCoro::Task<std::optional<QString>> keyTask = TsService::getPreAuthKey(*overlayNamespace);
        const std::optional<QString> key = co_await std::move(keyTask);
        if (!self)
            co_return;
        // Four ports for each server: three remote servers need twelve.
        const int portCount = int(remote.size()) * int(remotePortOrder.size());
        QCoro::Task<QList<int>> portsTask = TsService::getXUnusedPorts(portCount);
        const QList<int> ports = co_await std::move(portsTask);
        if (!self)
            co_return;
        QStringList localPorts;
        for (int port : ports)
            localPorts << QString::number(port);
        QStringList remotePorts;
        QStringList addresses;
        // The local ports, remote ports and addresses are parallel lists in which equal positions
        // form one forward. For servers A and B the addresses run A four times, then B four times,
        // while the port order repeats once per server.
        for (const auto &s : remote) {
            remotePorts << remotePortOrder;
            for (int i = 0; i < remotePortOrder.size(); ++i)
                addresses << *s->tsIp4;
        }
        if (!key)
            throw StateError(QStringLiteral("no pre-authorisation key"));

        const QString local = localPorts.join(QLatin1Char(':'));
        const QString forwarded = remotePorts.join(QLatin1Char(':'));
        const QString targets = addresses.join(QLatin1Char(':'));
        // Not awaited, so the result of the launch is not seen here.
        startDetached(TsService::startTs(*key, local, forwarded, targets));
        // Nothing probes the agent: it is taken as ready after these waits.
        QCoro::Task<> launchPause = QCoro::sleepFor(durations.agentLaunchPause);
        co_await std::move(launchPause);
        if (!self)
            co_return;
        QCoro::Task<> readyWait = QCoro::sleepFor(durations.agentReadyWait);
        co_await std::move(readyWait);
        if (!self)
            co_return;
        TsService::tsStarted = true;
        assignForwards(remote, ports);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on startTs"), e);
        // Reached when the key, the ports or another step throws; the early exits above leave
        // tsRunning as it was.
        for (const auto &s : remote)
            s->tsRunning = false;
    }
    logger->i(QStringLiteral("Ts Started, with Time ") + elapsedText(std::chrono::microseconds(clock.nsecsElapsed() / 1000)));
}

// Reads the ports in blocks of four in the order of remotePortOrder: for j = 1, entries 4 to 7 are
// HTTP, websocket, SSH and SMB. The literal 4 must match the length of that list, and ports must
// hold at least four entries for each remote server.
void DbServerManager::assignForwards(const ServerList &remote, const QList<int> &ports)
{
    for (int j = 0; j < remote.size(); ++j) {
        Server &s = *remote[j];
        s.tsLocalHttpPort = QString::number(ports[4 * j]);
        s.tsLocalWsPort = QString::number(ports[4 * j + 1]);
        s.tsLocalSshPort = QString::number(ports[4 * j + 2]);
        s.tsLocalSmbPort = QString::number(ports[4 * j + 3]);
        s.tsRunning = true;
    }
    // Records of one device share its forwards, a local-network record included.
    for (const auto &s : m_state) {
        // The first remote record with the same bleMAC wins, so if two remote records share one,
        // the second gives up the ports it received above and uses the first's.
        const auto same = std::find_if(remote.cbegin(), remote.cend(), [&](const auto &r) { return r->bleMAC == s->bleMAC; });
        if (same == remote.cend())
            continue;
        const Server &r = **same;
        s->tsLocalHttpPort = r.tsLocalHttpPort;
        s->tsLocalWsPort = r.tsLocalWsPort;
        s->tsLocalSshPort = r.tsLocalSshPort;
        s->tsLocalSmbPort = r.tsLocalSmbPort;
        s->tsRunning = r.tsRunning;
        s->states.insert(ServerState::vpn);
        // These replace direct addresses that serversIpChannelBuild may have set, so from here on
        // the portal calls go through the forwards.
        s->portalHttp = forwardHost + s->tsLocalHttpPort.value_or(QString());
        s->portalWs = forwardHost + s->tsLocalWsPort.value_or(QString());
        s->portalSsh = forwardHost + s->tsLocalSshPort.value_or(QString());
        s->portalSmb = forwardHost + s->tsLocalSmbPort.value_or(QString());
    }
}

} // namespace varnok
