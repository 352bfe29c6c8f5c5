// The overlay agent stand-in: key check at the control address, then plain
// TCP forwards from local ports to the peers.

#include "coordination_server.h"
#include "server_fixture.h"

#include "fixtures/test_support.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {
// The path is fixed at compile time by the build's VARNOK_AGENT_PATH definition.
QString agentPath()
{
    return QStringLiteral(VARNOK_AGENT_PATH);
}

// Port 0 makes the system choose. The probe closes on return, which lets an agent bind the number
// next; the tests also use such a port as an address where nobody listens.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A coordination server with its own directory. The directory is declared first, so it is removed
// only after the server using it is gone.
struct Overlay {
    QTemporaryDir dir;
    std::unique_ptr<CoordinationServer> coordination;
    Overlay()
    {
        coordination = std::make_unique<CoordinationServer>(testCoordinationConfig(dir.path()));
        EXPECT_TRUE(coordination->start());
    }
    QString controlUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(coordination->controlPort()); }
};

// Builds the agent's command line. The three lists are joined with ":" and belong together by
// position: local {5001, 5002}, remote {8000, 8001} become "5001:5002" and "8000:8001", each pair
// with the server at the same place. Option names stand at even indexes and their values at odd
// ones, an order the bad-argument test relies on.
QStringList arguments(const QString &key, const QList<quint16> &local, const QList<quint16> &remote,
                      const QStringList &servers, const QString &controlUrl)
{
    auto join = [](const QList<quint16> &ports) {
        QStringList texts;
        for (quint16 p : ports)
            texts << QString::number(p);
        return texts.join(QLatin1Char(':'));
    };
    return {QStringLiteral("-key"), key,
            QStringLiteral("-name"), QStringLiteral("windows-") + servers.value(0),
            QStringLiteral("-localPorts"), join(local),
            QStringLiteral("-remotePorts"), join(remote),
            QStringLiteral("-servers"), servers.join(QLatin1Char(':')),
            QStringLiteral("-ctrUrl"), controlUrl};
}

// Runs the agent to its end; its exit code and what it said.
std::pair<int, QString> runToEnd(const QStringList &args)
{
    QProcess agent;
    agent.start(agentPath(), args);
    EXPECT_TRUE(agent.waitForStarted());
    // The wait is bounded at 20 s. An agent still running then is killed by QProcess's destructor,
    // and since callers expect codes other than 0, a hang shows as a failed check.
    waitUntil([&] { return agent.state() == QProcess::NotRunning; }, std::chrono::seconds(20));
    return {agent.exitCode(), QString::fromUtf8(agent.readAllStandardError())};
}
} // namespace

TEST(Agent, ForwardsPortalRequestsAndWebsocketThroughLocalPorts)
{
    ServerFixture server;
    Overlay overlay;
    const QString key = overlay.coordination->issueKey(QStringLiteral("test-ns"));
    const quint16 httpLocal = freePort();
    const quint16 wsLocal = freePort();
    const quint16 unusedLocal = freePort();
    QProcess agent;
    // The third forward points at a port where nobody listens, for the dead connection tried
    // further down.
    agent.start(agentPath(), arguments(key, {httpLocal, wsLocal, unusedLocal},
                                       {server.config().httpPort, server.config().wsPort, freePort()},
                                       {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1")},
                                       overlay.controlUrl()));
    QByteArray said;
    // Output may come in pieces, so it is collected before searching. An agent that exits also
    // ends the wait, and the state check after it tells the two outcomes apart.
    ASSERT_TRUE(waitUntil([&] {
        said += agent.readAllStandardOutput();
        return said.contains("joined namespace test-ns") || agent.state() == QProcess::NotRunning;
    }, std::chrono::seconds(10))) << agent.readAllStandardError().toStdString();
    ASSERT_EQ(agent.state(), QProcess::Running) << agent.readAllStandardError().toStdString();

    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(httpLocal);
    EXPECT_EQ(getUrl(QUrl(base + QStringLiteral("/echo"))).status, 200);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("username"), testAdmin.username);
    form.addQueryItem(QStringLiteral("password"), testAdmin.password);
    // Logs in through the forward, so the token used below has itself come through the agent.
    const HttpResponse token = call(HttpRequest::form(QUrl(base + QStringLiteral("/auth/token")), form));
    ASSERT_EQ(token.status, 200);
    const QByteArray bearer = "Bearer " + token.json().object().value(QStringLiteral("access_token")).toString().toUtf8();
    // A few megabytes each way, several requests side by side.
    const QString picture = QStringLiteral("/home/%1/Pictures/Holidays/beach.jpg").arg(testHomeName);
    QFile original(server.local(picture));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    for (int i = 0; i < 3; ++i) {
        const HttpResponse file = getUrl(QUrl(base + QStringLiteral("/dir/file?p=") + base64Url(picture)), {{"Authorization", bearer}});
        EXPECT_EQ(file.status, 200);
        EXPECT_EQ(file.body, bytes);
    }
    // The portal's own log is counted: the echo, the login and three downloads make five requests,
    // which shows the answers came from the peer behind the forward.
    const int forwardedBefore = server.server().requestLog().entries().size();
    EXPECT_GT(forwardedBefore, 3);

    QWebSocket socket;
    QStringList messages;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString &m) { messages << m; });
    // The login is sent as soon as the socket connects, and both handlers are attached before
    // open(). One message back is enough to show that the forward carries traffic both ways.
    QObject::connect(&socket, &QWebSocket::connected, [&] { socket.sendTextMessage(testAdmin.username + QLatin1Char(':') + testAdmin.password); });
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(wsLocal)));
    EXPECT_TRUE(waitUntil([&] { return !messages.isEmpty(); }));

    // A forward whose far side listens nowhere closes the local connection.
    QTcpSocket dead;
    dead.connectToHost(QHostAddress::LocalHost, unusedLocal);
    // The connection succeeds at first because the agent itself accepts it; it drops once the far
    // side proves unreachable.
    EXPECT_TRUE(dead.waitForConnected(2000));
    EXPECT_TRUE(waitUntil([&] { return dead.state() == QAbstractSocket::UnconnectedState; }));

    // On Unix this sends SIGTERM. Exit code 0 is expected, so the agent must handle the signal and
    // end in its own way.
    agent.terminate();
    EXPECT_TRUE(agent.waitForFinished(5000));
    EXPECT_EQ(agent.exitCode(), 0) << agent.readAllStandardError().right(6000).toStdString();
}

