// The demo world's peers together, moved to other loopback addresses and free
// ports, steered through the devstack's control routes.

#include "demo_data.h"
#include "demo_peers.h"
#include "demo_video.h"
#include "server_fixture.h"

#include "fixtures/test_support.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {
// 127.0.0.x → 127.0.77.x, clear of a running devstack.
QHostAddress moved(const QHostAddress &a)
{
    return QHostAddress((a.toIPv4Address() & 0xFFFF00FFu) | (77u << 8));
}

// Members are destroyed in reverse order: control goes first, so no request can reach peers that
// are gone, and dir goes last, after the servers that use it.
struct World {
    QTemporaryDir dir;
    std::unique_ptr<DemoPeers> peers;
    MiniHttpServer control;

    World()
    {
        DemoPeersOptions options;
        options.stateDir = dir.path();
        options.mapAddress = moved;
        // Ports differ from run to run, so the tests ask each server for its port.
        options.anyFreePorts = true;
        options.demoVideo = false;
        // Short enough to wait for, long enough for a test to see the server down in between.
        options.rebootDelayMs = 500;
        QString error;
        peers = startDemoPeers(options, &error);
        // A constructor can't use ASSERT, so a failed start is only recorded here. Each test must
        // check peers itself before using it, as the control handler does not.
        EXPECT_TRUE(peers) << error.toStdString();
        control.setHandler([this](const HttpServerRequest &request, HttpResponder responder) {
            // A false return means the route belongs to no peer and nothing has been answered, so
            // the reply has to come from here.
            if (!peers->handleControl(request, responder))
                responder.respond(404, "not a peer route");
        });
        control.listen(QHostAddress::LocalHost);
    }
    HttpResponse ask(const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        HttpRequest request;
        request.method = method;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(control.port()).arg(path));
        if (method == "POST")
            request.body = toJsonBytes(body);
        return call(request);
    }
};

// Tests only that a TCP connection opens, without sending a request. The 300 ms limit keeps the
// check short where nobody listens.
bool answers(const QHostAddress &address, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    return socket.waitForConnected(300);
}
} // namespace

TEST(DemoPeers, ServersOfTheDemoWorldWhereTheyShouldBe)
{
    World w;
    ASSERT_TRUE(w.peers);
    const QList<HomeServer *> &servers = w.peers->servers();
    ASSERT_EQ(servers.size(), 3); // the fourth has nothing listening
    // Running servers and demo entries are compared by index, so both lists must keep the same
    // order.
    for (int i = 0; i < 3; ++i) {
        const demo::DemoServer &d = demo::servers[i];
        HomeServer *s = servers[i];
        EXPECT_EQ(s->config().hostname, QLatin1String(d.hostname));
        EXPECT_EQ(s->config().address, moved(QHostAddress(QLatin1String(d.portalHost))));
        EXPECT_TRUE(answers(s->config().address, s->httpPort()));
        // The account of the demo user signs in with its password, the home is named after the user id.
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("username"), QLatin1String(d.username));
        form.addQueryItem(QStringLiteral("password"), QLatin1String(d.password));
        const QUrl url(QStringLiteral("http://%1:%2/auth/token").arg(s->config().address.toString()).arg(s->httpPort()));
        EXPECT_EQ(call(HttpRequest::form(url, form)).status, 200) << d.hostname;
        // The home directory is the user id without its dashes: "ab-cd" would give /home/abcd.
        // value(0) yields an empty account if there are none, so the check fails instead of
        // crashing.
        EXPECT_EQ(s->config().accounts.value(0).homePath(),
                  QStringLiteral("/home/") + QString::fromLatin1(demo::userId).remove(QLatin1Char('-')));
        EXPECT_TRUE(QFileInfo(s->treeRoot() + s->config().accounts.value(0).homePath() + QStringLiteral("/Pictures")).isDir());
    }
    // Server 3's profile names a LAN address where nothing answers.
    EXPECT_FALSE(answers(moved(QHostAddress(QStringLiteral("127.0.0.31"))), servers[2]->httpPort()));
    EXPECT_EQ(servers[1]->config().accounts.value(0).role, QStringLiteral("user"));
    EXPECT_EQ(w.peers->coordination()->config().address, moved(QHostAddress(QLatin1String(demo::coordinationHost))));
}

