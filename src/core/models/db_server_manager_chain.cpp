// DbServerManager: the start-up chain of events and the operations it runs,
// each done by the service that owns the work.

#include "models/db_server_manager.h"
#include "globals.h"

#include "durations.h"
#include "models/server_link.h"
#include "services/server_texts.h"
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

// Turns account events into work on the user's servers. A user loaded locally fills the state from
// the local store; a user loaded from Supabase has accounts and server profiles fetched first, and
// the servers event fired at the end comes back through the bus and starts the chain of each
// server that has a link. Later entry points rerun or refresh those links and pass websocket
// messages to the session that owns the channel. Code that suspends or calls out may outlive the
// manager, so it holds a QPointer and tests it before touching members again.
template <typename E>
void logServersEvent(const E &event)
{
    logger->t(QLatin1String(E::name) + QStringLiteral(": servers num as ") + QString::number(event.servers.size()));
}

// An event without a user, or a user without a display name, logs the event name with nothing
// after the colon.
template <typename E>
void logUserEvent(const E &event)
{
    logger->t(QLatin1String(E::name) + QStringLiteral(": ") + (event.user ? event.user->displayName.value_or(QString()) : QString()));
}

// Takes its arguments by value because it runs detached: the timer callback that starts it has
// returned long before the report ends. A failed report is logged and not tried again here.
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
        // The bus handler returns while the coroutine is still waiting; the shared pointer is a
        // by-value parameter, so the user outlives the event.
        startDetached(onUserLoadedFromSupabase(e.user));
    });
    m_bus.on<ServersLoadedFromSupabaseEvent>(this, [this](const ServersLoadedFromSupabaseEvent &e) {
        logServersEvent(e);
        onServersLoaded(e.servers);
    });
}

// --- Event chain ---

void DbServerManager::onUserLocallyLoaded(const std::shared_ptr<User> &user)
{
    // Loading the servers can run code that ends this manager, so the member write below needs the
    // guard.
    QPointer<DbServerManager> self(this);
    serversLocallyLoad(user);
    if (self)
        m_user = user;
}

// The event's user is left unnamed on purpose of order: user() is read after the accounts have
// arrived, not taken from the event.
QCoro::Task<> DbServerManager::onUserLoadedFromSupabase(std::shared_ptr<User>)
{
    QPointer<DbServerManager> self(this);
    // Taken before the first wait and compared after each one, so a run begun under one session
    // epoch stops without writing into another.
    const quint64 epoch = m_sessionEpoch;
    QCoro::Task<> accounts = loadLocalAcctsFromSupabase();
    co_await std::move(accounts);
    if (!self || self->m_sessionEpoch != epoch)
        co_return;
    const std::shared_ptr<User> me = user();
    QList<std::shared_ptr<LocalAcct>> accts;
    try {
        // If this throws, the list stays empty: no profiles are fetched, but the reload and the
        // event below still happen.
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
        // A null server covers both a load that threw and one that found nothing, so one bad
        // account does not stop the others.
        if (!server || (acct->role != LocalRole::admin && acct->role != LocalRole::user))
            continue;
        QCoro::Task<> profile = loadServerProfileFromSupabase(server);
        co_await std::move(profile);
        if (!self || self->m_sessionEpoch != epoch)
            co_return;
    }
    serversLocallyLoad(me);
    // Fired after the reload so that the event carries the refreshed state; the subscription
    // passes it on to onServersLoaded.
    if (self)
        m_bus.fire(ServersLoadedFromSupabaseEvent{m_state});
}

void DbServerManager::onServersLoaded(const ServerList &servers)
{
    if (servers.isEmpty())
        return;
    // These are optionals, so a missing namespace differs from a present one: A, A, none counts as
    // mixed, while none, none does not.
    const std::optional<QString> firstNamespace = servers.first()->tsNamespace;
    const bool mixed = std::any_of(servers.cbegin(), servers.cend(), [&](const auto &s) { return s->tsNamespace != firstNamespace; });
    if (mixed)
        reportNamespaceLater();
    for (const auto &server : servers)
        if (ServerLink *link = linkOf(*server))
            link->startChain(QStringLiteral("the account's servers are loaded"));
    refreshConnectionStates();
}

