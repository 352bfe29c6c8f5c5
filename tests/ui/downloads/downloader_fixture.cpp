/*
 * Sets up a simulated home server and an app state that points at it, for the download tests. The
 * order is startPeer, showServer, openTasksTab: showServer fills in the address and token only
 * when a peer exists, and the page needs a selected server. The helpers that add, query or delay
 * tasks use the peer without a check, so they too need startPeer first. The widget lookups search
 * anew at each call and give nullptr or -1 while the page is not there.
 */
#include "downloader_fixture.h"

#include "components/download_task_list.h"
#include "components/download_task_model.h"
#include "durations.h"
#include "globals.h"
#include "home_server.h"
#include "models/db_server_manager.h"
#include "models/downloader_state.h"
#include "pages/downloader_page.h"
#include "pages/home_page.h"
#include "services/events.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "app/ui_globals.h"
#include "fixtures/test_namespaces.h"

void DownloaderTest::SetUp()
{
    UiTest::SetUp();
    // Tests wait for several polls and measure silence in multiples of this period, so it is kept
    // short.
    durations.downloadList = std::chrono::milliseconds(200);
}

void DownloaderTest::TearDown()
{
    UiTest::TearDown();
    // Dropped only after the base teardown, so the server still stands while that runs.
    peer.reset();
}

// Port 0 lets the system choose free ports; the real one is read back through httpPort(). A failed
// start is recorded as a test failure and gives nullptr.
HomeServer *DownloaderTest::startPeer(bool demoTasks, qint64 bytesPerSecond)
{
    HomeServerConfig config;
    config.id = QStringLiteral("peer-1");
    config.hostname = QStringLiteral("varnok-home");
    config.httpPort = 0;
    config.wsPort = 0;
    config.sshEnabled = false;
    config.seedDemoContent = false;
    config.accounts = {ServerAccount{QStringLiteral("demo"), QStringLiteral("demo-pass"), QStringLiteral("admin"), QStringLiteral("0a1b2c3d")}};
    config.stateDir = peerDir.path();
    config.statusIntervalMs = 60'000;
    config.downloads.tickMs = 100;
    config.downloads.metadataMs = 300;
    config.downloads.bytesPerSecond = bytesPerSecond;
    peer = std::make_unique<HomeServer>(config);
    Devstack *d = devstack.get();
    // Passing the peer's handler through the devstack is what lets listRequests count its requests
    // and addPeerFault act on them.
    peer->setInstrument([d](MiniHttpServer::Handler handler) { return d->instrument(std::move(handler)); });
    if (!peer->start()) {
        ADD_FAILURE() << peer->errorString().toStdString();
        return nullptr;
    }
    if (demoTasks)
        peer->downloads().seedDemoTasks();
    return peer.get();
}

// The account's name and password repeat those in startPeer's configuration.
std::shared_ptr<Server> DownloaderTest::showServer()
{
    auto user = std::make_shared<User>(QStringLiteral("0a1b-2c3d"));
    user->displayName = QStringLiteral("demo");
    auto server = std::make_shared<Server>();
    server->supabaseId = QStringLiteral("0b6f-0011");
    server->name = QStringLiteral("varnok-home");
    auto acct = std::make_shared<LocalAcct>();
    acct->username = QStringLiteral("demo");
    acct->password = QStringLiteral("demo-pass");
    acct->role = LocalRole::admin;
    acct->server.set(server);
    user->localAccts.add(acct);
    localStore->writeTxn([&] { localStore->put(user); });
    // Touched before the event fires, so that the manager exists to hear it.
    dbServerManager.get();
    eventBus->fire(UserLocallyLoadedEvent{user});
    EXPECT_TRUE(waitUntil([] { return dbServerManager->serversLoaded(); }));
    std::shared_ptr<Server> shown = dbServerManager->selectedServer();
    if (shown && peer) {
        // SSH is off in the peer, so reachability, address and token are filled in by hand.
        shown->online = true;
        shown->portalHttp = QStringLiteral("127.0.0.1:%1").arg(peer->httpPort());
        shown->portalHttpToken = peer->tokens().issue(QStringLiteral("demo"));
    }
    return shown;
}

DownloaderPage *DownloaderTest::openTasksTab(QSize size, bool waitForList)
{
    openApp(QStringLiteral("/home"), size);
    tabIndexOnHomePage->setValue(1);
    DownloaderPage *shown = waitFor<DownloaderPage>(QStringLiteral("downloaderPage"));
    EXPECT_NE(shown, nullptr);
    if (shown && waitForList) {
        EXPECT_TRUE(waitUntil([&] { return shown->state().hasAnswer(); }));
    }
    return shown;
}

DownloaderPage *DownloaderTest::page() const
{
    auto *home = find<Home>(QStringLiteral("homePage"));
    return home ? qobject_cast<DownloaderPage *>(home->tabPage(1)) : nullptr;
}

DownloadTaskList *DownloaderTest::list() const
{
    return page() ? page()->taskList() : nullptr;
}

// Goes straight to the simulation, past the portal, so it adds nothing to the request log. A
// refused link fails the test and gives an empty gid.
QString DownloaderTest::addOnServer(const QString &link)
{
    QString error;
    const auto gid = peer->downloads().add(link, &error);
    EXPECT_TRUE(gid.has_value()) << error.toStdString();
    return gid.value_or(QString());
}

// An unknown gid gives an empty status, which onServer takes to mean that the task is gone.
QString DownloaderTest::statusOnServer(const QString &gid) const
{
    for (const DownloadTask &t : peer->downloads().tasks())
        if (t.gid == gid)
            return t.status;
    return {};
}

bool DownloaderTest::onServer(const QString &gid) const
{
    return !statusOnServer(gid).isEmpty();
}

void DownloaderTest::addPeerFault(const QString &path, int status, int lateAnswerMs, int count)
{
    Fault fault;
    fault.prefix = path;
    // The port ties the fault to this peer, so the same path on another host is left alone.
    fault.host = QStringLiteral("127.0.0.1:%1").arg(peer->httpPort());
    fault.status = status;
    fault.lateAnswerMs = lateAnswerMs;
    fault.remaining = count;
    devstack->faults().add(fault);
}

int DownloaderTest::rowOf(const QString &gid) const
{
    return list() ? list()->taskModel()->rowOf(gid) : -1;
}
