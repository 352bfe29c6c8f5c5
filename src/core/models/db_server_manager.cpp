#include "models/db_server_manager.h"

#include "durations.h"
#include "globals.h"
#include "models/server_texts.h"
#include "services/backend/supabase_client.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "services/portal/json_reader.h"
#include "services/portal/server_profile_details.h"
#include "services/ts_service.h"
#include "utilities/async.h"
#include "utilities/errors.h"
#include "utilities/logger.h"
#include "utilities/settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QWebSocket>

#include <algorithm>

namespace varnok {

namespace {

const QString unboundEvent = QStringLiteral("unbound-with-Host");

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

QString compactJson(const QJsonArray &rows)
{
    return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

// The mail address a server signs in to the backend with: its Bluetooth
// address with dots for colons, in lower case, at the server-account domain.
QString serverAccountEmail(const QString &bleMac)
{
    QString local = bleMac;
    local.replace(QLatin1Char(':'), QLatin1Char('.'));
    return local.toLower() + QLatin1Char('@') + settings->serverAccountMailDomain;
}

// One "account" row, read in full before anything is written for it.
struct AccountRow {
    QString serverId;
    std::optional<QString> username;
    std::optional<QString> password;
    LocalRole role = LocalRole::undefined;
    std::optional<Timestamp> createdAt;

    static AccountRow parse(const QJsonObject &row)
    {
        AccountRow r;
        r.serverId = JsonReader::requiredText(row, QStringLiteral("server_id"));
        r.username = JsonReader::textOrNone(row, QStringLiteral("username"));
        r.password = JsonReader::textOrNone(row, QStringLiteral("password"));
        const QString role = JsonReader::textOrNone(row, QStringLiteral("role")).value_or(QString());
        const auto parsedRole = enumFromName<LocalRole>(role);
        if (!parsedRole)
            throw FormatError(QStringLiteral("`%1` is not one of the supported values: %2").arg(role, enumNameList<LocalRole>()));
        r.role = *parsedRole;
        if (const auto created = JsonReader::textOrNone(row, QStringLiteral("created_at"))) {
            r.createdAt = Timestamp::parseIso(*created);
            if (!r.createdAt)
                throw FormatError(QStringLiteral("\"created_at\" is not a date-time: %1").arg(*created));
        }
        return r;
    }
};

QCoro::Task<> sendNamespaceReport(QString userId, QStringList serverIds)
{
    try {
        QCoro::Task<> report = TsService::reportNamespace(userId, serverIds);
        co_await std::move(report);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on reportNamespace"), e);
    }
}

} // namespace

DbServerManager::DbServerManager(QObject *parent) : QObject(parent)
{
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { runGuarded([this] { refresh(); }); });