TEST(DemoPeers, ControlRoutesReachEachPeer)
{
    World w;
    ASSERT_TRUE(w.peers);
    const QJsonArray list = w.ask("GET", QStringLiteral("/__control/servers")).json().array();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toObject().value(QStringLiteral("hostname")).toString(), QStringLiteral("varnok-home"));

    // By name, by backend id, by position.
    const QString second = QString::fromLatin1(demo::servers[1].id);
    EXPECT_EQ(w.ask("POST", QStringLiteral("/__control/servers/%1/stop").arg(second)).status, 200);
    EXPECT_FALSE(w.peers->servers()[1]->isRunning());
    // Positions count from one, so "2" is servers()[1], the server just stopped by its id.
    EXPECT_EQ(w.ask("POST", QStringLiteral("/__control/servers/2/start")).status, 200);
    EXPECT_TRUE(w.peers->servers()[1]->isRunning());
    EXPECT_EQ(w.ask("POST", QStringLiteral("/__control/servers/varnok-cabin/reboot")).status, 200);
    // The reboot is answered while the server is still down. This check has to run within the 500
    // ms delay set in World.
    EXPECT_FALSE(w.peers->servers()[2]->isRunning());
    EXPECT_TRUE(waitUntil([&] { return w.peers->servers()[2]->isRunning(); }));
    EXPECT_EQ(w.ask("GET", QStringLiteral("/__control/servers/varnok-old")).status, 404);
    // A known server with an unknown route is refused just like an unknown server.
    EXPECT_EQ(w.ask("GET", QStringLiteral("/__control/servers/varnok-home/nothing")).status, 404);

    EXPECT_EQ(w.ask("POST", QStringLiteral("/__control/coordination/keys"), QJsonObject{{"namespace", demo::overlayNamespace}}).status, 200);
    // The list starts empty in a new state directory, so the single entry is the key issued one
    // line above.
    EXPECT_EQ(w.ask("GET", QStringLiteral("/__control/coordination/keys")).json().array().size(), 1);
    EXPECT_EQ(w.ask("GET", QStringLiteral("/__control/coordination/reports")).status, 200);
    EXPECT_EQ(w.ask("GET", QStringLiteral("/__control/elsewhere")).status, 404);
}

TEST(DemoPeers, DemoVideoHasTwoAudioTracksAndASubtitle)
{
    // Without ffprobe the result can't be inspected, so the test is skipped, not failed.
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    DemoVideo video(dir.filePath(QStringLiteral("demo.mkv")));
    QString made;
    QString failed;
    // Both signals are connected before ensure(), so a result reported at once is not missed.
    QObject::connect(&video, &DemoVideo::ready, [&](const QString &path) { made = path; });
    QObject::connect(&video, &DemoVideo::unavailable, [&](const QString &reason) { failed = reason; });
    video.ensure();
    // Either signal ends the wait, so a failure shows its reason at once and doesn't use up the
    // two minutes.
    ASSERT_TRUE(waitUntil([&] { return !made.isEmpty() || !failed.isEmpty(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    QProcess probe;
    // Prints one codec type per line in stream order. "csv=p=0" leaves out the section name, and
    // "-v error" keeps the banner away.
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                           QStringLiteral("stream=codec_type"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), made});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QStringList types = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The order counts as well as the number of tracks. The extra parentheses keep the macro from
    // splitting the list at its commas.
    EXPECT_EQ(types, (QStringList{QStringLiteral("video"), QStringLiteral("audio"), QStringLiteral("audio"), QStringLiteral("subtitle")}));
    EXPECT_EQ(FileTree::mimeTypeOf(made), QStringLiteral("video/x-matroska"));
}
