// The peers inside a devstack: started with it, reached through its control
// API, logged and faulted by it, and named in the client settings it writes.

#include "demo_data.h"
#include "devstack.h"
#include "peers_component.h"
#include "server_fixture.h"

#include "fixtures/test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {
// 127.0.0.x → 127.0.88.x, clear of a running devstack.
QHostAddress moved(const QHostAddress &a)
{
    return QHostAddress((a.toIPv4Address() & 0xFFFF00FFu) | (88u << 8));
}

// Each test gets its own devstack with new state, since GoogleTest builds a fixture object per
// test. Requests go either to the devstack through control() or straight to a server through
// portal().
class Wired : public ::testing::Test {
protected:
    void SetUp() override
    {
        DevstackOptions options = DevstackOptions::defaults();
        options.stateDir = m_state.path();
        // Port 0 lets the system choose a free port; control() learns the address from baseUrl().
        options.port = 0;
        m_devstack = std::make_unique<Devstack>(options);
        DemoPeersOptions peers;
        peers.mapAddress = moved;
        peers.anyFreePorts = true;
        peers.demoVideo = false;
        peers.ssh = false;
        // The component has to be added before start(), which brings it up together with the
        // devstack.
        m_devstack->addComponent(std::make_unique<PeersComponent>(peers));
        QString error;
        ASSERT_TRUE(m_devstack->start(&error)) << error.toStdString();
        // Reached only after a successful start, because ASSERT leaves SetUp otherwise and m_peers
        // stays null.
        m_peers = m_devstack->component<PeersComponent>()->peers();
    }

    // An undefined value stands for "no body", so a JSON null could still be sent as a real one.
    HttpResponse control(const QByteArray &method, const QString &path, const QJsonValue &body = QJsonValue(QJsonValue::Undefined))
    {
        HttpRequest request;
        request.method = method;
        request.url = QUrl(m_devstack->baseUrl().toString() + path);
        if (!body.isUndefined()) {
            request.body = toJsonBytes(body);
            request.setHeader("Content-Type", "application/json");
        }
        return call(request);
    }

    // Address and port are read from the server at each call, as both differ from the demo data.
    // After a reset m_peers must be renewed before this is used.
    QUrl portal(int index, const QString &path) const
    {
        HomeServer *s = m_peers->servers()[index];
        return QUrl(QStringLiteral("http://%1:%2%3").arg(s->config().address.toString()).arg(s->httpPort()).arg(path));
    }

    // Signs in with the demo account of that server and returns the complete Authorization value.
    // A token belongs to the server at the same index.
    QByteArray bearer(int index)
    {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("username"), QLatin1String(demo::servers[index].username));
        form.addQueryItem(QStringLiteral("password"), QLatin1String(demo::servers[index].password));
        const HttpResponse r = call(HttpRequest::form(portal(index, QStringLiteral("/auth/token")), form));
        return "Bearer " + r.json().object().value(QStringLiteral("access_token")).toString().toUtf8();
    }

    QTemporaryDir m_state;
    std::unique_ptr<Devstack> m_devstack;
    // Borrowed from the component, which may replace its peers on a reset.
    DemoPeers *m_peers = nullptr;
};
} // namespace

TEST_F(Wired, ClientSettingsPointAtTheCoordinationServerAndTheAgent)
{
    // Read back from the file, so the test sees what a client would load.
    const Settings written = Settings::load(m_devstack->settingsPath());
    EXPECT_EQ(written.coordinationApiUrl, m_peers->coordinationApiUrl());
    EXPECT_EQ(written.coordinationControlUrl, m_peers->coordinationControlUrl());
    // A fixed address shows that the mapping was applied; the comparisons above would also hold
    // for unmapped URLs.
    EXPECT_EQ(written.coordinationApiUrl.host(), QStringLiteral("127.0.88.2"));
    EXPECT_EQ(written.assetBundleDir, PeersComponent::assetBundleDir());
    // The build put the agent where the client looks for it.
    EXPECT_TRUE(QFileInfo(buildDir() + QStringLiteral("/bin/data/") + written.assetBundleDir + QStringLiteral("/assets/exe/varnok-net")).isExecutable());
    const QJsonObject info = control("GET", QStringLiteral("/__control/info")).json().object();
    EXPECT_EQ(info.value(QStringLiteral("components")).toObject().value(QStringLiteral("peers")).toObject()
                  .value(QStringLiteral("servers")).toArray().size(), 3);
}

