/*
 * Gives out a random loopback address for a target URL and hands the connections that arrive there
 * to StreamRelayConnection objects. relay() starts the server on first use and sets the path,
 * target and headers that later connections copy. The counters are kept here, fed by a callback
 * and by the destruction of the connections.
 */
#include "services/media/stream_relay.h"

#include "services/media/stream_relay_connection.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

namespace varnok {

StreamRelay::StreamRelay(QObject *parent) : QObject(parent) {}

StreamRelay::~StreamRelay() = default;

QUrl StreamRelay::relay(const QUrl &target, const Headers &headers)
{
    if (target.scheme() != QLatin1String("http") || target.host().isEmpty())
        return {};
    if (!m_server) {
        m_server = new QTcpServer(this);
        // Port 0 lets the system choose a free one. On failure the server is dropped again, so the
        // next call makes a fresh attempt.
        if (!m_server->listen(QHostAddress::LocalHost, 0)) {
            delete m_server;
            m_server = nullptr;
            return {};
        }
        connect(m_server, &QTcpServer::newConnection, this, &StreamRelay::onNewConnection);
    }
    // Another local user can reach the port, not guess the path.
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    // 16 random bytes become 32 hex digits after the slash.
    m_path = "/" + QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
    m_target = target;
    m_headers = headers;
    QUrl local;
    local.setScheme(QStringLiteral("http"));
    local.setHost(QStringLiteral("127.0.0.1"));
    local.setPort(m_server->serverPort());
    local.setPath(QString::fromLatin1(m_path));
    return local;
}

void StreamRelay::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // The surplus socket has to be taken from the queue all the same; it is cut off without an
        // HTTP answer.
        if (m_open >= maxConnections) {
            ++m_refused;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        QPointer self(this);
        // The route is copied, so a later relay() does not change a request under way. The
        // callback can already run inside this constructor, when the head has arrived by then.
        auto *connection = new StreamRelayConnection(socket, {m_path, m_target, m_headers}, [self](bool accepted) {
            if (!self)
                return;
            ++(accepted ? self->m_relayed : self->m_refused);
        }, this);
        connect(connection, &QObject::destroyed, this, [this] { --m_open; });
    }
}

} // namespace varnok
