/*
 * Starts a devstack for each test, points the client's global services at it, and takes both down
 * again afterwards. SetUp depends on its order: shortened durations, a devstack on a free address
 * range, rewritten profiles, copied settings, then the backend client and local store that use
 * them. Event listeners collect what the bus carries into members, and runChain fires the user
 * events and waits on the set they fill. TearDown stops the listeners and the manager before the
 * stores and the devstack they use. The remaining methods look up records and peers or talk to the
 * devstack's control interface.
 */
#include "chain_fixture.h"

#include "globals.h"
#include "models/db_server_manager.h"
#include "peers_component.h"
#include "backend/backend.h"
#include "backend/backend_store.h"
#include "services/backend/session_storage.h"
#include "services/backend/supabase_client.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "services/portal/host_figures.h"
#include "services/ts_service.h"
#include "utilities/async.h"
#include "utilities/settings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>
#include "fixtures/test_namespaces.h"

namespace {

QHostAddress moveTo(int octet, const QHostAddress &a)
{
    return QHostAddress((a.toIPv4Address() & 0xFFFF00FFu) | (quint32(octet) << 8));
}

} // namespace

void ChainTest::SetUp()
{
    // The durations are global, so TearDown puts this copy back for the tests that follow in the
    // same process.
    m_savedDurations = durations;
    durations.retryBase = std::chrono::milliseconds(20);
    durations.serverRefresh = std::chrono::milliseconds(400);
    durations.websocketSilence = std::chrono::milliseconds(1500);
    durations.hostStatusThrottle = std::chrono::milliseconds(300);
    durations.namespaceReportDelay = std::chrono::milliseconds(300);
    durations.agentLaunchPause = std::chrono::milliseconds(200);
    // Over at once when the ports take connections; a loaded machine needs the time to join.
    durations.agentReadyWait = std::chrono::milliseconds(4000);
    durations.agentStatusPause = std::chrono::milliseconds(200);

    m_globals = std::make_unique<TestGlobals>();
    setUncaughtHook([this](const QString &error) { m_uncaught << error; });

    // The peers need 127.0.K.x with the portal ports free: another process may hold some K.
    const int first = 140 + int(getpid() % 50);
    QString error;
    for (int attempt = 0; attempt < 30 && !m_devstack; ++attempt) {
        // The process id picks the first K, so test processes running side by side tend to start
        // apart. Process 4321 gives 4321 % 50 = 21 and tries 161, 162 and so on. The highest K
        // that 30 attempts can reach is 140 + 49 + 29 = 218, a valid octet.
        m_octet = 140 + (first - 140 + attempt) % 100;
        // Each attempt gets a new state directory, so nothing a failed start wrote is carried into
        // the next one.
        m_state = std::make_unique<QTemporaryDir>();
        DevstackOptions options = DevstackOptions::defaults();
        options.stateDir = m_state->path();
        options.port = 0;
        auto devstack = std::make_unique<Devstack>(options);
        DemoPeersOptions peerOptions;
        // The local copy lets the mapping keep this attempt's K instead of reading the member
        // later.
        const int octet = m_octet;
        peerOptions.mapAddress = [octet](const QHostAddress &a) { return moveTo(octet, a); };
        peerOptions.demoVideo = false;
        peerOptions.ssh = withSsh();
        peerOptions.rebootDelayMs = 1000;
        devstack->addComponent(std::make_unique<PeersComponent>(peerOptions));
        // On failure m_devstack stays null, this devstack is destroyed at the end of the pass, and
        // the loop goes on with the next K.
        if (devstack->start(&error))
            m_devstack = std::move(devstack);
    }
    ASSERT_TRUE(m_devstack) << error.toStdString();

    // The profiles name the demo addresses; the peers listen on the moved ones.
    const QString prefix = QStringLiteral("127.0.%1.").arg(m_octet);
    for (const QVariantMap &row : m_devstack->backend().store().query(QStringLiteral("SELECT id, details FROM server_profile"))) {
        QString details = row.value(QStringLiteral("details")).toString();
        details.replace(QStringLiteral("127.0.0."), prefix);
        backendSql(QStringLiteral("UPDATE server_profile SET details = ? WHERE id = ?"), {details, row.value(QStringLiteral("id"))});
    }

    Settings &s = m_globals->settingsRef();
    const ClientSettings &written = m_devstack->clientSettings();
    s.backendBaseUrl = written.backendBaseUrl;
    s.backendAnonKey = written.backendAnonKey;
    s.coordinationApiUrl = written.coordinationApiUrl;
    s.coordinationControlUrl = written.coordinationControlUrl;
    s.serverAccountMailDomain = written.serverAccountMailDomain;
    s.internetProbeUrl = written.internetProbeUrl;
    s.assetBundleDir = written.assetBundleDir;

    supabase.set(std::make_unique<SupabaseClient>(BackendConfig{s.backendBaseUrl, s.backendAnonKey},
                                                  std::make_unique<MemorySessionStorage>()));
    blockOn(supabase->initialize());
    localStore.set(LocalStore::open(m_documents.path(), QByteArray(32, '\x5a')));

    // The listeners below are tied to this object, so that TearDown can end them by destroying it.
    m_listenerContext = std::make_unique<QObject>();
    QObject *context = m_listenerContext.get();
    eventBus->on<StartupDoneEvent>(context, [this](const StartupDoneEvent &e) {
        ++m_startupDoneEvents;
        // A set of ids counts a server once however often it is announced. Servers without an id
        // share the empty string and count as one together.
        for (const auto &server : e.servers)
            m_startupDone.insert(server->supabaseId.value_or(QString()));
    });
    eventBus->on<TsnetStartEvent>(context, [this](const TsnetStartEvent &) { ++m_tsnetStarts; });
    eventBus->on<PageNavigationEvent>(context, [this](const PageNavigationEvent &e) { m_routes << e.route; });
}

