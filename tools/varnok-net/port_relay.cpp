#include "port_relay.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace varnok_net {

namespace {
// Reading pauses while the other side has this much still to send.
constexpr qint64 highWater = 1024 * 1024;
// Our side of the overlay: the devstack's servers tell it from LAN traffic by it.
const QHostAddress overlaySource(QStringLiteral("127.0.0.100"));
}

PortRelay::PortRelay(const Forward &forward, QObject *parent)
    : QObject(parent), m_forward(forward), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &PortRelay::onNewConnection);
}

bool PortRelay::listen(QString *error)
{
    if (m_server->listen(QHostAddress::LocalHost, m_forward.localPort))
        return true;
    *error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(m_forward.localPort).arg(m_server->errorString());
    return false;
}

void PortRelay::pipe(QTcpSocket *from, QTcpSocket *to)
{
    auto move = [from, to] {
        if (to->state() != QAbstractSocket::ConnectedState)
            return; // kept in `from` until the far side is up
        while (from->bytesAvailable() > 0 && to->bytesToWrite() < highWater)
            to->write(from->read(64 * 1024));
    };
    QObject::connect(from, &QTcpSocket::readyRead, to, move);
    QObject::connect(to, &QTcpSocket::bytesWritten, from, move);
    QObject::connect(to, &QTcpSocket::connected, from, move);
}

void PortRelay::onNewConnection()
{
    while (QTcpSocket *client = m_server->nextPendingConnection()) {
        auto *upstream = new QTcpSocket(client);
        ++m_connections;
        client->setReadBufferSize(highWater);
        upstream->setReadBufferSize(highWater);
        // Interactive traffic (SSH, small requests) must not wait for Nagle's algorithm.
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(upstream, &QTcpSocket::connected, upstream, [upstream] { upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
        pipe(client, upstream);
        pipe(upstream, client);
        // Either side ending ends both, after what is queued has gone out.
        auto finish = [client, upstream] {
            for (QTcpSocket *s : {client, upstream}) {
                if (s->state() == QAbstractSocket::ConnectedState) {
                    if (s == client && upstream->bytesAvailable() > 0)
                        client->write(upstream->readAll());
                    if (s == upstream && client->bytesAvailable() > 0)
                        upstream->write(client->readAll());
                    s->disconnectFromHost();
                }
            }
        };
        connect(client, &QTcpSocket::disconnected, upstream, finish);
        connect(upstream, &QTcpSocket::disconnected, client, finish);
        connect(upstream, &QTcpSocket::errorOccurred, client, [client, upstream](QAbstractSocket::SocketError) {
            if (upstream->state() != QAbstractSocket::ConnectedState)
                client->abort(); // the far side refused or is unreachable
        });
        // The relay is the context: its sockets, closed as it goes, must not
        // reach a relay that is half destroyed.
        connect(client, &QTcpSocket::disconnected, this, [this, client] {
            --m_connections;
            client->deleteLater();
        });
        // Where the address cannot be taken the relay goes on from any.
        if (m_forward.server.isLoopback())
            upstream->bind(overlaySource);
        upstream->connectToHost(m_forward.server, m_forward.remotePort);
    }
}

} // namespace varnok_net
