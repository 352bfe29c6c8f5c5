// A server's SSH host key is its identity: whatever answers at one of its
// local-network addresses gets nothing secret unless it presents that key.

#include "chain_fixture.h"

#include "globals.h"
#include "backend/backend.h"
#include "backend/backend_store.h"
#include "home_server.h"
#include "models/db_server_manager.h"
#include "services/local_db/server.h"
#include "services/reachability.h"
#include "services/ssh/host_keys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include "fixtures/test_namespaces.h"

namespace {

// Checks that a server is recognised by its SSH host key and not by its address. The fixture turns
// on SSH for the simulated servers and can start a second server with the same account but another
// key, then put that server's address into the home server's profile. The order matters: a first
// chain run learns the real key, then the impostor starts and is listed, and a second run has to
// pass it over. The impostor's own request log shows how far it got. A separate table test covers
// which texts count as local addresses at all.
class IdentityTest : public ChainTest {
protected:
    bool withSsh() const override { return true; }
    void SetUp() override
    {
        ChainTest::SetUp();
        // After a fatal failure in the base setup, peer(0) may not be usable, so that is tested
        // first. A skip raised in SetUp also keeps the test body from running.
        if (!HasFatalFailure() && !peer(0)->sshPort())
            GTEST_SKIP() << "the simulated servers' SSH cannot listen on port 22 here";
    }

    // A stand-in on another local address with the portal, the websocket and
    // SSH, and its own host key; it takes the home server's account.
    std::unique_ptr<HomeServer> impostorAt(const QString &address)
    {
        HomeServerConfig config;
        config.id = QStringLiteral("impostor");
        config.hostname = QStringLiteral("varnok-home");
        config.address = QHostAddress(address);
        // The impostor can use the fixed portal, websocket and SSH ports because it listens on an
        // address of its own.
        config.httpPort = 8000;
        config.wsPort = 8001;
        config.sshPort = 22;
        config.sshEnabled = true;
        config.accounts = {ServerAccount{QString::fromLatin1(demo::servers[0].username),
                                         QString::fromLatin1(demo::servers[0].password), QStringLiteral("admin"),
                                         QStringLiteral("impostor")}};
        config.stateDir = impostorDir.path();
        config.seedDemoContent = false;
        auto impostor = std::make_unique<HomeServer>(config);
        // An EXPECT, because the fatal assertions of GoogleTest cannot be used in a function that
        // returns a value. The caller owns the result and must keep it alive while the chain runs.
        EXPECT_TRUE(impostor->start()) << impostor->errorString().toStdString();
        return impostor;
    }

    // The home server's profile with the impostor's address first.
    void listFirst(const QString &address)
    {
        const QString id = QString::fromLatin1(demo::servers[0].id);
        const QVariantMap row = m_devstack->backend().store().query(QStringLiteral("SELECT details FROM server_profile WHERE id = ?"), {id}).first();
        // lan_info is JSON stored as a string inside the details JSON, so it is parsed in two
        // steps here and serialised in two steps below.
        QJsonObject details = QJsonDocument::fromJson(row.value(QStringLiteral("details")).toString().toUtf8()).object();
        QJsonObject lan = QJsonDocument::fromJson(details.value(QStringLiteral("lan_info")).toString().toUtf8()).object();
        // The real address has to be copied to wlan0_v4 before eth0_v4 is overwritten, or it would
        // be lost. QJsonObject keeps its keys sorted, so eth0_v4 with the new address comes ahead
        // of wlan0_v4.
        lan.insert(QStringLiteral("wlan0_v4"), lan.value(QStringLiteral("eth0_v4")));
        lan.insert(QStringLiteral("eth0_v4"), address + QStringLiteral("/24"));
        details.insert(QStringLiteral("lan_info"), QString::fromUtf8(QJsonDocument(lan).toJson(QJsonDocument::Compact)));
        backendSql(QStringLiteral("UPDATE server_profile SET details = ? WHERE id = ?"),
                   {QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact)), id});
    }

    // A fixture member, so the directory outlives the impostor, which is a local of the test body.
    QTemporaryDir impostorDir;
};

TEST_F(IdentityTest, AnImpostorOnALocalAddressGetsNoSecret)
{
    // The first contact learns the home server's key.
    runChain();
    const QString id = QString::fromLatin1(demo::servers[0].id);
    // Without a learned key there would be nothing to hold the impostor's key against in the
    // second run.
    ASSERT_TRUE(m_globals->hostKeys().keyOf(id).has_value());
    const QString real = moved(demo::servers[0].portalHost);
    EXPECT_EQ(server(0)->lanAddress, real);

    // Something else answers at an address listed before the real one.
    const QString fake = QStringLiteral("127.0.%1.50").arg(m_octet);
    const auto impostor = impostorAt(fake);
    listFirst(fake);
    m_startupDone.clear();
    runChain();

    EXPECT_EQ(server(0)->lanAddress, real);
    EXPECT_TRUE(waitForLog(QStringLiteral("does not present the host key")));
    EXPECT_TRUE(server(0)->portalHttpToken.has_value());
    // Gives a late request time to reach the log before the checks that none was made.
    spinFor(std::chrono::milliseconds(300));
    // It was asked for its echo, and for nothing that carries a secret.
    QStringList asked;
    for (const auto &entry : impostor->requestLog().entries())
        asked << entry.path;
    // Proves the impostor was really contacted. Without it, the missing token request could just
    // mean that nobody tried the address.
    EXPECT_TRUE(asked.contains(QStringLiteral("/echo"))) << asked.join(',').toStdString();
    EXPECT_FALSE(asked.contains(QStringLiteral("/auth/token"))) << asked.join(',').toStdString();
    EXPECT_EQ(impostor->events().clientCount(), 0);
}

TEST(LanCandidates, OnlyLocalAddressesParsedAsAddresses)
{
    struct Case {
        const char *text;
        const char *address; // "" when refused
    } cases[] = {
        {"192.168.1.5/24", "192.168.1.5"}, {"10.2.3.4", "10.2.3.4"}, {"172.16.0.9/12", "172.16.0.9"},
        {"172.32.0.1/16", ""}, {"169.254.7.7/16", "169.254.7.7"}, {"127.0.0.11/8", "127.0.0.11"},
        {"8.8.8.8/24", ""}, {"fe80::1/64", "fe80::1"}, {"fd12:3456::7/64", "fd12:3456::7"}, {"::1/128", "::1"},
        {"2001:db8::1/64", ""}, {"192.168.1.5#@evil.example/24", ""}, {"192.168.1.5?x=1", ""}, {"evil.example", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = Reachability::lanCandidate(QString::fromLatin1(c.text));
        // A refused text gives a null QString, which Qt compares as equal to the empty one from
        // the table.
        EXPECT_EQ(parsed ? parsed->toString() : QString(), QString::fromLatin1(c.address));
    }
    // An IPv6 address needs the brackets, since its own colons would run into the one before the
    // port.
    EXPECT_EQ(Reachability::hostPort(QStringLiteral("fe80::1"), 8000), QStringLiteral("[fe80::1]:8000"));
    EXPECT_EQ(Reachability::hostPort(QStringLiteral("192.168.1.5"), 22), QStringLiteral("192.168.1.5:22"));
}

} // namespace
