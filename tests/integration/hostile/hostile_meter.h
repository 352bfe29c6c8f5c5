#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>

#include "fixtures/test_namespaces.h"

// Watches the process while a peer misbehaves: the longest time the event
// loop was held (how late a 10 ms timer fires), the resident memory and the
// requests in flight to one address and port (the client's count and the
// kernel's established connections).
class HostileMeter : public QObject {
public:
    HostileMeter(QHostAddress address, quint16 port);

    void start();
    void stop();

    qint64 worstStallMs() const { return m_worstStallMs; }
    qint64 rssStartBytes() const { return m_rssStart; }
    qint64 rssPeakBytes() const { return m_rssPeak; }
    int mostConnections() const { return m_mostConnections; }
    // The client's own count of its exchanges with that address and port.
    int mostInFlight() const { return m_mostInFlight; }

    static qint64 rssBytes();
    // Established TCP connections of this host to the address and port.
    static int connectionsTo(const QHostAddress &address, quint16 port);

private:
    void tick();

    QHostAddress m_address;
    quint16 m_port;
    QTimer m_timer;
    QElapsedTimer m_since;
    int m_ticks = 0;
    qint64 m_worstStallMs = 0;
    qint64 m_rssStart = 0;
    qint64 m_rssPeak = 0;
    int m_mostConnections = 0;
    int m_mostInFlight = 0;
};
