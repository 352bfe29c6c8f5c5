/*
 * Accepts local-socket connections, reads one line from each and emits raiseRequested when that
 * line is "raise"; listen must succeed before a connection can arrive.
 */
#include "startup/instance_channel.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace varnok {

InstanceChannel::InstanceChannel(QObject *parent) : QObject(parent), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // Takes each waiting connection, so several that arrived together are all served.
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                const QByteArray line = socket->readLine().trimmed();
                if (line == "raise")
                    emit raiseRequested();
                // One request per connection: whatever the line said, the socket is closed, and
                // its disconnected signal then frees it.
                socket->disconnectFromServer();
            });
        }
    });
}

bool InstanceChannel::listen(const QString &socketName)
{
    // The lock check already found no live instance, so a socket left behind is stale.
    QLocalServer::removeServer(socketName);
    return m_server->listen(socketName);
}

} // namespace varnok