void ChainTest::TearDown()
{
    // The listeners write to members of this fixture, so they go first.
    m_listenerContext.reset();
    dbServerManager.resetForTests();
    m_globals->overlay().endAgents();
    // Ended agents take a moment to leave, so this runs the wait for up to five seconds. The
    // result is not checked, and teardown goes on either way.
    waitUntil([this] { return m_globals->overlay().runningAgents().isEmpty(); }, std::chrono::seconds(5));
    spinFor(std::chrono::milliseconds(50));
    m_user.reset();
    supabase.resetForTests();
    localStore.resetForTests();
    m_devstack.reset();
    // The hook captures this fixture and must not outlive it.
    setUncaughtHook({});
    m_globals.reset();
    durations = m_savedDurations;
}

// Signs in once per test and then hands out the same object. A user already in the local store is
// reused; otherwise one is created and stored.
std::shared_ptr<User> ChainTest::signedInUser()
{
    if (m_user)
        return m_user;
    const QString email = QString::fromLatin1(demo::userEmail);
    blockOn(supabase->signInWithPassword(email, m_devstack->options().demoPassword));
    m_user = localStore->userBySupabaseId(QString::fromLatin1(demo::userId));
    if (!m_user) {
        m_user = std::make_shared<User>(QString::fromLatin1(demo::userId));
        m_user->displayName = QString::fromLatin1(demo::userName);
        m_user->email = email;
        localStore->writeTxn([&] { localStore->put(m_user); });
    }
    return m_user;
}

void ChainTest::runChain(int expectedServers)
{
    manager(); // it must listen before the user events are fired
    const auto user = signedInUser();
    eventBus->fire(UserLocallyLoadedEvent{user});
    eventBus->fire(UserLoadedFromSupabaseEvent{user});
    // A failed wait returns from this method but not from the calling test, which then runs on
    // with whatever was started.
    ASSERT_TRUE(waitUntil([&] { return m_startupDone.size() >= expectedServers; }, std::chrono::seconds(40)))
        << "started: " << QStringList(m_startupDone.cbegin(), m_startupDone.cend()).join(QStringLiteral(", ")).toStdString();
}

DbServerManager &ChainTest::manager()
{
    return dbServerManager.get();
}

const HostFigures &ChainTest::heard(const std::shared_ptr<Server> &server)
{
    return manager().figuresOf(*server);
}

// Searches by backend id, not by list position, so it works in any order. It returns null when the
// manager does not list that server.
std::shared_ptr<Server> ChainTest::server(int index)
{
    const QString id = QString::fromLatin1(demo::servers[index].id);
    for (const auto &s : manager().state())
        if (s->supabaseId == id)
            return s;
    return nullptr;
}

HomeServer *ChainTest::peer(int index) const
{
    return peers()->servers().value(index);
}

DemoPeers *ChainTest::peers() const
{
    return m_devstack->component<PeersComponent>()->peers();
}

QString ChainTest::moved(const char *address) const
{
    return moveTo(m_octet, QHostAddress(QString::fromLatin1(address))).toString();
}

HttpResponse ChainTest::control(const QByteArray &method, const QString &path, const QJsonValue &body)
{
    HttpRequest request;
    request.method = method;
    // The path is appended as text, so a query string in it stays a query.
    request.url = QUrl(m_devstack->baseUrl().toString() + path);
    request.timeout = std::chrono::seconds(10);
    // Only an undefined value means no body; a JSON null would be sent as one.
    if (!body.isUndefined()) {
        request.body = jsonBytes(body);
        request.setHeader("Content-Type", "application/json");
    }
    const HttpClient client;
    return blockOn(client.send(request));
}

void ChainTest::backendSql(const QString &sql, const QVariantList &values)
{
    m_devstack->backend().store().execute(sql, values);
}

// Looks at the lines logged so far and does not wait. Use waitForLog for a line that may still be
// coming.
bool ChainTest::logged(const QString &needle) const
{
    for (const QString &line : m_globals->loggedLines())
        if (line.contains(needle))
            return true;
    return false;
}

bool ChainTest::waitForLog(const QString &needle, std::chrono::milliseconds timeout) const
{
    return m_globals->waitForLogLine(needle, timeout);
}
