// Faults of the peers after the chain has run: the records keep their last
// good values, the failures are logged, and what can recover does.

#include "chain_fixture.h"

#include "globals.h"
#include "home_server.h"
#include "models/db_server_manager.h"
#include "services/portal/host_figures.h"
#include "services/portal/portal_session.h"
#include "services/local_db/server.h"
#include "services/ts_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QWebSocket>
#include "fixtures/test_namespaces.h"

namespace {

// Puts the running server chain through faults that are switched on by HTTP control requests, then
// checks what the server records and the log show. A fault that must hit the first contact is set
// before runChain(), and one that must hit a live session is set after it. Tests of live sessions
// first wait for the timestamps of the last good message or host read, since those prove there are
// figures to lose. They then take a snapshot, let the fault work, and compare. Recovery is proved
// by a timestamp that moves past the one noted once the fault was lifted.
const QString home = QStringLiteral("/__control/servers/varnok-home");

// The figures a dashboard shows, to compare before and after a fault.
struct Figures {
    double cpuLoad, cpuTemp, memLoad;
    QString trafficDown, trafficUp;
    std::optional<qint64> storageCapacity;
    std::optional<double> upTime;
    std::optional<QString> token;
    // Compares the doubles exactly, with no tolerance. That suits these tests, because a figure
    // that nobody touched must still hold the identical value.
    bool operator==(const Figures &) const = default;
};

Figures figures(const Server &s)
{
    // The figures live in two places: the manager keeps load, temperature and traffic, while
    // storage, uptime and token sit on the server record. Everything is copied into the result, so
    // later updates do not change a snapshot already taken.
    const HostFigures &f = dbServerManager->figuresOf(s);
    return {f.cpuLoad, f.cpuTemp, f.memLoad, f.trafficDown, f.trafficUp, s.storageCapacity, s.upTime, s.portalHttpToken};
}

int requestsTo(const QJsonArray &log, const QString &host)
{
    // A comparison adds 1 or 0, so a log with hosts A, B, A gives 2 for A. The host must match in
    // full, port included.
    int n = 0;
    for (const QJsonValue &r : log)
        n += r.toObject().value(QStringLiteral("host")).toString() == host;
    return n;
}

} // namespace

TEST_F(ChainTest, AnIntegerWhereARealIsRequiredClosesTheChannelUntilTheTimerRenewsIt)
{
    runChain();
    const auto s = server(0);
    // Both timestamps are optionals that stay empty until the first message or read. Waiting here
    // also makes the later dereference of wsUpdatedAt valid.
    ASSERT_TRUE(waitUntil([&] { return heard(s).wsUpdatedAt && heard(s).hostUpdatedAt; }, std::chrono::seconds(10)));
    ASSERT_EQ(control("POST", home + QStringLiteral("/ws/faults"), QJsonObject{{"integerNumbers", true}}).status, 200);
    const auto channelOf = [&] { return manager().sessionOf(*s)->channel(); };
    // Remembered by address so that a later channel can be told apart from this one.
    QWebSocket *first = channelOf();
    ASSERT_TRUE(waitForLog(QStringLiteral("err on websocket")));
    // Taken after the failure is logged, so the snapshot holds what the rejected message left
    // behind.
    const Figures kept = figures(*s);
    // The order of the two tests matters: the state of the first channel is read only while it is
    // still the session's current one. Once it has been replaced, its pointer is compared but not
    // followed.
    EXPECT_TRUE(waitUntil([&] { return channelOf() != first || first->state() == QAbstractSocket::UnconnectedState; }));

    // After the silence the timer opens a new channel; it fails the same way until the fault goes.
    ASSERT_TRUE(waitUntil([&] { return channelOf() != first; }, std::chrono::seconds(10)));
    // Two figures are compared instead of the whole struct, because the fault is set on the
    // websocket alone and host reads may still change other fields.
    EXPECT_EQ(heard(s).cpuLoad, kept.cpuLoad);
    EXPECT_EQ(heard(s).trafficDown, kept.trafficDown);
    ASSERT_EQ(control("DELETE", home + QStringLiteral("/ws/faults")).status, 200);
    // Read after the fault is lifted, so a later timestamp means a message was accepted since
    // then.
    const auto before = *heard(s).wsUpdatedAt;
    ASSERT_TRUE(waitUntil([&] { return heard(s).wsUpdatedAt && *heard(s).wsUpdatedAt > before; }, std::chrono::seconds(10)));
    EXPECT_EQ(s->online, true);
}

