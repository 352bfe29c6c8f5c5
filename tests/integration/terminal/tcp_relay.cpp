/*
 * Accepts clients on a loopback port the system picks and, unless silent, joins each to a new
 * socket towards the target, copying bytes both ways until one end disconnects.
 */
#include "tcp_relay.h"

#include <QTcpSocket>

TcpRelay::TcpRelay(QHostAddress target, quint16 targetPort, bool silent)
    : m_target(std::move(target)), m_targetPort(targetPort), m_silent(silent)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *in = m_server.nextPendingConnection()) {
            in->setParent(this);
            if (m_silent)
                continue;
            auto *out = new QTcpSocket(this);
            connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
            connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
            // Client bytes buffered before readyRead was connected may raise no further signal, so
            // they are fetched once the target is reached.
            connect(out, &QTcpSocket::connected, out, [in, out] { out->write(in->readAll()); });
            connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
            connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
            out->connectToHost(m_target, m_targetPort);
        }
    });
}
