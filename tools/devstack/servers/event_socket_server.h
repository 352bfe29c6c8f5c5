#pragma once

#include "system_metrics.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

class QWebSocket;
class QWebSocketServer;

namespace devstack {

// Faults of the event websocket.
struct EventSocketFaults {
    bool integerNumbers = false; // 12 instead of 12.0 in status messages
    bool malformed = false;      // status messages that are not JSON
    bool silent = false;         // no status messages at all
};

// The portal's event websocket: the first message must be "username:password"
// of an account, else the socket is closed; then a status message every
// interval, and events pushed on request.
class EventSocketServer : public QObject {
    Q_OBJECT
public:
    using Credentials = std::function<bool(const QString &username, const QString &password)>;

    EventSocketServer(Credentials check, quint32 seed, QObject *parent = nullptr);
    ~EventSocketServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const;
    void close(); // stops listening and closes every socket

    void setInterval(int ms) { m_timer.setInterval(ms); }
    void setFaults(const EventSocketFaults &faults) { m_faults = faults; }
    // Sockets from peers it refuses are closed at once, unanswered.
    void setPeerFilter(std::function<bool(const QHostAddress &)> filter) { m_peerFilter = std::move(filter); }
    const EventSocketFaults &faults() const { return m_faults; }

    // Sends the message to every signed-in socket; answers how many got it.
    int push(const QJsonObject &message);
    int closeAll();
    // Hostile: one binary frame of `bytes` to every signed-in socket, and a
    // flood of `count` USB stick messages; both answer how many sockets got it.
    int pushFrame(qint64 bytes);
    int floodUsb(int count);
    int clientCount() const { return m_clients.size(); }

    // The text of one status message, reals always with a fraction.
    QString statusMessage();

signals:
    void clientSignedIn(const QString &username);

private:
    void onNewConnection();
    void onTick();

    Credentials m_check;
    QWebSocketServer *m_server = nullptr;
    QList<QWebSocket *> m_pending;
    QList<QWebSocket *> m_clients;
    QTimer m_timer;
    SystemMetrics m_metrics;
    EventSocketFaults m_faults;
    std::function<bool(const QHostAddress &)> m_peerFilter;
};

} // namespace devstack