TEST_F(ChainTest, TextThatIsNotJsonGoesToTheGuardAndTheChannelIsReplaced)
{
    runChain();
    const auto s = server(0);
    ASSERT_TRUE(waitUntil([&] { return bool(heard(s).wsUpdatedAt); }, std::chrono::seconds(10)));
    ASSERT_EQ(control("POST", home + QStringLiteral("/ws/faults"), QJsonObject{{"malformed", true}}).status, 200);
    // Must be an ASSERT: first() on the next line needs a non-empty list.
    ASSERT_TRUE(waitUntil([&] { return !m_uncaught.isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(m_uncaught.first().contains(QStringLiteral("not JSON"))) << m_uncaught.first().toStdString();
    const Figures kept = figures(*s);
    const auto channelOf = [&] { return manager().sessionOf(*s)->channel(); };
    QWebSocket *garbled = channelOf();

    // Nothing usable for the silence period: a new channel, and the old one is closed.
    ASSERT_TRUE(waitUntil([&] { return channelOf() != garbled; }, std::chrono::seconds(10)));
    // At most one, not exactly one: the old connection may be gone before the new one is counted,
    // and for a moment both may be connected.
    ASSERT_TRUE(waitUntil([&] { return peer(0)->events().clientCount() <= 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(figures(*s).cpuLoad, kept.cpuLoad);
    ASSERT_EQ(control("DELETE", home + QStringLiteral("/ws/faults")).status, 200);
    const auto before = *heard(s).wsUpdatedAt;
    ASSERT_TRUE(waitUntil([&] { return *heard(s).wsUpdatedAt > before; }, std::chrono::seconds(10)));
}

TEST_F(ChainTest, AHostAnswerWithANonNumberDiskTotalSetsNoneAndTheRest)
{
    runChain();
    const auto s = server(0);
    ASSERT_TRUE(waitUntil([&] { return bool(heard(s).hostUpdatedAt); }, std::chrono::seconds(10)));
    // The capacity must be present first, or finding it empty further down would not show that the
    // bad answer cleared it.
    EXPECT_TRUE(s->storageCapacity);
    ASSERT_EQ(control("POST", home + QStringLiteral("/host"),
                      QJsonObject{{"disk_total", "n/a"}, {"hostname", "renamed-home"}, {"auto_boot", QJsonValue::Null}}).status, 200);
    // The new name marks the moment this answer was applied. Checking the other fields earlier
    // could still see the previous answer.
    ASSERT_TRUE(waitUntil([&] { return s->name == QStringLiteral("renamed-home"); }, std::chrono::seconds(10)));
    EXPECT_FALSE(s->storageCapacity);
    EXPECT_TRUE(s->storageUsed);
    EXPECT_FALSE(s->autoBoot);

    // A required field that cannot be read: the whole answer is refused.
    const auto good = *heard(s).hostUpdatedAt;
    // The readable hostname travels with the unreadable uptime as a probe: if fields were applied
    // one by one, the name would become "half-applied".
    ASSERT_EQ(control("POST", home + QStringLiteral("/host"), QJsonObject{{"uptime", "soon"}, {"hostname", "half-applied"}}).status, 200);
    ASSERT_TRUE(waitForLog(QStringLiteral("err on inteliUpdate")));
    // Leaves time for a late or repeated answer to be applied before the checks that nothing
    // changed.
    spinFor(std::chrono::milliseconds(800));
    EXPECT_EQ(s->name, QStringLiteral("renamed-home"));
    // The timestamp belongs to accepted answers, so a refused one must not move it.
    EXPECT_EQ(*heard(s).hostUpdatedAt, good);
}

TEST_F(ChainTest, APortalThatRefusesTheTokenIsAskedAgainOnEveryTick)
{
    const QJsonObject refuse{{"prefix", "/auth/token"}, {"status", 401}, {"count", -1}};
    // Set before the chain runs, so that even the first token request is refused.
    ASSERT_EQ(control("POST", home + QStringLiteral("/faults"), refuse).status, 201);
    runChain();
    const auto s = server(0);
    EXPECT_FALSE(s->portalHttpToken);
    EXPECT_TRUE(waitForLog(QStringLiteral("status 401")));
    // No token: every tick asks again instead of reading the host status.
    const QString portal = moved(demo::servers[0].portalHost) + QStringLiteral(":8000");
    ASSERT_TRUE(waitUntil([&] {
        // Requests are filtered by address and port because other servers ask for tokens too.
        // Three are required because one could be just the chain's own first attempt; the others
        // have to come from the timer.
        return requestsTo(control("GET", QStringLiteral("/__control/requests?prefix=/auth/token")).json().array(), portal) >= 3;
    }, std::chrono::seconds(10)));
    EXPECT_EQ(requestsTo(control("GET", QStringLiteral("/__control/requests?prefix=/host/")).json().array(), portal), 0);
    EXPECT_FALSE(heard(s).hostUpdatedAt);

    ASSERT_EQ(control("DELETE", home + QStringLiteral("/faults")).status, 204);
    ASSERT_TRUE(waitUntil([&] { return s->portalHttpToken && heard(s).hostUpdatedAt; }, std::chrono::seconds(10)));
    EXPECT_EQ(s->online, true);

    // A token the portal stops accepting: the next read is refused, a new token
    // is asked for, and the host reads go on with it.
    ASSERT_EQ(control("POST", home + QStringLiteral("/tokens/revoke")).status, 200);
    const Figures kept = figures(*s);
    // Noted so that the last check needs a host read newer than this one, made with the
    // replacement token.
    const auto lastRead = *heard(s).hostUpdatedAt;
    ASSERT_TRUE(waitForLog(QStringLiteral("asking for a new one")));
    EXPECT_EQ(s->storageCapacity, kept.storageCapacity);
    // Both conditions are needed. While the old token is dropped and no new one has arrived, the
    // empty optional already differs from the kept token.
    ASSERT_TRUE(waitUntil([&] { return s->portalHttpToken && s->portalHttpToken != kept.token; }, std::chrono::seconds(10)));
    EXPECT_TRUE(waitUntil([&] { return *heard(s).hostUpdatedAt > lastRead; }, std::chrono::seconds(10)));
}

TEST_F(ChainTest, AServerThatStopsAnsweringKeepsItsFiguresAndComesBack)
{
    runChain();
    const auto s = server(0);
    ASSERT_TRUE(waitUntil([&] { return heard(s).wsUpdatedAt && heard(s).hostUpdatedAt; }, std::chrono::seconds(10)));
    ASSERT_EQ(control("POST", home + QStringLiteral("/stop")).status, 200);
    // Lets messages already on their way arrive before the snapshot, which is later compared for
    // full equality.
    spinFor(std::chrono::milliseconds(100));
    const Figures kept = figures(*s);
    ASSERT_TRUE(waitForLog(QStringLiteral("err on inteliUpdate")));
    // Long enough for the websocket silence to run out and a refresh to follow, so both ways of
    // updating the record have had the chance to damage it.
    spinFor(durations.websocketSilence + durations.serverRefresh);
    EXPECT_EQ(figures(*s), kept);
    EXPECT_EQ(s->online, true);

    ASSERT_EQ(control("POST", home + QStringLiteral("/start")).status, 200);
    const auto lastMessage = *heard(s).wsUpdatedAt;
    const auto lastRead = *heard(s).hostUpdatedAt;
    ASSERT_TRUE(waitUntil([&] { return *heard(s).wsUpdatedAt > lastMessage && *heard(s).hostUpdatedAt > lastRead; }, std::chrono::seconds(15)));
    // Exactly one client: attempts made while the server was down must not leave extra connections
    // behind.
    EXPECT_EQ(peer(0)->events().clientCount(), 1);
    // The same token still works after the restart, so coming back must not cost a new one.
    EXPECT_EQ(s->portalHttpToken, kept.token);
}

TEST_F(ChainTest, WithoutInternetTheRemoteServerGetsNoOverlay)
{
    // The answer to this path decides whether the chain counts the internet as reachable, so it
    // has to fail before the run starts.
    ASSERT_EQ(control("POST", QStringLiteral("/__control/faults"), QJsonObject{{"prefix", "/favicon.ico"}, {"status", 503}, {"count", -1}}).status, 201);
    runChain();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(server(i)->states.contains(ServerState::wan)) << i;
    const auto cabin = server(2);
    EXPECT_TRUE(cabin->states.empty());
    EXPECT_FALSE(cabin->tsRunning);
    EXPECT_FALSE(cabin->portalHttp);
    EXPECT_FALSE(cabin->portalHttpToken);
    // The overlay is checked from three sides: no start was counted, no agent process runs, and
    // the coordination service has handed out no key.
    EXPECT_EQ(m_tsnetStarts, 0);
    EXPECT_TRUE(overlay().runningAgents().isEmpty());
    EXPECT_TRUE(control("GET", QStringLiteral("/__control/coordination/keys")).json().array().isEmpty());
    // The LAN servers do not need the internet.
    EXPECT_TRUE(server(0)->portalHttpToken);
    EXPECT_TRUE(server(1)->portalHttpToken);
}

TEST_F(ChainTest, ARemoteServerWithoutAnOverlayAddressStopsTheOverlay)
{
    // Edits the stored JSON as text: the ts_ip4 entry with the server's address becomes
    // "ts_ip4":"". The pattern has to match the stored spelling exactly, without spaces, or the
    // row stays as it was.
    backendSql(QStringLiteral("UPDATE server_profile SET details = replace(details, '\"ts_ip4\":\"%1\"', '\"ts_ip4\":\"\"') WHERE id = ?")
                   .arg(moved(demo::servers[2].overlayIp)),
               {QString::fromLatin1(demo::servers[2].id)});
    runChain();
    EXPECT_TRUE(waitForLog(QStringLiteral("Tailscale all remote host ip and [shared]namespace should be specified.")));
    const auto cabin = server(2);
    // The internet check passed and the server counts as remote, so the missing vpn state comes
    // from the overlay step and not from an earlier one.
    EXPECT_TRUE(cabin->states.contains(ServerState::wan));
    EXPECT_FALSE(cabin->states.contains(ServerState::vpn));
    EXPECT_FALSE(cabin->tsLocalHttpPort);
    EXPECT_FALSE(overlay().tsStarted());
    EXPECT_TRUE(overlay().runningAgents().isEmpty());
}
