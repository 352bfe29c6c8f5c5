/*
 * Sends status and event messages to signed-in websocket clients. A new socket waits in m_pending
 * until its first text message passes the credentials check, then moves to m_clients, whose
 * sockets receive the messages. Membership of these lists is the whole sign-in state, so the
 * handlers test it by looking up or removing the socket. The timer started by listen() drives
 * onTick(), which advances the metrics and sends the status, while push(), pushFrame() and
 * floodUsb() send on request.
 */
#include "event_socket_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace devstack {

namespace {
constexpr int signInTimeoutMs = 10000;

// JSON writers print 12.0 as 12; the client needs the fraction.
QString real(double value, bool asInteger)
{
    // Rounds to the nearest whole, so 12.6 becomes 13; the other form keeps one decimal, so 12
    // becomes 12.0.
    if (asInteger)
        return QString::number(qRound(value));
    return QString::number(value, 'f', 1);
}

QString jsonText(const QString &text)
{
    // The array lets the JSON writer do the quoting and escaping; cutting off its brackets leaves
    // the quoted string.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}
} // namespace

EventSocketServer::EventSocketServer(Credentials check, quint32 seed, QObject *parent)
    : QObject(parent), m_check(std::move(check)), m_metrics(seed)
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &EventSocketServer::onTick);
}

EventSocketServer::~EventSocketServer()
{
    close();
}

bool EventSocketServer::listen(const QHostAddress &address, quint16 port)
{
    close();
    m_server = new QWebSocketServer(QStringLiteral("varnok-portal"), QWebSocketServer::NonSecureMode, this);
    connect(m_server, &QWebSocketServer::newConnection, this, &EventSocketServer::onNewConnection);
    if (!m_server->listen(address, port)) {
        // Clearing the pointer makes port() answer 0 after a failure.
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_timer.start();
    return true;
}

quint16 EventSocketServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void EventSocketServer::close()
{
    m_timer.stop();
    closeAll();
    // The list is emptied before the loop, because abort() can trigger the disconnected handler,
    // which changes m_pending.
    for (QWebSocket *socket : std::exchange(m_pending, {})) {
        socket->abort();
        socket->deleteLater();
    }
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}

int EventSocketServer::closeAll()
{
    // Pending sockets stay, and the server goes on listening.
    const QList<QWebSocket *> clients = std::exchange(m_clients, {});
    for (QWebSocket *socket : clients) {
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        socket->deleteLater();
    }
    return clients.size();
}

void EventSocketServer::onNewConnection()
{
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        if (m_peerFilter && !m_peerFilter(socket->peerAddress())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Takes the socket over from the server object, whose deletion would otherwise delete it
        // too.
        socket->setParent(this);
        m_pending.append(socket);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
            if (!m_pending.contains(socket))
                return; // signed in already; the client has nothing more to say
            // Removed before the check, so a socket gets one attempt.
            m_pending.removeAll(socket);
            const int colon = text.indexOf(QLatin1Char(':'));
            // The first colon splits, so a password may contain more: "ann:a:b" gives ann and a:b.
            // No colon (-1) or an empty username (0) is refused without asking m_check.
            if (colon <= 0 || !m_check(text.left(colon), text.mid(colon + 1))) {
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unauthorized"));
                socket->deleteLater();
                return;
            }
            m_clients.append(socket);
            emit clientSignedIn(text.left(colon));
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket] {
            // Binary data counts as a failed sign-in while pending and is ignored afterwards.
            if (m_pending.removeAll(socket) > 0) {
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unauthorized"));
                socket->deleteLater();
            }
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_pending.removeAll(socket);
            m_clients.removeAll(socket);
            socket->deleteLater();
        });
        // With the socket as context, the callback is dropped once the socket is deleted. After a
        // sign-in removeAll() finds nothing, so the timeout has no effect.
        QTimer::singleShot(signInTimeoutMs, socket, [this, socket] {
            if (m_pending.removeAll(socket) > 0) {
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no credentials"));
                socket->deleteLater();
            }
        });
    }
}

QString EventSocketServer::statusMessage()
{
    const bool ints = m_faults.integerNumbers;
    // One arg() call fills the places in a single pass, so a percent sign in a traffic text is not
    // taken for a placeholder.
    return QStringLiteral("{\"cpu_load\": %1, \"cpu_temp\": [%2, %3], \"mem_load\": %4, \"traffic\": [%5, %6]}")
        .arg(real(m_metrics.cpuLoad(), ints), real(m_metrics.cpuTemp(), ints), real(m_metrics.boardTemp(), ints),
             real(m_metrics.memLoad(), ints), jsonText(m_metrics.trafficDown()), jsonText(m_metrics.trafficUp()));
}

void EventSocketServer::onTick()
{
    // Steps even when nothing is sent, so the metrics move on without clients.
    m_metrics.step();
    if (m_faults.silent || m_clients.isEmpty())
        return;
    // The malformed text breaks off inside a key and takes precedence over integerNumbers.
    const QString text = m_faults.malformed ? QStringLiteral("{\"cpu_load\": 12.5, \"cpu_te") : statusMessage();
    for (QWebSocket *socket : m_clients)
        socket->sendTextMessage(text);
}

int EventSocketServer::push(const QJsonObject &message)
{
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    for (QWebSocket *socket : m_clients)
        socket->sendTextMessage(text);
    return m_clients.size();
}

int EventSocketServer::pushFrame(qint64 bytes)
{
    // One frame, not the library's usual pieces: a client must refuse it by its header.
    const QByteArray payload(bytes, '{');
    for (QWebSocket *socket : m_clients) {
        const quint64 before = socket->outgoingFrameSize();
        // Raised for this message only and then restored. Above maxOutgoingFrameSize() the payload
        // still goes out in several frames.
        socket->setOutgoingFrameSize(std::min<quint64>(QWebSocket::maxOutgoingFrameSize(), quint64(bytes)));
        socket->sendBinaryMessage(payload);
        socket->setOutgoingFrameSize(before);
    }
    return m_clients.size();
}

int EventSocketServer::floodUsb(int count)
{
    for (int i = 0; i < count; ++i) {
        // Even numbers are mounts and odd ones removals, each with its own path: a count of 3
        // sends mounted flood0, removed flood1, mounted flood2.
        const QString path = QStringLiteral("/org/freedesktop/UDisks2/block_devices/flood%1").arg(i);
        push(QJsonObject{{QStringLiteral("event"), i % 2 ? QStringLiteral("usb_stick_removed") : QStringLiteral("usb_stick_mounted")},
                         {QStringLiteral("dbus_path"), path},
                         {QStringLiteral("disk_info"), QJsonObject{{QStringLiteral("lable"), QStringLiteral("FLOOD%1").arg(i)},
                                                                  {QStringLiteral("fs_path"), QStringLiteral("/media/FLOOD%1").arg(i)}}}});
    }
    return m_clients.size();
}

} // namespace devstack
