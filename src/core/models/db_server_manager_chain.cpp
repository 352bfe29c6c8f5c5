// DbServerManager: the start-up chain of events and the operations it runs,
// each done by the service that owns the work.

#include "models/db_server_manager.h"
#include "globals.h"

#include "durations.h"
#include "models/server_texts.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "services/portal/portal_session.h"
#include "services/reachability.h"
#include "services/ts_service.h"
#include "utilities/async.h"
#include "utilities/errors.h"
#include "utilities/logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <algorithm>

namespace varnok {

namespace {

template <typename E>
void logServersEvent(const E &event)
{
    logger->t(QLatin1String(E::name) + QStringLiteral(": servers num as ") + QString::number(event.servers.size()));
}

template <typename E>
void logUserEvent(const E &event)
{
    logger->t(QLatin1String(E::name) + QStringLiteral(": ") + (event.user ? event.user->displayName.value_or(QString()) : QString()));
}

QCoro::Task<> sendNamespaceReport(QPointer<TsService> overlay, QString userId, QStringList serverIds)
{
    try {
        if (!overlay)
            co_return;
        QCoro::Task<> report = overlay->reportNamespace(userId, serverIds);
        co_await std::move(report);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on reportNamespace"), e);
    }
}

} // namespace

void DbServerManager::subscribe()
{
    m_bus.on<UserLocallyLoadedEvent>(this, [this](const UserLocallyLoadedEvent &e) {
        logUserEvent(e);
        onUserLocallyLoaded(e.user);
    });
    m_bus.on<UserLoadedFromSupabaseEvent>(this, [this](const UserLoadedFromSupabaseEvent &e) {
        logUserEvent(e);
        startDetached(onUserLoadedFromSupabase(e.user));
    });
    m_bus.on<ServersLoadedFromSupabaseEvent>(this, [this](const ServersLoadedFromSupabaseEvent &e) {
        logServersEvent(e);
        onServersLoaded(e.servers);
    });
    m_bus.on<ServersConnectivityCheckedEvent>(this, [this](const ServersConnectivityCheckedEvent &e) {
        logServersEvent(e);
        if (const ServerList live = stillInChain(e.servers); !live.isEmpty())
            startDetached(onConnectivityChecked(live));
    });
    m_bus.on<ServersIpChannelBuiltEvent>(this, [this](const ServersIpChannelBuiltEvent &e) {
        logServersEvent(e);
        if (const ServerList live = stillInChain(e.servers); !live.isEmpty())
            startDetached(onIpChannelBuilt(live));
    });
    m_bus.on<ServersRealtimeUpdatedEvent>(this, [this](const ServersRealtimeUpdatedEvent &e) {
        logServersEvent(e);
        if (const ServerList live = stillInChain(e.servers); !live.isEmpty())
            m_bus.fire(StartupDoneEvent{live});
    });
    m_bus.on<StartupDoneEvent>(this, [this](const StartupDoneEvent &e) {
        logServersEvent(e);
        onStartupDone(e.servers);
    });
}

// --- Event chain ---

void DbServerManager::onUserLocallyLoaded(const std::shared_ptr<User> &user)
{
    QPointer<DbServerManager> self(this);
    serversLocallyLoad(user);
    if (self)
        m_user = user;
}

QCoro::Task<> DbServerManager::onUserLoadedFromSupabase(std::shared_ptr<User>)
{
    QPointer<DbServerManager> self(this);
    const quint64 epoch = m_sessionEpoch;
    QCoro::Task<> accounts = loadLocalAcctsFromSupabase();
    co_await std::move(accounts);
    if (!self || self->m_sessionEpoch != epoch)
        co_return;
    const std::shared_ptr<User> me = user();
    QList<std::shared_ptr<LocalAcct>> accts;
    try {
        accts = m_store.load(me->localAccts);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on loading the accounts of the user"), e);
    }
    // Profiles one at a time; accounts still applying or undefined keep their server without one.
    for (const auto &acct : accts) {
        std::shared_ptr<Server> server;
        try {
            server = m_store.load(acct->server);
        } catch (const std::exception &e) {
            logger->e(QStringLiteral("err on loading the server of an account"), e);
        }
        if (!server || (acct->role != LocalRole::admin && acct->role != LocalRole::user))
            continue;
        QCoro::Task<> profile = loadServerProfileFromSupabase(server);
        co_await std::move(profile);
        if (!self || self->m_sessionEpoch != epoch)
            co_return;
    }
    serversLocallyLoad(me);
    if (self)
        m_bus.fire(ServersLoadedFromSupabaseEvent{m_state});
}

void DbServerManager::onServersLoaded(const ServerList &servers)
{
    if (servers.isEmpty())
        return;
    const std::optional<QString> firstNamespace = servers.first()->tsNamespace;
    const bool mixed = std::any_of(servers.cbegin(), servers.cend(), [&](const auto &s) { return s->tsNamespace != firstNamespace; });
    if (mixed)
        reportNamespaceLater();
    for (const auto &server : servers)
        startDetached(checkAndAnnounce(server));
}

void DbServerManager::reportNamespaceLater()
{
    QTimer::singleShot(durations.namespaceReportDelay, this, [this] {
        QStringList ids;
        for (const auto &s : std::as_const(m_state))
            ids << s->supabaseId.value_or(QString());
        const QString userId = m_user ? m_user->supabaseId : QString();
        startDetached(sendNamespaceReport(QPointer<TsService>(&m_overlay), userId, ids));
    });
}

QCoro::Task<> DbServerManager::checkAndAnnounce(std::shared_ptr<Server> server)
{
    QPointer<DbServerManager> self(this);
    const quint64 epoch = m_sessionEpoch;
    setChainRunning(server.get(), true);
    QCoro::Task<> check = checkServerConnectivity(server);
    co_await std::move(check);
    if (!self || self->m_sessionEpoch != epoch)
        co_return;
    m_bus.fire(ServersConnectivityCheckedEvent{ServerList{server}});
}

QCoro::Task<> DbServerManager::onConnectivityChecked(ServerList servers)
{
    QPointer<DbServerManager> self(this);
    const quint64 epoch = m_sessionEpoch;
    if (!servers.isEmpty())
        logger->d(QStringLiteral("Server status: ") + statesText(servers.first()->states));
    QCoro::Task<> build = serversIpChannelBuild(servers);
    co_await std::move(build);
    if (self && self->m_sessionEpoch == epoch)
        m_bus.fire(ServersIpChannelBuiltEvent{servers});
}

QCoro::Task<> DbServerManager::onIpChannelBuilt(ServerList servers)
{
    QPointer<DbServerManager> self(this);
    const quint64 epoch = m_sessionEpoch;
    // A server checked again and found nowhere keeps its token; asking its old address would only wait.
    ServerList reached;
    for (const auto &server : std::as_const(servers))
        if (!unreachedAfterRecheck(*server))
            reached << server;
    QCoro::Task<> tokens = getHttpToken(reached);
    co_await std::move(tokens);
    if (!self || self->m_sessionEpoch != epoch)
        co_return;
    setupWebsocket(servers);
    if (self)
        m_bus.fire(ServersRealtimeUpdatedEvent{servers});
}

void DbServerManager::onStartupDone(const ServerList &servers)
{
    bool again = false;
    for (const auto &server : servers) {
        m_chainRunning.remove(server.get());
        if (indexOf(server.get()) >= 0)
            m_started.insert(server.get());
        if (!m_rechaining.contains(server.get()))
            continue;
        again = true;
        if (server->online != true)
            server->online = false;
        m_rechaining.remove(server.get());
    }
    if (again)
        publishCopy();
    else
        refreshConnectionStates();
    if (m_refreshTimerStarted)
        return;
    m_refreshTimerStarted = true;
    m_refreshTimer.start(durations.serverRefresh);
}

void DbServerManager::refresh()
{
    const ServerList servers = m_state;
    for (const auto &server : servers) {
        if (PortalSession *session = sessionOf(*server))
            session->closeReplacedChannels();
        startDetached(inteliUpdate(server));
        const Timestamp now = Timestamp::now();
        const bool heardLately = server->wsUpdatedAt
            && server->wsUpdatedAt->millisecondsTo(now) <= qint64(durations.websocketSilence.count());
        if (!server->wsSubscription || !heardLately)
            setupWebsocket(ServerList{server});
    }
    emit refreshed();
}

bool DbServerManager::rerunChain(const std::shared_ptr<Server> &server)
{
    if (!server || indexOf(server.get()) < 0 || !m_started.contains(server.get()) || m_chainRunning.contains(server.get()))
        return false;
    logger->i(QStringLiteral("start-up chain again for ") + server->supabaseId.value_or(QStringLiteral("null")));
    m_rechaining.insert(server.get());
    // Figures are read anew on the new path, and the server counts as heard
    // from again only once it answers there (a token or a message).
    server->hostUpdatedAt.reset();
    server->online.reset();
    startDetached(checkAndAnnounce(server));
    publishCopy();
    return true;
}

ServerList DbServerManager::stillInChain(const ServerList &servers) const
{
    ServerList live;
    for (const auto &server : servers)
        if (m_chainRunning.contains(server.get()))
            live << server;
    return live;
}

bool DbServerManager::unreachedAfterRecheck(const Server &server) const
{
    return m_rechaining.contains(&server) && !server.states.contains(ServerState::lan) && !server.states.contains(ServerState::vpn);
}

// --- Portal session and host API ---

HttpClient DbServerManager::portalClient(const Server &server)
{
    return PortalSession::clientFor(server);
}

QCoro::Task<> DbServerManager::getHttpToken(ServerList servers)
{
    QPointer<DbServerManager> self(this);
    for (const auto &server : servers) {
        if (!server->portalUserName || !server->portalPwd || !server->portalHttp || server->portalHttp->isEmpty())
            continue;
        QPointer<PortalSession> session = sessionOf(*server);
        if (!session)
            continue; // a record no longer listed: a later chain serves its successor
        QCoro::Task<bool> fetched = session->fetchToken();
        const bool goOn = co_await std::move(fetched);
        if (!self || !goOn)
            co_return;
    }
}

void DbServerManager::setupWebsocket(const ServerList &servers)
{
    for (const auto &server : servers) {
        if (!server->states.contains(ServerState::lan) && !server->states.contains(ServerState::vpn))
            continue;
        std::shared_ptr<LocalAcct> acct;
        try {
            acct = m_store.load(server->localAcct);
        } catch (const std::exception &e) {
            logger->e(QStringLiteral("err on setupWebsocket"), e);
            return;
        }
        if (!acct)
            return;
        if (PortalSession *session = sessionOf(*server))
            startDetached(session->openWebsocketChecked(acct->username.value_or(QString()), acct->password.value_or(QString())));
    }
}

void DbServerManager::wsEventHandler(QWebSocket *channel, const QString &text)
{
    PortalSession *session = nullptr;
    for (PortalSession *candidate : std::as_const(m_sessions)) {
        if (candidate->isCurrentChannel(channel)) {
            session = candidate;
            break;
        }
    }
    if (!session) {
        // A channel that was replaced: close it.
        channel->close();
        logger->d(QStringLiteral("websocket StateError"), StateError(QStringLiteral("no server holds this channel")));
        return;
    }
    const std::shared_ptr<Server> server = session->server();
    QPointer<DbServerManager> self(this);
    switch (session->applyMessage(channel, text)) {
    case PortalSession::Applied::nothing:
    case PortalSession::Applied::broken:
        return;
    case PortalSession::Applied::usbMounted:
        setSelectedIndex(indexOf(server.get()));
        if (!self)
            return;
        m_bus.fire(PageNavigationEvent{QLatin1String(cardReaderRoute)});
        break;
    case PortalSession::Applied::usbRemoved: {
        setSelectedIndex(indexOf(server.get()));
        if (!self)
            return;
        const QList<QVariantMap> remaining = server->usbSticks;
        logger->t([remaining] {
            QJsonArray sticks;
            for (const auto &s : remaining)
                sticks.append(QJsonObject::fromVariantMap(s));
            return QStringLiteral("usb sticks: ") + QString::fromUtf8(QJsonDocument(sticks).toJson(QJsonDocument::Compact));
        });
        break;
    }
    case PortalSession::Applied::status:
    case PortalSession::Applied::otherEvent:
        break;
    }
    publishCopy();
}

QCoro::Task<> DbServerManager::inteliUpdate(std::shared_ptr<Server> server)
{
    QPointer<PortalSession> session = sessionOf(*server);
    if (!session)
        co_return;
    QCoro::Task<> read = session->inteliUpdate();
    co_await std::move(read);
}

QCoro::Task<> DbServerManager::getKodiLiveStatus(std::shared_ptr<Server> server)
{
    if (PortalSession *session = sessionOf(*server))
        return session->getKodiLiveStatus();
    return []() -> QCoro::Task<> { co_return; }();
}

void DbServerManager::reboot(const std::shared_ptr<Server> &server)
{
    if (PortalSession *session = server ? sessionOf(*server) : nullptr)
        session->powerCall(QStringLiteral("/gnome/sys-reboot"));
}

void DbServerManager::shutdown(const std::shared_ptr<Server> &server)
{
    if (PortalSession *session = server ? sessionOf(*server) : nullptr)
        session->powerCall(QStringLiteral("/gnome/sys-shutdown"));
}

// --- Overlay network ---

QCoro::Task<> DbServerManager::serversIpChannelBuild(ServerList servers)
{
    ServerList needOverlay;
    // Servers checked again: the overlay follows each alone, without disturbing the others.
    ServerList followOverlay;
    bool backOnLan = false;
    for (const auto &server : servers) {
        std::shared_ptr<LocalAcct> acct;
        try {
            acct = m_store.load(server->localAcct);
        } catch (const std::exception &e) {
            logger->e(QStringLiteral("err on serversIpChannelBuild"), e);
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
        const bool again = m_rechaining.contains(server.get());
        // A new check decides the path afresh: the overlay's mark goes until the overlay is up again.
        if (again)
            server->states.erase(ServerState::vpn);
        if (server->states.contains(ServerState::lan)) {
            const QString address = server->lanAddress.value_or(QString());
            server->portalHttp = Reachability::hostPort(address, 8000);
            server->portalSsh = Reachability::hostPort(address, 22);
            server->portalWs = Reachability::hostPort(address, 8001);
            if (again) {
                server->tsRunning = false;
                backOnLan = true;
            }
        } else if (server->states.contains(ServerState::wan)) {
            (again ? followOverlay : needOverlay) << server;
        }
    }
    QPointer<DbServerManager> self(this);
    // No agent is left for servers that are home again.
    if (backOnLan)
        m_overlay.releaseAgents(m_state);
    for (const auto &server : std::as_const(followOverlay)) {
        m_bus.fire(TsnetStartEvent{});
        QCoro::Task<> followed =
            m_overlay.followServer(server, [self] { return self ? self->state() : ServerList{}; });
        co_await std::move(followed);
        if (!self)
            co_return;
    }
    if (needOverlay.isEmpty())
        co_return;
    // The servers' identities are checked on the forwarded SSH ports before the token (PortalSession).
    QCoro::Task<> overlay = setupVPNChannelForServer(needOverlay);
    co_await std::move(overlay);
}

QCoro::Task<> DbServerManager::setupVPNChannelForServer(ServerList servers)
{
    QPointer<DbServerManager> self(this);
    m_bus.fire(TsnetStartEvent{});
    QCoro::Task<> started = startTs(servers);
    co_await std::move(started);
    if (self && m_overlay.tsStarted())
        logger->t(QStringLiteral("VPN channel built for ") + serverIdsText(servers));
}

QCoro::Task<> DbServerManager::startTs(ServerList servers)
{
    // The list is read when the run's turn comes, as it is then.
    return m_overlay.bringUp(std::move(servers), [self = QPointer<DbServerManager>(this)] { return self ? self->state() : ServerList{}; });
}

// --- Reachability ---

QCoro::Task<> DbServerManager::checkServerConnectivity(std::shared_ptr<Server> server)
{
    return m_reachability.checkServerConnectivity(std::move(server));
}

QCoro::Task<bool> DbServerManager::checkLanConnectivity(std::shared_ptr<Server> server)
{
    return m_reachability.checkLanConnectivity(std::move(server));
}

QCoro::Task<bool> DbServerManager::checkWanConnectivity()
{
    return m_reachability.checkWanConnectivity();
}

void DbServerManager::updateServerStatus(Server &server, ServerState state, bool present)
{
    Reachability::updateServerStatus(server, state, present);
}

} // namespace varnok
