/*
 * Runs one server's start-up chain and keeps its connection state. startChain() starts the
 * coroutine runChain(), which probes the LAN and the internet, lets buildPath() set the addresses
 * or bring up the overlay, asks for a token, opens the websocket and announces the end. The
 * optional flag online carries the result: empty while undecided, true once heard from, false when
 * given up. Each run carries a number, and after an await it goes on only if the link still exists
 * and that number is current. updateState() derives the shown state from these fields.
 */
#include "models/server_link.h"

#include "durations.h"
#include "globals.h"
#include "services/server_texts.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/portal/portal_session.h"
#include "services/reachability.h"
#include "services/ts_service.h"
#include "utilities/async.h"
#include "utilities/errors.h"
#include "utilities/logger.h"

#include <QPointer>
#include <QWebSocket>

namespace varnok {

namespace {

QString idText(const Server &server)
{
    return server.supabaseId.value_or(QStringLiteral("null"));
}

std::chrono::seconds wholeSeconds(std::chrono::milliseconds d)
{
    // Cuts off the fraction, so 2500 ms reads as 2 s; meant for texts, not for timing.
    return std::chrono::duration_cast<std::chrono::seconds>(d);
}

} // namespace

ServerLink::ServerLink(std::shared_ptr<Server> server, Services services, QObject *parent)
    : QObject(parent), m_server(std::move(server)), m_services(std::move(services)),
      m_session(new PortalSession(m_server, m_services.reachability.identity(), this))
{
    connect(m_session, &PortalSession::changed, this, &ServerLink::changed);
    connect(m_session, &PortalSession::messageReceived, this, &ServerLink::messageReceived);

    m_fallback.setSingleShot(true);
    connect(&m_fallback, &QTimer::timeout, this, [this] {
        // Acts only while nothing is decided: an earlier true or false stands. The timer is
        // started once, here, and not by later chains.
        if (m_server->online.has_value())
            return;
        markUnreached(QStringLiteral("not heard from within %1 s of being listed").arg(wholeSeconds(durations.offlineFallback).count()));
    });
    m_fallback.start(durations.offlineFallback);

    m_answerDeadline.setSingleShot(true);
    connect(&m_answerDeadline, &QTimer::timeout, this, [this] {
        // Stricter than the fallback: anything but true ends as unreached, so a check with no
        // answer cannot leave the server reconnecting for good.
        if (m_server->online == true)
            return;
        markUnreached(QStringLiteral("no answer within %1 s of its check").arg(wholeSeconds(durations.linkAnswerWait).count()));
    });
}

ServerLink::~ServerLink() = default;

// --- State ---

bool ServerLink::updateState()
{
    // A changed host key or a server given up on overrides the reconnecting state, and
    // connectionStateOf() decides instead.
    const Server &server = *m_server;
    // Checked again: reconnecting, until it answers or its wait is over.
    const ConnectionState now = reconnecting() && !server.changedHostKey && server.online != false
        ? ConnectionState::reconnecting
        : connectionStateOf(server, m_chainRunning);
    if (now == m_state)
        return false;
    // The answer is true only for a real change, so calling this again with the same fields logs
    // nothing.
    setState(now, reasonFor(now));
    return true;
}

void ServerLink::setState(ConnectionState state, const QString &reason)
{
    // Logged before the assignment, while m_state still holds the old state.
    logger->i(QStringLiteral("server %1: %2 -> %3 (%4)")
                  .arg(idText(*m_server), connectionStateName(m_state), connectionStateName(state), reason));
    m_state = state;
}

QString ServerLink::reasonFor(ConnectionState state) const
{
    switch (state) {
    case ConnectionState::unknown: return QStringLiteral("not checked yet");
    case ConnectionState::probing: return QStringLiteral("its start-up chain runs");
    case ConnectionState::lan:
    case ConnectionState::overlay:
    case ConnectionState::online: return QStringLiteral("heard from at ") + m_server->portalHttp.value_or(QString());
    case ConnectionState::offline: return m_offlineReason.isEmpty() ? QStringLiteral("not heard from") : m_offlineReason;
    case ConnectionState::reconnecting: return QStringLiteral("checked again: ") + m_chainReason;
    case ConnectionState::identityChanged: return QStringLiteral("its SSH host key is not the kept one");
    }
    return QString();
}

// The reason is stored before the signal, so a receiver that calls updateState() gets the text
// that belongs to this failure.
void ServerLink::markUnreached(const QString &why)
{
    m_server->online = false;
    m_offlineReason = why;
    emit changed();
}

// --- The chain ---

bool ServerLink::startChain(const QString &reason)
{
    // One chain at a time; a caller that gets false has to ask again after the end, as Roaming
    // does.
    if (m_chainRunning)
        return false;
    // Only a run that follows a completed one is a recheck. After end() the next run counts as a
    // first one again.
    m_again = m_started;
    if (m_again) {
        // Figures are read anew on the new path, and the server counts as heard
        // from again only once it answers there (a token or a message).
        m_session->forgetHostStatusTime();
        m_server->online.reset();
    }
    m_chainReason = reason;
    m_offlineReason.clear();
    m_chainRunning = true;
    ++m_run;
    m_answerDeadline.start(durations.linkAnswerWait);
    // Started last: a QCoro task runs at once up to its first suspension, so the flags, the run
    // number and the deadline must already be set.
    startDetached(runChain(m_run));
    return true;
}

void ServerLink::end()
{
    // Raising the number outdates a run that is still suspended: if run 4 is waiting, m_run
    // becomes 5 and run 4 stops at its next check. The flags are cleared here because that run
    // will not reach its own end.
    ++m_run;
    m_chainRunning = false;
    m_again = false;
    m_started = false;
    m_answerDeadline.stop();
    m_session->closeAll();
    m_server->portalHttpToken.reset();
}

QCoro::Task<> ServerLink::runChain(quint64 run)
{
    // Held in the frame because the link may be destroyed during an await; the server and the bus
    // are then still reachable without going through this.
    QPointer<ServerLink> self(this);
    const std::shared_ptr<Server> server = m_server;
    EventBus &bus = m_services.bus;

    // The probes' marks go at once and come back from their answers.
    server->states.erase(ServerState::lan);
    server->states.erase(ServerState::wan);
    QCoro::Task<Reachability::Reach> probed = m_services.reachability.checkServerConnectivity(server);
    const Reachability::Reach reach = co_await std::move(probed);
    if (!self || !current(run))
        co_return;
    if (reach.lanAddress) {
        // Written only on success, so a failed probe keeps the last known LAN address.
        server->lanAddress = reach.lanAddress;
        server->states.insert(ServerState::lan);
    }
    if (reach.internet)
        server->states.insert(ServerState::wan);
    // Fired whatever the probes found, so listeners also learn that there is no connection.
    bus.fire(ServersConnectivityCheckedEvent{ServerList{server}});
    logger->d(QStringLiteral("Server status: ") + statesText(server->states));

    QCoro::Task<> path = buildPath(run);
    co_await std::move(path);
    if (!self || !current(run))
        co_return;
    bus.fire(ServersIpChannelBuiltEvent{ServerList{server}});

    // A server checked again and found nowhere keeps its token; asking its old address would only wait.
    if (!unreachedAfterRecheck() && PortalSession::canAskToken(*server)) {
        QCoro::Task<bool> token = m_session->fetchToken();
        // The result is not looked at: the websocket is tried whether or not a token came.
        co_await std::move(token);
        if (!self || !current(run))
            co_return;
    }
    openWebsocket();
    bus.fire(ServersRealtimeUpdatedEvent{ServerList{server}});

    // Cleared before StartupDoneEvent goes out, since a listener may ask for another run at once
    // and startChain() refuses while this is set.
    m_chainRunning = false;
    m_started = true;
    // Reset for the next run but kept in a local, as the signal below still reports it. It must
    // not be cleared earlier: buildPath() and unreachedAfterRecheck() read it.
    const bool again = std::exchange(m_again, false);
    // A rechecked server that has not answered by now is given up at once, while a first run
    // leaves that to the answer deadline.
    if (again && server->online != true)
        markUnreached(QStringLiteral("not reached when checked again"));
    if (!self)
        co_return;
    emit chainEnded(again);
    if (self)
        bus.fire(StartupDoneEvent{ServerList{server}});
}

QCoro::Task<> ServerLink::buildPath(quint64 run)
{
    QPointer<ServerLink> self(this);
    const std::shared_ptr<Server> server = m_server;
    const std::shared_ptr<LocalAcct> acct = account(QStringLiteral("serversIpChannelBuild"), true);
    // Without an account or its user name no path is built and the addresses stay as they were;
    // the chain itself goes on.
    if (!acct || !acct->username)
        co_return;
    server->portalUserName = acct->username;
    server->portalPwd = acct->password;
    if (acct->password)
        registerSecret(*acct->password);
    // A new check decides the path afresh: the overlay's mark goes until the overlay is up again.
    if (m_again)
        server->states.erase(ServerState::vpn);
    // The LAN comes first: when it answered, the overlay is not touched even if the internet is
    // there too.
    if (server->states.contains(ServerState::lan)) {
        const QString address = server->lanAddress.value_or(QString());
        server->portalHttp = Reachability::hostPort(address, 8000);
        server->portalSsh = Reachability::hostPort(address, 22);
        server->portalWs = Reachability::hostPort(address, 8001);
        if (m_again) {
            server->tsRunning = false;
            // No agent is left for servers that are home again.
            m_services.overlay.releaseAgents(m_services.listed());
        }
        co_return;
    }
    // With neither LAN nor internet there is nothing the overlay could run over.
    if (!server->states.contains(ServerState::wan))
        co_return;
    m_services.bus.fire(TsnetStartEvent{});
    // The list is read when the overlay run's turn comes, as it is then.
    TsService::ServerSource listed = [self] { return self ? self->m_services.listed() : ServerList{}; };
    if (m_again) {
        // Checked again: the overlay follows this server alone, without disturbing the others.
        QCoro::Task<> followed = m_services.overlay.followServer(server, listed);
        co_await std::move(followed);
    } else {
        // The servers' identities are checked on the forwarded SSH ports before the token (PortalSession).
        QCoro::Task<> started = m_services.overlay.bringUp(ServerList{server}, listed);
        co_await std::move(started);
        if (self && m_services.overlay.tsStarted())
            logger->t(QStringLiteral("VPN channel built for ") + serverIdsText(ServerList{server}));
    }
    // Bringing up the overlay can take long enough for the link to go or for end() to be called,
    // and an outdated run must not mark the server unreached.
    if (!self || !current(run))
        co_return;
    // Not reached: the next check tries again (a slow agent may be up by then),
    // instead of waiting out the offline fallback first.
    if (!server->states.contains(ServerState::vpn) && server->online != true)
        markUnreached(QStringLiteral("no overlay path came up"));
}

bool ServerLink::unreachedAfterRecheck() const
{
    // Limited to rechecks: a first run may still ask for its token without a path mark.
    return m_again && !m_server->states.contains(ServerState::lan) && !m_server->states.contains(ServerState::vpn);
}

// Answers null both when loading throws and when there is no account. The second case is logged
// only if the caller requires one, so callers must check for null either way.
std::shared_ptr<LocalAcct> ServerLink::account(const QString &doing, bool required) const
{
    std::shared_ptr<LocalAcct> acct;
    try {
        acct = m_services.store.load(m_server->localAcct);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on ") + doing, e);
        return nullptr;
    }
    if (!acct && required)
        logger->e(QStringLiteral("err on ") + doing, StateError(QStringLiteral("a server without its account")));
    return acct;
}

void ServerLink::refresh()
{
    m_session->closeReplacedChannels();
    startDetached(m_session->inteliUpdate());
    const std::optional<Timestamp> &heard = m_session->figures().wsUpdatedAt;
    // Silence exactly as long as the limit still counts as lately, and a server never heard from
    // does not. With a limit of 30000 ms, a message 31 s old leads to a new websocket even though
    // the old one still listens.
    const bool heardLately = heard && heard->millisecondsTo(Timestamp::now()) <= qint64(durations.websocketSilence.count());
    if (!m_session->listening() || !heardLately)
        openWebsocket();
}

void ServerLink::openWebsocket()
{
    const Server &server = *m_server;
    // The internet mark is not enough, since no address has been set up for the server until the
    // LAN or the overlay answers.
    if (!server.states.contains(ServerState::lan) && !server.states.contains(ServerState::vpn))
        return;
    const std::shared_ptr<LocalAcct> acct = account(QStringLiteral("setupWebsocket"), false);
    if (!acct)
        return;
    // Not awaited, so the chain can end before the websocket is open; a missing name or password
    // goes on as an empty string.
    startDetached(m_session->openWebsocketChecked(acct->username.value_or(QString()), acct->password.value_or(QString())));
}

} // namespace varnok
