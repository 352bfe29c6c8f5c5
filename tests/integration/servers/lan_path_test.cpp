// A server whose LAN address stops answering while its overlay path (the
// agent's connections, from the overlay's own address) keeps working.

#include "server_fixture.h"

#include <QJsonObject>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>
#include "fixtures/test_support.h"
#include "fixtures/test_namespaces.h"

namespace {

// The status line of GET /echo sent from `from` (none: whatever the system picks), "" when nothing came.
QByteArray echoFrom(quint16 port, const std::optional<QHostAddress> &from)
{
    // The server answers on this thread: wait by spinning the loop, never by blocking it.
    QTcpSocket socket;
    if (from && !socket.bind(*from))
        return "<cannot bind>";
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::connected, &socket,
                     [&] { socket.write("GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    waitUntil([&] { return answer.contains("\r\n") || socket.state() == QAbstractSocket::UnconnectedState; }, std::chrono::seconds(3));
    return answer.left(answer.indexOf("\r\n"));
}

TEST(LanPath, OffTheLanOnlyTheOverlaysConnectionsAreServedAndBack)
{
    ServerFixture f;
    const quint16 port = f.config().httpPort;
    const QHostAddress overlay(QString::fromLatin1(overlaySourceAddress));
    ASSERT_EQ(echoFrom(port, std::nullopt), "HTTP/1.1 200 OK");

    // An event websocket open over the LAN is dropped with it.
    QWebSocket socket;
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(f.config().wsPort)));
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));

    ASSERT_EQ(f.control("POST", QStringLiteral("/lan"), QJsonObject{{"answering", false}}).status, 200);
    EXPECT_FALSE(f.server().lanAnswering());
    EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(echoFrom(port, std::nullopt), QByteArray());
    EXPECT_EQ(echoFrom(port, overlay), "HTTP/1.1 200 OK");
    EXPECT_EQ(f.control("GET", QStringLiteral("/lan")).json().object().value(QStringLiteral("answering")), QJsonValue(false));
    EXPECT_EQ(f.control("POST", QStringLiteral("/lan"), QJsonObject{{"answering", "no"}}).status, 400);

    ASSERT_EQ(f.control("POST", QStringLiteral("/lan"), QJsonObject{{"answering", true}}).status, 200);
    EXPECT_EQ(echoFrom(port, std::nullopt), "HTTP/1.1 200 OK");
}

} // namespace
