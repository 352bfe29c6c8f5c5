/*
 * Builds the dashboard's data by hand and connects it to a simulated home server. A test stores a
 * user with storeUser, loads the servers with showServers, changes the records directly and calls
 * publish to bring the changes to the cards. showLiveServerOf runs that whole sequence for one
 * server backed by a peer from startPeer.
 */
#include "dashboard_fixture.h"

#include "dashboard/arm_server_brief_card.h"
#include "dashboard/arm_servers_brief_list.h"
#include "dashboard/device_list_view.h"
#include "globals.h"
#include "models/db_server_manager.h"
#include "home_server.h"
#include "services/events.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "services/folder_shortcuts.h"
#include "fixtures/test_namespaces.h"
#include "services/portal/host_figures.h"
#include "services/portal/portal_session.h"

void DashboardTest::TearDown()
{
    // The base class tears down first, so the peer is still there while the app and its
    // connections go away.
    UiTest::TearDown();
    peerServer.reset();
}

std::shared_ptr<User> DashboardTest::storeUser(const QList<ServerSetup> &servers)
{
    auto user = std::make_shared<User>(userId);
    user->displayName = QStringLiteral("demo");
    for (const ServerSetup &setup : servers) {
        auto server = std::make_shared<Server>();
        server->supabaseId = setup.id;
        server->name = setup.name;
        server->cpuInfo = setup.cpuInfo;
        auto acct = std::make_shared<LocalAcct>();
        acct->username = QStringLiteral("demo");
        acct->password = QStringLiteral("demo-pass");
        acct->role = setup.role;
        // The server is linked before the account joins the user, so the single put below receives
        // the complete graph.
        acct->server.set(server);
        user->localAccts.add(acct);
    }
    localStore->writeTxn([&] { localStore->put(user); });
    return user;
}

void DashboardTest::showServers(const std::shared_ptr<User> &user)
{
    // An event reaches only the listeners registered when it fires, so the manager is touched
    // first.
    dbServerManager.get();
    eventBus->fire(UserLocallyLoadedEvent{user});
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(waitUntil([] { return dbServerManager->serversLoaded(); }));
}

void DashboardTest::openDashboard(QSize size)
{
    openApp(QStringLiteral("/home"), size);
    ASSERT_NE(waitFor(QStringLiteral("deviceListView")), nullptr);
}

void DashboardTest::setLiveFigures(Server &s)
{
    s.online = true;
    s.states = {ServerState::lan};
    s.storageCapacity = 2000398934016LL;
    s.storageUsed = 734003200000LL;
    HostFigures figures;
    figures.cpuLoad = 12.5;
    figures.cpuTemp = 48.0;
    figures.memLoad = 33.0;
    figures.trafficDown = QStringLiteral("1.2 MB/s");
    figures.trafficUp = QStringLiteral("86 KB/s");
    // The figures live in the session, not in the record, so showServers must have run before
    // this.
    PortalSession *session = dbServerManager->sessionOf(s);
    ASSERT_NE(session, nullptr) << "figures for a server the holder does not list";
    session->setFigures(figures);
    // 3 days, 5 hours and 2 minutes, which is 277320 seconds.
    s.upTime = 3 * 86400 + 5 * 3600 + 120;
    s.totalUpTime = 214 * 86400 + 7 * 3600;
    s.ramCapacity = QStringLiteral("16 GB");
    s.eth0CidrV4 = QStringLiteral("192.168.1.5/24");
    // JSON text with the address first and the name second; the card shows the name.
    s.bluetoothCounterpart = QStringLiteral(R"(["41:42:43:44:45:46", "Living-room speaker"])");
}

void DashboardTest::publish()
{
    dbServerManager->publishCopy();
    // Lets queued updates reach the widgets before the test reads them.
    QCoreApplication::processEvents();
}

QList<ArmServerBriefCard *> DashboardTest::cards() const
{
    auto *view = find<DeviceListView>(QStringLiteral("deviceListView"));
    // Gives an empty list while there is no view or list, so cards().value(0) is then null.
    return view && view->list() ? view->list()->cards() : QList<ArmServerBriefCard *>{};
}

HomeServer *DashboardTest::startPeer(const QString &role, int statusIntervalMs)
{
    HomeServerConfig config;
    config.id = QStringLiteral("peer-1");
    config.hostname = QStringLiteral("varnok-home");
    config.address = QHostAddress::LocalHost;
    // Port 0 lets the system choose, so the real ports are known only after start; pointAt reads
    // them from the peer.
    config.httpPort = 0;
    config.wsPort = 0;
    config.sshEnabled = false;
    config.accounts = {ServerAccount{QStringLiteral("demo"), QStringLiteral("demo-pass"), role,
                                     FolderShortcuts::userInPath(userId)}};
    config.stateDir = peerDir.path();
    config.rebootDelayMs = 300;
    config.statusIntervalMs = statusIntervalMs;
    config.seedDemoContent = false;
    // A second call destroys the earlier peer, and pointers to it become invalid.
    peerServer = std::make_unique<HomeServer>(config);
    if (!peerServer->start()) {
        ADD_FAILURE() << peerServer->errorString().toStdString();
        return nullptr;
    }
    return peerServer.get();
}

void DashboardTest::pointAt(HomeServer *peer, Server &server) const
{
    server.portalHttp = QStringLiteral("127.0.0.1:%1").arg(peer->httpPort());
    server.portalWs = QStringLiteral("127.0.0.1:%1").arg(peer->wsPort());
    server.portalHttpToken = peer->tokens().issue(QStringLiteral("demo"));
}

std::shared_ptr<Server> DashboardTest::showLiveServerOf(HomeServer *peer)
{
    showServers(storeUser({{QStringLiteral("0b6f-0011"), QStringLiteral("varnok-home")}}));
    auto server = dbServerManager->state().value(0);
    // Needs the session made by showServers. The address is set before the page opens, and publish
    // comes last, when there are cards to update.
    setLiveFigures(*server);
    pointAt(peer, *server);
    openDashboard();
    publish();
    return server;
}

int DashboardTest::peerRequests(HomeServer *peer, const QString &path) const
{
    int n = 0;
    for (const auto &entry : peer->requestLog().entries())
        n += entry.path == path;
    return n;
}