TEST_F(Wired, PortalRequestsShowInTheDevstacksLogAndObeyItsFaults)
{
    const QByteArray token = bearer(0);
    EXPECT_EQ(getUrl(portal(0, QStringLiteral("/host/")), {{"Authorization", token}}).status, 200);
    // The prefix filter leaves out the sign-in made by bearer(), so exactly one entry remains.
    const QJsonArray log = control("GET", QStringLiteral("/__control/requests?prefix=/host/")).json().array();
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].toObject().value(QStringLiteral("credentials")).toString(), QStringLiteral("portal"));
    EXPECT_EQ(log[0].toObject().value(QStringLiteral("userId")).toString(), QLatin1String(demo::servers[0].username));

    // A fault for one server leaves the others alone.
    const HttpResponse added = control("POST", QStringLiteral("/__control/servers/varnok-home/faults"),
                                       QJsonObject{{"prefix", "/host/"}, {"status", 503}, {"count", 2}});
    ASSERT_EQ(added.status, 201);
    const QByteArray other = bearer(1);
    EXPECT_EQ(getUrl(portal(1, QStringLiteral("/host/")), {{"Authorization", other}}).status, 200);
    EXPECT_EQ(getUrl(portal(0, QStringLiteral("/host/")), {{"Authorization", token}}).status, 503);
    // The fault was added for two requests and only one has met it, so it is still listed here.
    EXPECT_EQ(control("GET", QStringLiteral("/__control/servers/varnok-home/faults")).json().array().size(), 1);
    EXPECT_TRUE(control("GET", QStringLiteral("/__control/servers/varnok-studio/faults")).json().array().isEmpty());
    EXPECT_EQ(control("DELETE", QStringLiteral("/__control/servers/varnok-home/faults")).status, 204);
    // One use of the fault was left, so this 200 comes from the deletion and not from the count
    // running out.
    EXPECT_EQ(getUrl(portal(0, QStringLiteral("/host/")), {{"Authorization", token}}).status, 200);

    // Malformed JSON and delays, on the coordination server this time.
    ASSERT_EQ(control("POST", QStringLiteral("/__control/coordination/faults"), QJsonObject{{"prefix", "/hs/nsreport"}, {"malformedJson", true}}).status, 201);
    HttpRequest report = HttpRequest::json("POST", QUrl(m_peers->coordinationApiUrl().toString() + QStringLiteral("/hs/nsreport")),
                                           QJsonObject{{"u", demo::userId}, {"s", QJsonArray{}}});
    const HttpResponse cut = call(report);
    // The fault spoils only the body; the status stays 200, and the error appears when the JSON is
    // parsed.
    EXPECT_EQ(cut.status, 200);
    EXPECT_THROW(cut.json(), std::exception);
    ASSERT_EQ(control("POST", QStringLiteral("/__control/coordination/faults"), QJsonObject{{"prefix", "/as/pub"}, {"delayMs", 600}}).status, 201);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(getUrl(QUrl(m_peers->coordinationApiUrl().toString() + QStringLiteral("/as/pub"))).status, 200);
    // The bound lies 50 ms below the 600 ms delay to allow for timer inaccuracy.
    EXPECT_GE(clock.elapsed(), 550);
}

TEST_F(Wired, ResetBringsBackTheDemoState)
{
    HomeServer *home = m_peers->servers()[0];
    // The path is kept as a string, because the server it came from may be gone after the reset.
    const QString extra = home->treeRoot() + QStringLiteral("/home/public/made-in-test.txt");
    QFile file(extra);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Stopping one server as well makes the reset prove two things: files are restored and stopped
    // servers run again.
    EXPECT_EQ(control("POST", QStringLiteral("/__control/servers/varnok-home/stop")).status, 200);
    EXPECT_EQ(control("POST", QStringLiteral("/__control/reset")).status, 200);
    // The old pointer, and home with it, must not be used from here on.
    m_peers = m_devstack->component<PeersComponent>()->peers();
    ASSERT_EQ(m_peers->servers().size(), 3);
    EXPECT_FALSE(QFileInfo::exists(extra));
    // The demo files have to be back too; an emptied tree would pass the check above.
    EXPECT_TRUE(QFileInfo::exists(m_peers->servers()[0]->treeRoot() + QStringLiteral("/home/public/Readme.txt")));
    for (HomeServer *s : m_peers->servers())
        EXPECT_TRUE(s->isRunning()) << s->config().hostname.toStdString();
    // portal() goes through the renewed m_peers, so this asks the server that runs now, whatever
    // its port.
    EXPECT_EQ(getUrl(portal(0, QStringLiteral("/echo"))).status, 200);
}