// The ids and the user are read when the timer fires, not when it is set, so the report describes
// the state at that moment. With this as the timer's context, nothing runs once the manager is
// gone. A server without an id adds an empty entry.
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

// A repeated chain just publishes the state, while a first one works out the connection states.
// The refresh timer is started once, by whichever chain ends first, and later ends leave it
// running undisturbed.
void DbServerManager::onChainEnded(bool again)
{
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
    // Iterates over a copy, so a link that changes m_state during its refresh cannot invalidate
    // the loop.
    const ServerList servers = m_state;
    for (const auto &server : servers)
        if (ServerLink *link = linkOf(*server))
            link->refresh();
    emit refreshed();
}

// Returns false without side effects for a null server, a server without a link, a chain that was
// never started or one still running. That keeps two chains of the same server from overlapping.
bool DbServerManager::rerunChain(const std::shared_ptr<Server> &server, const QString &reason)
{
    ServerLink *link = server ? linkOf(*server) : nullptr;
    if (!link || !link->started() || link->chainRunning())
        return false;
    logger->i(QStringLiteral("start-up chain again for ") + server->supabaseId.value_or(QStringLiteral("null")));
    link->startChain(reason);
    publishCopy();
    return true;
}

void DbServerManager::takeAsStarted(const std::shared_ptr<Server> &server)
{
    if (ServerLink *link = server ? linkOf(*server) : nullptr)
        link->takeAsStarted();
}

// --- Portal session and host API ---

HttpClient DbServerManager::portalClient(const Server &server)
{
    return PortalSession::clientFor(server);
}

void DbServerManager::setupWebsocket(const ServerList &servers)
{
    for (const auto &server : servers)
        if (ServerLink *link = linkOf(*server))
            link->openWebsocket();
}

void DbServerManager::wsEventHandler(QWebSocket *channel, const QString &text)
{
    PortalSession *session = nullptr;
    for (ServerLink *link : std::as_const(m_links)) {
        if (link->session().isCurrentChannel(channel)) {
            session = &link->session();
            break;
        }
    }
    if (!session) {
        // A channel that was replaced: close it.
        channel->close();
        logger->d(QStringLiteral("websocket StateError"), StateError(QStringLiteral("no server holds this channel")));
        return;
    }
    // Holding the server here keeps it alive through the calls below, which may change the state.
    const std::shared_ptr<Server> server = session->server();
    QPointer<DbServerManager> self(this);
    switch (session->applyMessage(channel, text)) {
    case PortalSession::Applied::nothing:
    case PortalSession::Applied::broken:
        // Nothing worth showing changed, so these two outcomes skip the publishCopy at the end.
        return;
    case PortalSession::Applied::usbMounted:
        // The server is selected before the navigation event, so the page opens with the right
        // one. Selecting may end the manager, hence the check before m_bus is used.
        setSelectedIndex(indexOf(server.get()));
        if (!self)
            return;
        m_bus.fire(PageNavigationEvent{QLatin1String(cardReaderRoute)});
        break;
    case PortalSession::Applied::usbRemoved: {
        setSelectedIndex(indexOf(server.get()));
        if (!self)
            return;
        const QList<QVariantMap> remaining = figuresOf(*server).usbSticks;
        // The JSON is built inside the callable given to the logger, which holds its own copy of
        // the list.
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

void DbServerManager::reboot(const std::shared_ptr<Server> &server)
{
    // A null server or one without a session is silently ignored.
    if (PortalSession *session = server ? sessionOf(*server) : nullptr)
        session->powerCall(QStringLiteral("/gnome/sys-reboot"));
}

void DbServerManager::shutdown(const std::shared_ptr<Server> &server)
{
    if (PortalSession *session = server ? sessionOf(*server) : nullptr)
        session->powerCall(QStringLiteral("/gnome/sys-shutdown"));
}

// --- Reachability ---

QCoro::Task<bool> DbServerManager::checkLanConnectivity(std::shared_ptr<Server> server)
{
    // The search yields an address, but this caller learns just whether there was one.
    QCoro::Task<std::optional<QString>> found = m_reachability.findLanAddress(std::move(server));
    const std::optional<QString> address = co_await std::move(found);
    co_return address.has_value();
}

} // namespace varnok
