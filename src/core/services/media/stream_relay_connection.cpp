/*
 * Carries one HTTP request from a local socket to the target and streams the answer back. The head
 * is collected by readHead(), which ends in either refuse() or sendOn(); after sendOn() the data
 * flows through pump(), driven by signals of both sockets. The answer is not parsed, so its end is
 * the closing of the portal's connection. The closing of the player's socket leads to end(), which
 * schedules the deletion of the object and with it both sockets.
 */
#include "services/media/stream_relay_connection.h"

#include <QTcpSocket>

namespace varnok {

namespace {

// Serves both as the limit for an unfinished head and as the read buffer of the player's socket.
constexpr qsizetype maxHeadSize = 16 * 1024;
// What waits for the player before the portal is read again; the rest stays
// in the kernel, and the portal slows down.
constexpr qint64 pending = 1024 * 1024;
constexpr qint64 readBuffer = 256 * 1024;

// Headers of the player that go on: what a ranged read of one file needs.
bool forwarded(const QByteArray &name)
{
    // The names are in lower case because the lookup lowers the player's spelling. Host and
    // Connection are left out on purpose: sendOn() writes its own, and a second copy would
    // contradict them.
    static const QList<QByteArray> kept{"range", "if-range", "user-agent", "accept", "accept-encoding", "icy-metadata"};
    return kept.contains(name.toLower());
}

} // namespace

StreamRelayConnection::StreamRelayConnection(QTcpSocket *player, Route route, std::function<void(bool)> accepted, QObject *parent)
    : QObject(parent), m_player(player), m_route(std::move(route)), m_accepted(std::move(accepted))
{
    // Taking over the socket ties its life to this object instead of the server that accepted it.
    m_player->setParent(this);
    m_player->setReadBufferSize(maxHeadSize);
    connect(m_player, &QTcpSocket::readyRead, this, &StreamRelayConnection::readHead);
    connect(m_player, &QTcpSocket::bytesWritten, this, &StreamRelayConnection::pump);
    connect(m_player, &QTcpSocket::disconnected, this, &StreamRelayConnection::end);
    connect(m_player, &QTcpSocket::errorOccurred, this, &StreamRelayConnection::end);
    // Bytes may have arrived before readyRead was connected, and no signal would come again for
    // them. The head may therefore be handled, and the callback called, before the constructor
    // returns.
    readHead();
}

StreamRelayConnection::~StreamRelayConnection()
{
    // The signals are cut first, since abort() can emit disconnected and would call end() on an
    // object being destroyed.
    m_player->disconnect(this);
    m_player->abort();
    if (m_portal) {
        m_portal->disconnect(this);
        m_portal->abort();
    }
}

void StreamRelayConnection::readHead()
{
    if (m_headRead) {
        // One request per connection: what the player sends after its head is not ours to pass on.
        m_player->readAll();
        return;
    }
    // A head can arrive in several pieces, so it is gathered until the empty line shows up.
    m_head += m_player->readAll();
    const qsizetype endOfHead = m_head.indexOf("\r\n\r\n");
    if (endOfHead < 0) {
        if (m_head.size() > maxHeadSize)
            refuse("431 Request Header Fields Too Large");
        return;
    }
    m_headRead = true;
    // Splitting at the line feed leaves a carriage return on the lines; it is trimmed off where
    // they are used.
    const QList<QByteArray> lines = m_head.left(endOfHead).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QByteArray method = requestLine.value(0);
    // "GET /ab12 HTTP/1.1" gives the three parts expected. The second must equal the path exactly,
    // so "/ab12?x=1" is turned away as well. Every mismatch gets the same 404, which does not tell
    // a wrong path from a wrong method.
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.") || (method != "GET" && method != "HEAD")
        || requestLine.at(1) != m_route.path) {
        refuse("404 Not Found");
        return;
    }
    sendOn(method, lines.mid(1));
}

void StreamRelayConnection::refuse(const QByteArray &status)
{
    // Also needed for the 431 case, where no end of head was found: bytes still coming in are then
    // thrown away instead of being parsed.
    m_headRead = true;
    // The exchange empties the callback before it is called, so the outcome is reported at most
    // once.
    if (m_accepted)
        std::exchange(m_accepted, {})(false);
    m_player->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The socket closes only after the queued answer has been written; abort() would lose it.
    m_player->disconnectFromHost();
}

void StreamRelayConnection::sendOn(const QByteArray &method, const QList<QByteArray> &headerLines)
{
    if (m_accepted)
        std::exchange(m_accepted, {})(true);
    const QUrl &target = m_route.target;
    QByteArray path = target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (path.isEmpty())
        path = "/";
    QByteArray head = method + ' ' + path + " HTTP/1.1\r\nHost: " + target.host(QUrl::FullyEncoded).toUtf8();
    // port(80) answers 80 when the URL names no port, so the Host line carries a port only when it
    // differs, as in "h:8080".
    if (target.port(80) != 80)
        head += ':' + QByteArray::number(target.port());
    head += "\r\n";
    for (const QByteArray &line : headerLines) {
        const qsizetype colon = line.indexOf(':');
        // A colon at position 0 or none at all means there is no header name, and the line is
        // dropped.
        if (colon > 0 && forwarded(line.left(colon).trimmed()))
            head += line.trimmed() + "\r\n";
    }
    for (const auto &[name, value] : std::as_const(m_route.headers))
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    // Held back until the connection stands; the connected handler writes it and empties the
    // member.
    m_portalHead = head;

    m_portal = new QTcpSocket(this);
    // Without a limit Qt would keep reading the portal's data into memory however slowly the
    // player takes it.
    m_portal->setReadBufferSize(readBuffer);
    connect(m_portal, &QTcpSocket::connected, this, [this] {
        m_portal->write(std::exchange(m_portalHead, {}));
    });
    connect(m_portal, &QTcpSocket::readyRead, this, &StreamRelayConnection::pump);
    connect(m_portal, &QTcpSocket::readyRead, this, [this] { m_answered = true; });
    connect(m_portal, &QTcpSocket::disconnected, this, [this] {
        m_ending = true;
        pump();
    });
    connect(m_portal, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // the answer's end: "disconnected" follows
        // Once part of an answer has gone through, a 502 would land in the middle of its body.
        if (!m_answered)
            m_player->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        m_ending = true;
        pump();
    });
    m_portal->connectToHost(target.host(), quint16(target.port(80)));
}

void StreamRelayConnection::pump()
{
    if (!m_portal)
        return;
    // Runs again on bytesWritten, which restarts the flow after a full queue. A block may be added
    // just below the limit, so the queue stays under 1 MiB + 256 KiB.
    while (m_portal->bytesAvailable() > 0 && m_player->bytesToWrite() < pending)
        m_player->write(m_portal->read(readBuffer));
    // The portal is done and all it said is on its way: the player's side closes after it.
    if (m_ending && m_portal->bytesAvailable() == 0)
        m_player->disconnectFromHost();
}

// Cuts the signals of both sockets so that it does not run twice. It is called from a socket's own
// signal, hence deleteLater() rather than delete.
void StreamRelayConnection::end()
{
    m_player->disconnect(this);
    if (m_portal)
        m_portal->disconnect(this);
    deleteLater();
}

} // namespace varnok
