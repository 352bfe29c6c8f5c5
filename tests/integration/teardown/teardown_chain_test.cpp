// The account signs out while the start-up chain waits at one of its steps:
// nothing of the chain goes on afterwards (no token, websocket, agent or
// request of the account that left).

#include "chain_fixture.h"

#include "globals.h"
#include "models/credentials.h"
#include "demo_peers.h"
#include "home_server.h"
#include "models/db_server_manager.h"
#include "services/boxes/key_value_box.h"
#include "services/local_db/server.h"
#include "services/ts_service.h"
#include "session_lifecycle.h"
#include "utilities/http_in_flight.h"

#include <QTemporaryDir>

#include "fixtures/test_namespaces.h"

namespace {

// One request of the start-up chain at which the test makes a peer wait before it answers.
struct HeldStep {
    const char *name;
    const char *faultsRoute; // where the hold is set
    // The start of the request paths to hold, sent to the control route along with the delay.
    const char *prefix;
};

// GoogleTest finds this function by its argument type and shows the step's name in messages, where
// it would otherwise print the raw bytes of the struct.
void PrintTo(const HeldStep &step, std::ostream *os)
{
    *os << step.name;
}

class TeardownChainTest : public ChainTest, public testing::WithParamInterface<HeldStep> {
protected:
    // Long enough for the test to notice the open request, wait another 100 ms and sign out before
    // the answer comes.
    static constexpr int holdMs = 1500;

    // Every simulated server's portal, as the client reaches it.
    QStringList portals() const
    {
        QStringList all;
        for (HomeServer *s : peers()->servers())
            all << QStringLiteral("%1:%2").arg(s->config().address.toString()).arg(s->httpPort());
        return all;
    }
    // Adds up the open HTTP exchanges by "address:port", the form in which portals() names each
    // server.
    int underWayToPortals() const
    {
        int n = 0;
        for (const QString &p : portals())
            n += httpExchangesInFlight(p);
        return n;
    }
    // Counted on the servers' side, so a connection that the client has lost track of would still
    // show.
    int websockets() const
    {
        int n = 0;
        for (HomeServer *s : peers()->servers())
            n += s->events().clientCount();
        return n;
    }
};

TEST_P(TeardownChainTest, SignOutWhileTheChainWaitsEndsIt)
{
    const HeldStep step = GetParam();
    QTemporaryDir boxDir;
    auto safeBox = KeyValueBox::openPlain(boxDir.filePath(QStringLiteral("safe.box")));
    Credentials kept(*safeBox);
    // Works on credentials in a plain box of its own; the local safeBox hides the global one.
    SessionLifecycle session(*eventBus, *supabase, kept, manager(), overlay());

    const QJsonObject hold{{"prefix", step.prefix}, {"delayMs", holdMs}, {"count", -1}};
    ASSERT_EQ(control("POST", QString::fromLatin1(step.faultsRoute), hold).status, 201);
    manager();
    const auto user = signedInUser();
    eventBus->fire(UserLocallyLoadedEvent{user});
    eventBus->fire(UserLoadedFromSupabaseEvent{user});
    // Caught at the held step: the client waits for that peer.
    const QUrl coordination = peers()->coordinationApiUrl();
    // The name under which the held exchange is counted: "preauth" waits at the coordination
    // service, while "echo", "token" and "host" wait at the first server's portal.
    const QString heldPeer = QString::fromLatin1(step.faultsRoute).startsWith(QLatin1String("/__control/coordination"))
        ? QStringLiteral("%1:%2").arg(coordination.host()).arg(coordination.port())
        : portals().first();
    // Signing out before the chain has reached the held step would prove nothing, so an open
    // request to that peer is awaited first.
    ASSERT_TRUE(waitUntil([&] { return httpExchangesInFlight(heldPeer) > 0; }, std::chrono::seconds(20)));
    spinFor(std::chrono::milliseconds(100));

    session.signOut();
    // Start-ups that finished before the sign-out are allowed; the count must just not grow
    // afterwards.
    const int startupsAtSignOut = m_startupDoneEvents;
    // The held answers come and go; nothing of the chain follows them.
    spinFor(std::chrono::milliseconds(holdMs + 1500));
    EXPECT_EQ(underWayToPortals(), 0);
    EXPECT_EQ(websockets(), 0);
    // Agents may take a moment to stop, so this check waits up to five seconds where the others
    // look once.
    EXPECT_TRUE(waitUntil([&] { return overlay().runningAgents().isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(m_startupDoneEvents, startupsAtSignOut);
    for (const auto &s : manager().state())
        EXPECT_FALSE(s->portalHttpToken.has_value()) << s->name.value_or(QString()).toStdString();
    EXPECT_TRUE(m_uncaught.isEmpty()) << m_uncaught.join('\n').toStdString();
    control("DELETE", QString::fromLatin1(step.faultsRoute));
}

// The step's name becomes the end of the test's name, so each must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(EveryStep, TeardownChainTest,
                         testing::Values(HeldStep{"echo", "/__control/servers/varnok-home/faults", "/echo"},
                                         HeldStep{"token", "/__control/servers/varnok-home/faults", "/auth/token"},
                                         HeldStep{"host", "/__control/servers/varnok-home/faults", "/host/"},
                                         HeldStep{"preauth", "/__control/coordination/faults", "/hs/preauth"}),
                         [](const testing::TestParamInfo<HeldStep> &info) { return std::string(info.param.name); });

} // namespace