    eventBus->on<UserLocallyLoadedEvent>(this, [this](const UserLocallyLoadedEvent &e) {
        logUserEvent(e);
        onUserLocallyLoaded(e.user);
    });
    eventBus->on<UserLoadedFromSupabaseEvent>(this, [this](const UserLoadedFromSupabaseEvent &e) {
        logUserEvent(e);
        startDetached(onUserLoadedFromSupabase(e.user));
    });
    eventBus->on<ServersLoadedFromSupabaseEvent>(this, [this](const ServersLoadedFromSupabaseEvent &e) {
        logServersEvent(e);
        onServersLoaded(e.servers);
    });
    eventBus->on<ServersConnectivityCheckedEvent>(this, [this](const ServersConnectivityCheckedEvent &e) {
        logServersEvent(e);
        startDetached(onConnectivityChecked(e.servers));
    });
    eventBus->on<ServersIpChannelBuiltEvent>(this, [this](const ServersIpChannelBuiltEvent &e) {
        logServersEvent(e);
        startDetached(onIpChannelBuilt(e.servers));
    });
    eventBus->on<ServersRealtimeUpdatedEvent>(this, [](const ServersRealtimeUpdatedEvent &e) {
        logServersEvent(e);
        eventBus->fire(StartupDoneEvent{e.servers});
    });
    eventBus->on<StartupDoneEvent>(this, [this](const StartupDoneEvent &e) {
        logServersEvent(e);
        onStartupDone(e.servers);
    });
}

DbServerManager::~DbServerManager() = default;

// --- State ---

void DbServerManager::setState(ServerList servers)
{
    m_state = std::move(servers);
    emit stateChanged();
}

void DbServerManager::setState(ServerList servers, int selectedIndex)
{
    m_selectedIndex = selectedIndex;
    setState(std::move(servers));
}

void DbServerManager::publishCopy()
{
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
    m_selectedIndex = index;
    publishCopy();
    if (self)
        eventBus->fire(SelectedServerChangedEvent{selectedServer()});
}

std::shared_ptr<Server> DbServerManager::selectedServer() const
{
    if (m_selectedIndex < 0 || m_selectedIndex >= m_state.size())
        return nullptr;
    return m_state[m_selectedIndex];
}

int DbServerManager::serverComparator(const Server &a, const Server &b)
{
    if (!a.supabaseId)
        return 1;
    if (!b.supabaseId)
        return -1;
    const int c = a.supabaseId->compare(*b.supabaseId);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int DbServerManager::indexOf(const Server *server) const
{
    for (int i = 0; i < m_state.size(); ++i)
        if (m_state[i].get() == server)
            return i;
    return -1;
}

// --- Event chain ---

void DbServerManager::onUserLocallyLoaded(const std::shared_ptr<User> &user)
{
    QPointer<DbServerManager> self(this);
    serversLocallyLoad(user);
    if (self)
        m_user = user;
}

QCoro::Task<> DbServerManager::onUserLoadedFromSupabase(std::shared_ptr<User> loaded)
{
    QPointer<DbServerManager> self(this);
    QCoro::Task<> accounts = loadLocalAcctsFromSupabase();
    co_await std::move(accounts);
    if (!self)
        co_return;
    const std::shared_ptr<User> me = user();
    QList<std::shared_ptr<LocalAcct>> accts;
    try {
        accts = localStore->load(me->localAccts);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on loading the accounts of the user"), e);
    }
    // Profiles one at a time; accounts still applying or undefined keep their server without one.
    for (const auto &acct : accts) {
        std::shared_ptr<Server> server;
        try {
            server = localStore->load(acct->server);
        } catch (const std::exception &e) {
            logger->e(QStringLiteral("err on loading the server of an account"), e);
        }
        if (!server || (acct->role != LocalRole::admin && acct->role != LocalRole::user))
            continue;
        QCoro::Task<> profile = loadServerProfileFromSupabase(server);
        co_await std::move(profile);
        if (!self)
            co_return;
    }
    serversLocallyLoad(me);
    if (self)
        eventBus->fire(ServersLoadedFromSupabaseEvent{m_state});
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
        for (const auto &s : m_state)
            ids << s->supabaseId.value_or(QString());
        const QString userId = m_user ? m_user->supabaseId : QString();
        startDetached(sendNamespaceReport(userId, ids));
    });
}

QCoro::Task<> DbServerManager::checkAndAnnounce(std::shared_ptr<Server> server)
{
    QPointer<DbServerManager> self(this);
    QCoro::Task<> check = checkServerConnectivity(server);
    co_await std::move(check);
    if (!self)
        co_return;
    const ServerList one{server};
    eventBus->fire(ServersConnectivityCheckedEvent{one});
}

QCoro::Task<> DbServerManager::onConnectivityChecked(ServerList servers)
{
    QPointer<DbServerManager> self(this);
    if (!servers.isEmpty())
        logger->d(QStringLiteral("Server status: ") + statesText(servers.first()->states));
    QCoro::Task<> build = serversIpChannelBuild(servers);
    co_await std::move(build);
    if (self)
        eventBus->fire(ServersIpChannelBuiltEvent{servers});
}

