// A laptop that leaves home and comes back, sleeps and wakes: the servers run
// their start-up chain again and move between the LAN and the overlay, and
// whatever was mounted follows them.

#include "chain_fixture.h"

#include "globals.h"
#include "home_server.h"
#include "models/db_server_manager.h"
#include "services/portal/host_figures.h"
#include "services/portal/portal_session.h"
#include "platform/drive_mapper.h"
#include "platform/mounts_table.h"
#include "platform/platform.h"
#include "platform/sleep_watch.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/mount_follower.h"
#include "services/network_watch.h"
#include "models/roaming.h"
#include "services/ts_service.h"
#include "utilities/async.h"
#include "services/folder_opener.h"
#include "services/folder_shortcuts.h"

#include <QSet>
#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>
#include "fixtures/test_namespaces.h"

namespace {

const QString home = QStringLiteral("/__control/servers/varnok-home");

class RoamingTest : public ChainTest {
protected:
    void SetUp() override
    {
        ChainTest::SetUp();
        if (HasFatalFailure())
            return;
        // Three ticks must outlast the peers' one-second status messages on a busy machine.
        durations.serverRefresh = std::chrono::milliseconds(1000);
        durations.websocketSilence = std::chrono::milliseconds(3000);
        durations.silentTicksBeforeRecheck = 3;
        durations.lanRecheck = std::chrono::milliseconds(1500);
        durations.networkSettle = std::chrono::milliseconds(100);
        network = std::make_unique<NetworkWatch>(false);
        sleep = std::make_unique<SleepWatch>();
        roaming = std::make_unique<Roaming>(*eventBus, manager(), *network, *sleep);
    }
    void TearDown() override
    {
        roaming.reset();
        ChainTest::TearDown();
    }

    void setLan(bool answering)
    {
        ASSERT_EQ(control("POST", home + QStringLiteral("/lan"), QJsonObject{{"answering", answering}}).status, 200);
    }
    bool waitForState(const std::shared_ptr<Server> &s, ConnectionState state, std::chrono::seconds within = std::chrono::seconds(30))
    {
        return waitUntil([&] { return manager().connectionState(*s) == state; }, within);
    }