TEST(Agent, RefusesABadKeyAndBadArguments)
{
    Overlay overlay;
    const quint16 port = freePort();
    const auto [refused, refusedText] = runToEnd(arguments(QStringLiteral("nskey-not-issued"), {port}, {8000},
                                                           {QStringLiteral("127.0.0.1")}, overlay.controlUrl()));
    // The exit codes tell the causes apart: 2 for a refused key, 3 for a control address that
    // cannot be reached, 64 for bad arguments.
    EXPECT_EQ(refused, 2);
    EXPECT_TRUE(refusedText.contains(QLatin1String("refused the pre-authorisation key"))) << refusedText.toStdString();
    // Nothing was forwarded.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(probe.waitForConnected(500));

    // A properly issued key, so that the arguments are the thing wrong in the lists below.
    const QString key = overlay.coordination->issueKey(QStringLiteral("test-ns"));
    QStringList outOfRange = arguments(key, {port}, {8000}, {QStringLiteral("127.0.0.1")}, overlay.controlUrl());
    // Index 7 is the value after -remotePorts; 70000 is above 65535, the highest port number.
    outOfRange[7] = QStringLiteral("70000");
    // In order: two local ports for one remote, a server that is no address, the port out of
    // range, a line cut to its first ten entries and so without -ctrUrl and its value, and a
    // control address that is not http.
    const QList<QStringList> bad{
        arguments(key, {port, freePort()}, {8000}, {QStringLiteral("127.0.0.1")}, overlay.controlUrl()),
        arguments(key, {port}, {8000}, {QStringLiteral("not-an-address")}, overlay.controlUrl()),
        outOfRange,
        arguments(key, {port}, {8000}, {QStringLiteral("127.0.0.1")}, overlay.controlUrl()).mid(0, 10),
        arguments(key, {port}, {8000}, {QStringLiteral("127.0.0.1")}, QStringLiteral("ftp://127.0.0.1")),
    };
    for (const QStringList &args : bad)
        EXPECT_EQ(runToEnd(args).first, 64) << args.join(QLatin1Char(' ')).toStdString();

    // The port was just released, so the agent's connection to it finds no listener.
    const quint16 nobody = freePort();
    const auto [unreachable, text] = runToEnd(arguments(key, {port}, {8000}, {QStringLiteral("127.0.0.1")},
                                                        QStringLiteral("http://127.0.0.1:%1").arg(nobody)));
    EXPECT_EQ(unreachable, 3);
    EXPECT_TRUE(text.contains(QLatin1String("cannot reach the control address"))) << text.toStdString();
}

TEST(Agent, AKeySeenInTheProcessListStartsNoSecondAgent)
{
    // The key stands on the agent's command line, where any local user reads
    // it; it is good for the one start it was made for.
    Overlay overlay;
    const QString key = overlay.coordination->issueKey(QStringLiteral("test-ns"));
    QProcess first;
    first.start(agentPath(), arguments(key, {freePort()}, {8000}, {QStringLiteral("127.0.0.1")}, overlay.controlUrl()));
    ASSERT_TRUE(first.waitForStarted());
    // The second start must wait for this: once the first agent has joined, its key is spent, and
    // it is clear which of the two will be refused.
    ASSERT_TRUE(waitUntil([&] { return first.readAllStandardOutput().contains("joined namespace test-ns"); }, std::chrono::seconds(20)));

    // A port of its own for the second agent, so that its failure cannot come from a clash with
    // the first.
    const quint16 port = freePort();
    const auto [reused, text] = runToEnd(arguments(key, {port}, {8000}, {QStringLiteral("127.0.0.1")}, overlay.controlUrl()));
    EXPECT_EQ(reused, 2);
    EXPECT_TRUE(text.contains(QLatin1String("already used"))) << text.toStdString();
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    // The refused agent must not have left its local port open, even though the first agent is
    // still running with the same key.
    EXPECT_FALSE(probe.waitForConnected(500));
    first.terminate();
    first.waitForFinished(5000);
}
