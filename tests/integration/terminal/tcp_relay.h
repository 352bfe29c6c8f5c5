#pragma once

#include <QHostAddress>
#include <QTcpServer>

#include "fixtures/test_namespaces.h"

// Forwards a port on 127.0.0.1 to another address and port, as the overlay
// agent forwards a server's SSH port; or, with silent set, accepts and never answers.
class TcpRelay : public QObject {
    Q_OBJECT
public:
    TcpRelay(QHostAddress target, quint16 targetPort, bool silent = false);
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    QHostAddress m_target;
    quint16 m_targetPort;
    bool m_silent;
};
