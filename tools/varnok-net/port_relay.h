#pragma once

#include "agent_options.h"

#include <QObject>

class QTcpServer;
class QTcpSocket;

namespace varnok_net {

// Listens on 127.0.0.1 at the forward's local port and relays every
// connection, both directions, to the server's port.
class PortRelay : public QObject {
    Q_OBJECT
public:
    explicit PortRelay(const Forward &forward, QObject *parent = nullptr);

    bool listen(QString *error);
    int connectionCount() const { return m_connections; }

private:
    void onNewConnection();
    static void pipe(QTcpSocket *from, QTcpSocket *to);

    Forward m_forward;
    QTcpServer *m_server;
    int m_connections = 0;
};

} // namespace varnok_net