QCoro::Task<> DbServerManager::onIpChannelBuilt(ServerList servers)
{
    QPointer<DbServerManager> self(this);
    QCoro::Task<> tokens = getHttpToken(servers);
    co_await std::move(tokens);
    if (!self)
        co_return;
    setupWebsocket(servers);
    if (self)
        eventBus->fire(ServersRealtimeUpdatedEvent{servers});
}

void DbServerManager::onStartupDone(const ServerList &)
{
    if (m_refreshTimerStarted)
        return;
    m_refreshTimerStarted = true;
    m_refreshTimer.start(durations.serverRefresh);
}

void DbServerManager::refresh()
{
    closeReplacedChannels();
    const ServerList servers = m_state;
    for (const auto &server : servers) {
        startDetached(inteliUpdate(server));
        const Timestamp now = Timestamp::now();
        const bool heardLately = server->wsUpdatedAt
            && server->wsUpdatedAt->millisecondsTo(now) <= qint64(durations.websocketSilence.count());
        if (!server->wsSubscription || !heardLately) {
            const ServerList one{server};
            setupWebsocket(one);
        }
    }
}

// --- Local store ---

void DbServerManager::serversLocallyLoad(const std::shared_ptr<User> &user)
{
    try {
        const auto stored = localStore->userById(user->id);
        if (!stored) {
            logger->w(QStringLiteral("User not found in local db, id: ") + QString::number(user->id));
            return;
        }
        const QList<std::shared_ptr<LocalAcct>> accts = localStore->load(stored->localAccts);
        if (accts.isEmpty()) {
            m_selectedIndex = -1;
            m_serversLoaded = true;
            setState({});
            return;
        }
        ServerList servers;
        for (const auto &acct : accts) {
            auto server = localStore->load(acct->server);
            if (server) {
                servers << server;
                continue;
            }
            const QString id = QString::number(acct->id);
            logger->e(QStringLiteral("Null server in LocalAccts, with LocalAcct id:[") + id + QLatin1Char(']'));
            localStore->writeTxn([&] {
                stored->localAccts.remove(acct);
                localStore->save(stored->localAccts);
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
        m_selectedIndex = 0;
        setState(servers);
        if (self)
            eventBus->fire(SelectedServerChangedEvent{servers.first()});
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("Error loading servers locally"), e);
    }
}

// --- Backend ---

QCoro::Task<> DbServerManager::loadLocalAcctsFromSupabase()
{
    QPointer<DbServerManager> self(this);
    try {
        const std::shared_ptr<User> me = user();
        const QString userId = me->supabaseId;
        PostgrestQuery query = supabase->from(QStringLiteral("account"));
        query.eq(QStringLiteral("user_id"), userId);
        const BackendCall call = BackendCall::upTo(3);
        QCoro::Task<QJsonArray> select = query.select(call);
        QJsonArray rows = co_await std::move(select);
        if (!self)
            co_return;
        for (const QJsonValue &row : std::as_const(rows))
            if (const QJsonValue pwd = row.toObject().value(QStringLiteral("password")); pwd.isString())
                registerSecret(pwd.toString());

        if (rows.isEmpty()) {
            // No account on any server: the link is emptied, the records stay.
            localStore->load(me->localAccts);
            localStore->writeTxn([&] {
                me->localAccts.clear();
                localStore->save(me->localAccts);
            });
            serversLocallyLoad(me);
            co_return;
        }

        QCoro::Task<QSet<QString>> unboundTask = unboundServerIds(userId);
        const QSet<QString> unbound = co_await std::move(unboundTask);
        if (!self)
            co_return;
        if (!unbound.isEmpty()) {
            logger->d(QStringLiteral("unbound servers: ") + QStringList(unbound.cbegin(), unbound.cend()).join(QStringLiteral(", ")));
            QJsonArray kept;
            QJsonArray shown;
            for (const QJsonValue &row : std::as_const(rows)) {
                QJsonObject o = row.toObject();
                if (unbound.contains(o.value(QStringLiteral("server_id")).toString()))
                    continue;
                kept.append(o);
                o.remove(QStringLiteral("password"));
                shown.append(o);
            }
            rows = kept;
            logger->t(QStringLiteral("accounts: ") + compactJson(shown));
        }
        applyAccountRows(me, rows);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on load acct from remote"), e);
    }
}

QCoro::Task<QSet<QString>> DbServerManager::unboundServerIds(QString userId)
{
    PostgrestQuery query = supabase->from(QStringLiteral("notification"));
    query.eq(QStringLiteral("from_id"), userId).isNull(QStringLiteral("acked"));
    const BackendCall call = BackendCall::upTo(3);
    QCoro::Task<QJsonArray> select = query.select(call);
    const QJsonArray rows = co_await std::move(select);
    QSet<QString> ids;
    for (const QJsonValue &row : rows) {
        const QJsonObject o = row.toObject();
        const QJsonValue payload = o.value(QStringLiteral("payload"));
        QJsonObject content;
        if (payload.isObject()) {
            content = payload.toObject();
        } else if (payload.isString()) {
            content = QJsonDocument::fromJson(payload.toString().toUtf8()).object();
        }
        if (content.value(QStringLiteral("event")).toString() == unboundEvent)
            ids.insert(o.value(QStringLiteral("to_id")).toString());
    }
    co_return ids;
}

void DbServerManager::applyAccountRows(const std::shared_ptr<User> &me, const QJsonArray &rows)
{
    QList<std::shared_ptr<LocalAcct>> working = localStore->load(me->localAccts);
    for (const auto &acct : working)
        localStore->load(acct->server);

    for (const QJsonValue &value : rows) {
        const AccountRow row = AccountRow::parse(value.toObject());
        const auto match = std::find_if(working.begin(), working.end(), [&](const auto &acct) {
            const auto &server = acct->server.value();
            return server && acct->username == row.username && server->supabaseId == row.serverId;
        });
        if (match == working.end()) {
            auto server = std::make_shared<Server>();
            server->supabaseId = row.serverId;
            auto acct = std::make_shared<LocalAcct>();
            acct->username = row.username;
            acct->password = row.password;
            acct->role = row.role;
            acct->createdAt = row.createdAt;
            acct->server.set(server);
            // Only the link is saved: the user record may be older than the stored one.
            localStore->writeTxn([&] {
                me->localAccts.add(acct);
                localStore->save(me->localAccts);
            });
            continue;
        }
        const std::shared_ptr<LocalAcct> acct = *match;
        acct->password = row.password;
        acct->role = row.role;
        acct->createdAt = row.createdAt;
        localStore->writeTxn([&] { localStore->put(acct); });
        working.erase(match);
    }

    // Accounts without a row any more go, each with its server.
    for (const auto &acct : working) {
        localStore->writeTxn([&] {
            if (const auto &server = acct->server.value())
                localStore->deleteById<Server>(server->id);
            localStore->deleteById<LocalAcct>(acct->id);
        });
    }
}

QCoro::Task<> DbServerManager::loadServerProfileFromSupabase(std::shared_ptr<Server> server)
{
    QPointer<DbServerManager> self(this);
    try {
        PostgrestQuery query = supabase->from(QStringLiteral("server_profile"));
        if (server->supabaseId)
            query.eq(QStringLiteral("id"), *server->supabaseId);
        else if (server->bleMAC)
            query.eq(QStringLiteral("email"), serverAccountEmail(*server->bleMAC));
        else
            throw ArgumentError(QStringLiteral("the server has neither a backend id nor a Bluetooth address"));
        const BackendCall call = BackendCall::upTo(3);
        QCoro::Task<QJsonArray> select = query.select(call);
        const QJsonArray rows = co_await std::move(select);
        if (!self)
            co_return;
        logger->t([rows] { return QStringLiteral("server profile: ") + compactJson(rows); });
        if (rows.isEmpty())
            throw FormatError(QStringLiteral("no server profile"));
        const ServerProfileDetails details = ServerProfileDetails::parse(rows.first().toObject().value(QStringLiteral("details")));
        details.applyTo(*server);
        localStore->writeTxn([&] { localStore->put(server); });
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on loadServerProfileFromSupabase"), e);
    }
}

} // namespace varnok
