/*
 * Holds the list of home servers with the selected index and publishes their changes. Each publish
 * of the list goes through setState, which matches the links to the records, updates the
 * connection states, emits stateChanged and then announces the states that changed. A link reports
 * a change by a signal that publishes a copy of the list, so changes inside shared records reach
 * watchers the same way. serversLocallyLoad fills the list from the store and selects the first
 * server. Slots may destroy the manager, which is why a QPointer is tested after publishing.
 */
#include "models/db_server_manager.h"
#include "globals.h"

#include "durations.h"
#include "models/server_link.h"
#include "services/server_texts.h"
#include "services/account_sync.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "services/portal/portal_session.h"
#include "services/reachability.h"
#include "services/server_identity.h"
#include "services/ssh/host_keys.h"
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


DbServerManager::DbServerManager(EventBus &bus, LocalStore &store, AccountSync &accounts, Reachability &reachability,
                                 TsService &overlay, QObject *parent)
    : QObject(parent), m_bus(bus), m_store(store), m_accounts(accounts), m_reachability(reachability), m_overlay(overlay)
{
    // The timer is only connected here, not started.
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { runGuarded([this] { refresh(); }); });

    subscribe();
}

DbServerManager::~DbServerManager() = default;

// --- State ---

void DbServerManager::setState(ServerList servers)
{
    m_state = std::move(servers);
    // Walks m_state, so it must follow the assignment; the state update after it then finds a link
    // for new records too.
    syncLinks();
    // The states are new before anyone reads the list.
    const ServerList changed = updateConnectionStates();
    QPointer<DbServerManager> self(this);
    emit stateChanged();
    if (self)
        announceConnectionStates(changed);
}

void DbServerManager::setState(ServerList servers, int selectedIndex)
{
    // Set before the list is published, so a slot that calls selectedServer gets an index that
    // belongs to the new list. selectedIndexChanged is not emitted.
    m_selectedIndex = selectedIndex;
    setState(std::move(servers));
}

void DbServerManager::publishCopy()
{
    // A plain QList copy would share its storage with m_state; building from iterators gives a
    // separate list that holds the same record pointers.
    setState(ServerList(m_state.cbegin(), m_state.cend()));
}

std::shared_ptr<User> DbServerManager::user() const
{
    if (!m_user)
        throw StateError(QStringLiteral("the server manager's user is read before it was set"));
    return m_user;
}

void DbServerManager::setSelectedIndex(int index)
{
    QPointer<DbServerManager> self(this);
    // The index is stored before the first signal, and the event goes out last, when watchers have
    // the new list. An index out of range, such as -1, fires the event with a null server.
    m_selectedIndex = index;
    emit selectedIndexChanged(index);
    if (!self)
        return;
    publishCopy();
    if (self)
        m_bus.fire(SelectedServerChangedEvent{selectedServer()});
}

std::shared_ptr<Server> DbServerManager::selectedServer() const
{
    if (m_selectedIndex < 0 || m_selectedIndex >= m_state.size())
        return nullptr;
    return m_state[m_selectedIndex];
}

