/*
 * Turns network changes, wake-ups, silent paths and LAN probes into new runs of a server's chain,
 * and lets mounts follow when the run ends. Every trigger goes through recheck(), which notes the
 * SSHFS host in m_hostBefore; onStartupDone() takes that note back, compares the host with the new
 * one and starts a postponed run. An entry in m_hostBefore therefore means a rerun is pending, and
 * the tick handlers skip such a server. The maps are keyed by the address of the Server object,
 * not by its id.
 */
#include "models/roaming.h"

#include "durations.h"
#include "globals.h"
#include "models/db_server_manager.h"
#include "platform/drive_mapper.h"
#include "platform/platform.h"
#include "platform/sleep_watch.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/portal/host_figures.h"
#include "services/mount_follower.h"
#include "services/network_watch.h"
#include "services/ssh/host_keys.h"
#include "utilities/async.h"
#include "services/folder_shortcuts.h"
#include "utilities/logger.h"

#include <QPointer>

namespace varnok {

namespace {

std::optional<qint64> instantOf(const std::optional<Timestamp> &t)
{
    return t ? std::optional<qint64>(t->microsecondsSinceEpoch()) : std::nullopt;
}

bool onAPath(const Server &server)
{
    // The internet mark alone is not a path: it says nothing about a way to this server.
    return server.states.contains(ServerState::lan) || server.states.contains(ServerState::vpn);
}

QString idOf(const Server &server)
{
    return server.supabaseId.value_or(QStringLiteral("null"));
}

QCoro::Task<> followMounts(QString oldHost, QString newHost, std::shared_ptr<Server> server)
{
    // Without a platform there are no drives to move, so the mounts stay as they are.
    if (!platform.isSet())
        co_return;
    std::shared_ptr<LocalAcct> account;
    try {
        if (localStore.isSet())
            account = localStore->load(server->localAcct);
    } catch (const std::exception &e) {
        // Not fatal: the mounts are still followed, with a null account.
        logger->e(QStringLiteral("err on loading the account of a moved server"), e);
    }
    const std::optional<QString> alias =
        server->supabaseId ? std::optional<QString>(HostKeys::aliasFor(*server->supabaseId)) : std::nullopt;
    QCoro::Task<int> moved = MountFollower::follow(platform->drives(), oldHost, newHost, account, alias);
    co_await std::move(moved);
}

// A LAN probe of a server away from home; a new chain when its LAN answers.
QCoro::Task<> probeLan(QPointer<Roaming> roaming, QPointer<DbServerManager> servers, std::shared_ptr<Server> server)
{
    // The pointers are weak because this runs detached: the manager is checked before the probe,
    // and the roaming object only after it, as it may be gone by the time the answer comes.
    if (!servers)
        co_return;
    // The probe writes nothing: the chain run again finds the address itself.
    QCoro::Task<bool> probed = servers->checkLanConnectivity(server);
    const bool home = co_await std::move(probed);
    if (roaming && home)
        roaming->recheck(server, QStringLiteral("its LAN answers again"));
}

} // namespace

Roaming::Roaming(EventBus &bus, DbServerManager &servers, NetworkWatch &network, SleepWatch &sleep, QObject *parent)
    : QObject(parent), m_bus(bus), m_servers(servers)
{
    connect(&network, &NetworkWatch::changed, this, [this] { recheckAll(QStringLiteral("the network changed")); });
    connect(&sleep, &SleepWatch::resumed, this, [this] { recheckAll(QStringLiteral("the system woke")); });
    connect(&m_servers, &DbServerManager::refreshed, this, [this] { runGuarded([this] { onRefreshTick(); }); });
    connect(&m_lanRecheck, &QTimer::timeout, this, [this] { runGuarded([this] { onLanRecheckTick(); }); });
    m_bus.on<StartupDoneEvent>(this, [this](const StartupDoneEvent &e) { onStartupDone(e.servers); });
}

Roaming::~Roaming() = default;

// Compares addresses without reading through the pointer, and answers the list's own shared
// pointer, or null when the server has left the list.
std::shared_ptr<Server> Roaming::listed(const Server *server) const
{
    for (const auto &s : m_servers.state())
        if (s.get() == server)
            return s;
    return nullptr;
}

int Roaming::recheckAll(const QString &reason)
{
    if (!m_servers.refreshTimerStarted())
        return 0; // not signed in, or the first chain still runs
    int started = 0;
    // A copy, since recheck() emits a signal and its receivers could change the list during the
    // loop.
    const ServerList servers = m_servers.state();
    for (const auto &server : servers)
        started += recheck(server, reason) ? 1 : 0;
    return started;
}

// Answers true only when a chain was started now. A request during a running one is remembered and
// answers false, as does one for a server no longer listed.
bool Roaming::recheck(const std::shared_ptr<Server> &server, const QString &reason)
{
    if (!server || !listed(server.get()))
        return false;
    if (m_hostBefore.contains(server.get())) {
        // The set holds a server once, so five requests during one run still lead to a single
        // further run.
        if (m_servers.isReconnecting(*server)) {
            // Under way: once more after it, with what is known then.
            m_again.insert(server.get());
            return false;
        }
        m_hostBefore.remove(server.get()); // cut short (a sign-out): nothing to follow
    }
    // Read before the rerun, as the chain changes the server's states and addresses and the old
    // host could not be told afterwards.
    const QString host = FolderShortcuts::sshfsHost(*server, FolderShortcuts::nativeHostSource());
    if (!m_servers.rerunChain(server, reason))
        return false;
    logger->i(QStringLiteral("server %1 checked again: %2").arg(idOf(*server), reason));
    m_hostBefore.insert(server.get(), host);
    // Silence counted on the old path must not count against the new one.
    m_watch.remove(server.get());
    emit recheckStarted(server, reason);
    return true;
}

int Roaming::silentTicks(const Server &server) const
{
    return m_watch.value(&server).silent;
}

void Roaming::onRefreshTick()
{
    // Restarted only when stopped or when the interval has changed; a restart on every refresh
    // tick would keep pushing the timeout away.
    if (!m_lanRecheck.isActive() || m_lanRecheck.interval() != int(durations.lanRecheck.count()))
        m_lanRecheck.start(durations.lanRecheck);
    // Built anew on each tick, so a server that was removed, went offline or is being checked
    // again loses its count and starts from 0 when it returns.
    QHash<const Server *, Watch> kept;
    const ServerList servers = m_servers.state();
    for (const auto &server : servers) {
        // Only a server that was reached on a path can go silent on it.
        if (m_hostBefore.contains(server.get()) || !onAPath(*server) || server->online != true)
            continue;
        Watch watch = m_watch.value(server.get());
        const HostFigures &figures = m_servers.figuresOf(*server);
        const std::optional<qint64> wsAt = instantOf(figures.wsUpdatedAt);
        const std::optional<qint64> hostAt = instantOf(figures.hostUpdatedAt);
        // Heard means that either instant differs from the last tick's. A first sighting has
        // nothing to compare with and counts as heard. With a limit of 3, a server that then stays
        // quiet goes 0, 1, 2, 3 and is checked again on its fourth tick.
        const bool heard = m_watch.contains(server.get()) ? (wsAt != watch.wsAt || hostAt != watch.hostAt) : true;
        watch.wsAt = wsAt;
        watch.hostAt = hostAt;
        watch.silent = heard ? 0 : watch.silent + 1;
        if (watch.silent >= durations.silentTicksBeforeRecheck) {
            // Left out of the kept watches even if the recheck is refused, so the count starts
            // over instead of asking on every tick.
            recheck(server, QStringLiteral("not heard from for %1 refresh ticks").arg(watch.silent));
            continue;
        }
        kept.insert(server.get(), watch);
    }
    m_watch = kept;
}

void Roaming::onLanRecheckTick()
{
    // Stops itself when the refresh timer is not running; the next refresh tick starts it again.
    if (!m_servers.refreshTimerStarted()) {
        m_lanRecheck.stop();
        return;
    }
    const ServerList servers = m_servers.state();
    for (const auto &server : servers) {
        if (m_hostBefore.contains(server.get()))
            continue;
        // Not reached at all: the whole check again, the overlay included.
        if (server->online == false) {
            recheck(server, QStringLiteral("not reached"));
            continue;
        }
        // Leaves servers reached over the overlay alone. One already on its LAN has nothing to
        // gain, and one without a path but not yet marked offline is still waiting for its result.
        if (server->states.contains(ServerState::lan) || !onAPath(*server))
            continue;
        startDetached(probeLan(QPointer<Roaming>(this), QPointer<DbServerManager>(&m_servers), server));
    }
}

void Roaming::onStartupDone(const ServerList &servers)
{
    for (const auto &server : servers) {
        // Chains that were not started through recheck(), such as the first one after sign-in,
        // have no entry and are passed over.
        if (!m_hostBefore.contains(server.get()))
            continue;
        // Taken out before anything else, otherwise the recheck below would find the entry and
        // treat the finished run as still there.
        const QString before = m_hostBefore.take(server.get());
        const std::shared_ptr<Server> record = listed(server.get());
        if (!record)
            continue;
        const QString now = FolderShortcuts::sshfsHost(*record, FolderShortcuts::nativeHostSource());
        // Mounts move only to a path that works: if the server was not reached, they keep their
        // old host.
        if (onAPath(*record) && now != before)
            startDetached(followMounts(before, now, record));
        emit recheckFinished(record);
        if (m_again.remove(record.get()))
            recheck(record, QStringLiteral("asked again while it ran"));
    }
}

} // namespace varnok