    std::unique_ptr<NetworkWatch> network;
    std::unique_ptr<SleepWatch> sleep;
    std::unique_ptr<Roaming> roaming;
};

// The overlay's picture of the cabin (remote from the start): ports, token, agent.
struct Untouched {
    QString portal;
    QString token;
    QStringList forwarded;
};

TEST_F(RoamingTest, ALanThatGoesAwaySwitchesToTheOverlayAndBackWithoutDisturbingOthers)
{
    runChain();
    const auto homeServer = server(0);
    const auto studio = server(1);
    const auto cabin = server(2);
    ASSERT_EQ(manager().connectionState(*homeServer), ConnectionState::lan);
    ASSERT_TRUE(waitForState(cabin, ConnectionState::overlay));
    const QString lanAddress = moved(demo::servers[0].portalHost);
    const Untouched cabinBefore{cabin->portalHttp.value_or(QString()), cabin->portalHttpToken.value_or(QString()), overlay().forwardedAddresses()};
    const QString studioToken = studio->portalHttpToken.value_or(QString());
    const int chainsBefore = m_startupDoneEvents;

    // Away from home: the portal's LAN address goes silent, its overlay path still works.
    setLan(false);
    ASSERT_TRUE(waitForState(homeServer, ConnectionState::overlay)) << connectionStateName(manager().connectionState(*homeServer)).toStdString();
    EXPECT_TRUE(homeServer->portalHttp->startsWith(QStringLiteral("127.0.0.1:")));
    EXPECT_TRUE(overlay().forwardedAddresses().contains(lanAddress));
    // Two agent starts, two keys: each taken once by the coordination server,
    // which refuses a key seen twice.
    const QJsonArray agents = control("GET", QStringLiteral("/__control/coordination/agents")).json().array();
    QSet<QString> keyIds;
    for (const QJsonValue &agent : agents) {
        EXPECT_TRUE(agent.toObject().value(QStringLiteral("valid")).toBool());
        keyIds.insert(agent.toObject().value(QStringLiteral("keyId")).toString());
    }
    EXPECT_GE(agents.size(), 2);
    EXPECT_EQ(keyIds.size(), agents.size());
    // Live again through the overlay: messages on a new websocket, a token from the overlay path.
    const Timestamp switched = Timestamp::now();
    EXPECT_TRUE(waitUntil([&] { return heard(homeServer).wsUpdatedAt && *heard(homeServer).wsUpdatedAt > switched; }, std::chrono::seconds(25)));
    EXPECT_GT(m_startupDoneEvents, chainsBefore) << "the chain's events fire again";

    // Home again: the LAN answers, the overlay is let go.
    setLan(true);
    ASSERT_TRUE(waitForState(homeServer, ConnectionState::lan)) << connectionStateName(manager().connectionState(*homeServer)).toStdString();
    EXPECT_EQ(homeServer->portalHttp, lanAddress + QStringLiteral(":8000"));
    EXPECT_FALSE(homeServer->states.contains(ServerState::vpn));
    EXPECT_TRUE(waitUntil([&] { return !overlay().forwardedAddresses().contains(lanAddress); }, std::chrono::seconds(5)))
        << "an agent is left for a server back on its LAN";

    // The others kept their paths, tokens and agent all along.
    EXPECT_EQ(cabin->portalHttp.value_or(QString()), cabinBefore.portal);
    EXPECT_EQ(cabin->portalHttpToken.value_or(QString()), cabinBefore.token);
    EXPECT_EQ(overlay().forwardedAddresses(), cabinBefore.forwarded);
    EXPECT_EQ(studio->portalHttpToken.value_or(QString()), studioToken);
    EXPECT_EQ(manager().connectionState(*studio), ConnectionState::lan);
    EXPECT_EQ(manager().connectionState(*cabin), ConnectionState::overlay);
    EXPECT_TRUE(m_uncaught.isEmpty()) << m_uncaught.join(QLatin1Char('\n')).toStdString();
}

TEST_F(RoamingTest, AWakeRenewsEveryTokenAndWebsocket)
{
    runChain();
    ASSERT_TRUE(waitForState(server(2), ConnectionState::overlay));
    struct Before {
        std::shared_ptr<Server> server;
        QString token;
        const QWebSocket *channel;
    };
    QList<Before> before;
    for (int i = 0; i < 3; ++i)
        before.append({server(i), server(i)->portalHttpToken.value_or(QString()), manager().sessionOf(*server(i))->channel()});

    sleep->reportSleep();
    sleep->reportResume();
    sleep->reportResume(); // said twice for one wake: one check
    for (const Before &b : std::as_const(before)) {
        EXPECT_TRUE(waitUntil([&] { return b.server->portalHttpToken && *b.server->portalHttpToken != b.token; }, std::chrono::seconds(30)))
            << b.server->name.value_or(QString()).toStdString();
        EXPECT_TRUE(waitUntil([&] {
            const QWebSocket *now = manager().sessionOf(*b.server)->channel();
            return now && now != b.channel;
        }, std::chrono::seconds(10)));
    }
    // Each back on its own path, none left reconnecting.
    EXPECT_TRUE(waitForState(server(0), ConnectionState::lan));
    EXPECT_TRUE(waitForState(server(2), ConnectionState::overlay));
    EXPECT_TRUE(m_uncaught.isEmpty()) << m_uncaught.join(QLatin1Char('\n')).toStdString();
}

TEST_F(RoamingTest, ANetworkChangeWhileAChainRunsChecksOnceMore)
{
    runChain();
    int started = 0;
    QObject::connect(roaming.get(), &Roaming::recheckStarted, roaming.get(), [&](auto, auto) { ++started; });
    // The home server answers slowly, so its check surely still runs at the second change.
    const QJsonObject slow{{"prefix", "/"}, {"delayMs", 1500}, {"count", -1}};
    ASSERT_EQ(control("POST", home + QStringLiteral("/faults"), slow).status, 201);
    network->reportChange(QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([&] { return started >= 3; }, std::chrono::seconds(5)));
    // A second change before the checks end: each server runs once more, not twice at a time.
    network->reportChange(QStringLiteral("test again"));
    EXPECT_FALSE(roaming->recheck(server(0), QStringLiteral("while running")));
    ASSERT_EQ(control("DELETE", home + QStringLiteral("/faults")).status, 204);
    ASSERT_TRUE(waitUntil([&] { return started >= 6; }, std::chrono::seconds(40)));
    ASSERT_TRUE(waitUntil([&] { return !manager().isReconnecting(*server(0)) && !manager().isReconnecting(*server(2)); },
                          std::chrono::seconds(40)));
    EXPECT_EQ(manager().connectionState(*server(0)), ConnectionState::lan);
}

TEST_F(RoamingTest, AnAgentTooSlowToStartIsUsedOnTheNextCheck)
{
    // The agent joins after the client stopped waiting for its ports.
    durations.agentReadyWait = std::chrono::milliseconds(300);
    const QJsonObject slowJoin{{"prefix", "/preauth/check"}, {"delayMs", 2500}, {"count", 1}};
    ASSERT_EQ(control("POST", QStringLiteral("/__control/faults"), slowJoin).status, 201);
    runChain();
    const auto cabin = server(2);
    ASSERT_TRUE(waitForLog(QStringLiteral("err on startTs")));
    EXPECT_EQ(cabin->online, false) << "a server the agent failed is not reached";
    // A later check reaches it (through that agent once up, or a new one), and one agent is left.
    EXPECT_TRUE(waitForState(cabin, ConnectionState::overlay, std::chrono::seconds(20)));
    EXPECT_TRUE(waitUntil([&] { return overlay().runningAgents().size() == 1; }, std::chrono::seconds(5)))
        << overlay().runningAgents().size() << " agents run";
}

TEST_F(RoamingTest, AServerFoundNowhereIsOfflineAndComesBackByItself)
{
    // A token asked through an agent whose server does not answer waits out its attempts.
    durations.portalTimeout = std::chrono::milliseconds(1000);
    runChain();
    const auto homeServer = server(0);
    // Nothing answers at all, on the LAN or through the overlay; its ports stay taken (a
    // stopped server's could go to another test's peer on this machine).
    const QJsonObject dropAll{{"prefix", "/"}, {"drop", true}, {"count", -1}};
    ASSERT_EQ(control("POST", home + QStringLiteral("/faults"), dropAll).status, 201);
    ASSERT_EQ(control("POST", home + QStringLiteral("/ws/faults"), QJsonObject{{"silent", true}}).status, 200);
    ASSERT_EQ(control("POST", home + QStringLiteral("/ws/close")).status, 200);
    ASSERT_TRUE(waitForState(homeServer, ConnectionState::offline, std::chrono::seconds(60)));

    ASSERT_EQ(control("DELETE", home + QStringLiteral("/faults")).status, 204);
    ASSERT_EQ(control("DELETE", home + QStringLiteral("/ws/faults")).status, 200);
    EXPECT_TRUE(waitUntil([&] { return isHeardFrom(manager().connectionState(*homeServer)); }, std::chrono::seconds(40)));
    EXPECT_EQ(manager().connectionState(*server(1)), ConnectionState::lan);
}

// The same move with a folder mounted over the LAN (real sshfs over the peers' SSH).
class RoamingMountTest : public RoamingTest {
protected:
    bool withSsh() const override { return true; }
    void SetUp() override
    {
        RoamingTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!peer(0)->sshPort())
            GTEST_SKIP() << "the simulated servers' SSH cannot listen on port 22 here";
        for (const char *program : {"sshfs", "fusermount3"})
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed";
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse")) || platform->name() != QLatin1String("linux"))
            GTEST_SKIP() << "no FUSE here";
    }
    void TearDown() override
    {
        if (platform.isSet())
            platform->drives().cleanEphemeralMountPoint();
        RoamingTest::TearDown();
    }
};