// Ids compare as text, so "10" comes before "9". Two servers without an id give 1 in both
// directions; the sort in serversLocallyLoad asks only for a negative result, so it takes them as
// equal and keeps their stored order.
int DbServerManager::serverComparator(const Server &a, const Server &b)
{
    if (!a.supabaseId)
        return 1;
    if (!b.supabaseId)
        return -1;
    const int c = a.supabaseId->compare(*b.supabaseId);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

ConnectionState DbServerManager::connectionState(const Server &server) const
{
    const ServerLink *link = linkOf(server);
    return link ? link->state() : ConnectionState::unknown;
}

bool DbServerManager::isReconnecting(const Server &server) const
{
    const ServerLink *link = linkOf(server);
    return link && link->reconnecting();
}

// Compares addresses, not ids: another object loaded for the same server is not found and gives
// -1.
int DbServerManager::indexOf(const Server *server) const
{
    for (int i = 0; i < m_state.size(); ++i)
        if (m_state[i].get() == server)
            return i;
    return -1;
}

ServerLink *DbServerManager::linkOf(const Server &server) const
{
    // Also keyed by the record's address; value() gives a null pointer for a record without a
    // link.
    return m_links.value(&server);
}

const HostFigures &DbServerManager::figuresOf(const Server &server) const
{
    // Static because a reference is returned and must stay valid after the call.
    static const HostFigures nothingHeard;
    const PortalSession *session = sessionOf(server);
    return session ? session->figures() : nothingHeard;
}

PortalSession *DbServerManager::sessionOf(const Server &server) const
{
    const ServerLink *link = linkOf(server);
    return link ? &link->session() : nullptr;
}

void DbServerManager::syncLinks()
{
    // Links are moved from m_links to this table, so what remains in m_links afterwards belongs to
    // records that left. With links for A and B and a new list of B and C, B keeps its link, C
    // gets a new one and A's is deleted.
    QHash<const Server *, ServerLink *> kept;
    for (const auto &server : std::as_const(m_state)) {
        ServerLink *link = m_links.take(server.get());
        if (!link) {
            // The last entry reads m_state at each call, so the link sees the list of that moment
            // and not the one it was made under.
            ServerLink::Services services{m_bus, m_store, m_reachability, m_overlay, [this] { return m_state; }};
            link = new ServerLink(server, services, this);
            connect(link, &ServerLink::changed, this, &DbServerManager::publishCopy);
            connect(link, &ServerLink::messageReceived, this,
                    [this](QWebSocket *channel, const QString &text) { runGuarded([&] { wsEventHandler(channel, text); }); });
            connect(link, &ServerLink::chainEnded, this, &DbServerManager::onChainEnded);
        }
        kept.insert(server.get(), link);
    }
    // Records no longer listed: their links go, and with them their chains and channels.
    for (ServerLink *gone : std::as_const(m_links))
        gone->deleteLater();
    m_links = kept;
}

ServerList DbServerManager::updateConnectionStates()
{
    ServerList changed;
    for (const auto &server : std::as_const(m_state))
        if (ServerLink *link = linkOf(*server); link && link->updateState())
            changed << server;
    return changed;
}

void DbServerManager::announceConnectionStates(const ServerList &changed)
{
    QPointer<DbServerManager> self(this);
    for (const auto &server : changed) {
        if (!self)
            return;
        // The state is read at the moment of the signal, so if an earlier slot changed it, the
        // newer one is announced; a record dropped meanwhile is announced as unknown.
        emit connectionStateChanged(server, connectionState(*server));
    }
}

void DbServerManager::refreshConnectionStates()
{
    announceConnectionStates(updateConnectionStates());
}

bool DbServerManager::acceptNewHostKey(const std::shared_ptr<Server> &server)
{
    ServerIdentity *identity = m_reachability.identity();
    // Tested left to right, so acceptChangedKey, the step that changes the kept key, runs only for
    // a listed server.
    if (!server || indexOf(server.get()) < 0 || !identity || !identity->acceptChangedKey(*server))
        return false;
    QPointer<DbServerManager> self(this);
    publishCopy();
    // Reached again under the key just accepted; a chain under way asks for the token itself.
    if (!self || rerunChain(server, QStringLiteral("its new host key was accepted")))
        return true;
    // Reached when rerunChain declined. If the chain has not been started yet, the token and the
    // websocket are asked for directly; the link can also be missing, since the publish above may
    // have changed the list.
    if (ServerLink *link = linkOf(*server); link && !link->chainRunning()) {
        link->session().requestToken();
        link->openWebsocket();
    }
    return true;
}

std::optional<HostKey> DbServerManager::keptHostKey(const Server &server) const
{
    ServerIdentity *identity = m_reachability.identity();
    // Keys are looked up by backend id, so a server without one has none to find.
    if (!identity || !server.supabaseId)
        return std::nullopt;
    return identity->keys().keyOf(*server.supabaseId);
}

void DbServerManager::hostKeyRefused(const std::shared_ptr<Server> &server, const HostKey &presented)
{
    ServerIdentity *identity = m_reachability.identity();
    if (!server || indexOf(server.get()) < 0 || !identity)
        return;
    // Marked before the publish, which works out the connection states anew.
    identity->markChanged(*server, presented);
    publishCopy();
}

void DbServerManager::endSessions()
{
    ++m_sessionEpoch;
    m_refreshTimer.stop();
    m_refreshTimerStarted = false;
    // The links are ended but stay in m_links, and the list and the selected index are left as
    // they are.
    for (ServerLink *link : std::as_const(m_links))
        link->end();
}

// --- Local store and backend ---

void DbServerManager::serversLocallyLoad(const std::shared_ptr<User> &user)
{
    try {
        // Read again by id, so the accounts come from the stored user and not from the caller's
        // object.
        const auto stored = m_store.userById(user->id);
        if (!stored) {
            logger->w(QStringLiteral("User not found in local db, id: ") + QString::number(user->id));
            return;
        }
        const QList<std::shared_ptr<LocalAcct>> accts = m_store.load(stored->localAccts);
        if (accts.isEmpty()) {
            // Index and flag are set before the publish, so slots on stateChanged read values that
            // fit the empty list. No SelectedServerChangedEvent is fired on this path.
            m_selectedIndex = -1;
            m_serversLoaded = true;
            setState({});
            return;
        }
        ServerList servers;
        for (const auto &acct : accts) {
            auto server = m_store.load(acct->server);
            if (server) {
                servers << server;
                continue;
            }
            const QString id = QString::number(acct->id);
            logger->e(QStringLiteral("Null server in LocalAccts, with LocalAcct id:[") + id + QLatin1Char(']'));
            // An account without a server is unlinked from the user in a transaction of its own;
            // the loop runs over accts, so the removal does not disturb it.
            m_store.writeTxn([&] {
                stored->localAccts.remove(acct);
                m_store.save(stored->localAccts);
            });
            logger->e(QStringLiteral("Remove LocalAcct id:[") + id + QLatin1Char(']'));
        }
        m_serversLoaded = true;
        if (servers.isEmpty()) {
            publishCopy(); // the flag changed; the list and the index stay
            return;
        }
        std::stable_sort(servers.begin(), servers.end(), [](const auto &a, const auto &b) { return serverComparator(*a, *b) < 0; });
        QPointer<DbServerManager> self(this);
        // Assigned directly, so selectedIndexChanged is not emitted; the event below tells of the
        // selection.
        m_selectedIndex = 0;
        setState(servers);
        if (self)
            m_bus.fire(SelectedServerChangedEvent{servers.first()});
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("Error loading servers locally"), e);
    }
}

QCoro::Task<> DbServerManager::loadLocalAcctsFromSupabase()
{
    QPointer<DbServerManager> self(this);
    std::shared_ptr<User> me;
    try {
        // user() throws while no user is set; caught here, so the task ends with a log entry and
        // no exception.
        me = user();
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on load acct from remote"), e);
        co_return;
    }
    QCoro::Task<AccountSync::Outcome> sync = m_accounts.loadLocalAcctsFromSupabase(me);
    const AccountSync::Outcome outcome = co_await std::move(sync);
    // Only the emptied outcome is followed by a reload here, for the user held since before the
    // await.
    if (self && outcome == AccountSync::Outcome::emptied)
        serversLocallyLoad(me);
}

QCoro::Task<> DbServerManager::loadServerProfileFromSupabase(std::shared_ptr<Server> server)
{
    // Not a coroutine itself: it hands on the task of AccountSync, which the caller awaits.
    return m_accounts.loadServerProfileFromSupabase(std::move(server));
}

} // namespace varnok