TEST_F(RoamingMountTest, AFolderMountedOverTheLanIsMountedAgainOverTheOverlay)
{
    runChain();
    const auto homeServer = server(0);
    ASSERT_EQ(manager().connectionState(*homeServer), ConnectionState::lan);
    const QString user = FolderShortcuts::userInPath(QString::fromLatin1(demo::userId));
    const auto account = [s = homeServer] { return localStore->load(s->localAcct); };
    ASSERT_TRUE(blockOn(FolderOpener::openShortcut(homeServer, user, 0, account)));
    ASSERT_EQ(platform->drives().mappings().size(), 1);
    const QString lanPoint = platform->drives().mappings().keys().first();
    EXPECT_EQ(MountFollower::hostOf(platform->drives().mappings().value(lanPoint).path), moved(demo::servers[0].portalHost) + QStringLiteral("!22"));

    setLan(false);
    ASSERT_TRUE(waitForState(homeServer, ConnectionState::overlay));
    const QString overlayHost = QStringLiteral("127.0.0.1!") + homeServer->tsLocalSshPort.value_or(QString());
    auto mountedOverOverlay = [&] {
        const auto mappings = platform->drives().mappings();
        return mappings.size() == 1 && MountFollower::hostOf(mappings.cbegin()->path) == overlayHost
            && MountsTable::read(QStringLiteral("/proc/self/mounts")).isMountPoint(mappings.cbegin().key());
    };
    ASSERT_TRUE(waitUntil(mountedOverOverlay, std::chrono::seconds(60)));
    // The same folder name: whoever had it open finds it where it was.
    EXPECT_EQ(platform->drives().mappings().keys().first(), lanPoint);
    EXPECT_TRUE(QFileInfo(lanPoint + QStringLiteral("/.backup")).isDir());
}

} // namespace
