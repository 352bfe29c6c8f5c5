/*
 * Sends one HTTP/1.1 request over its own socket and takes the answer apart as it arrives, driven
 * by the socket's signals. Once connected, the head is written, and pumpBody refills the socket
 * each time bytes have left it. Incoming bytes gather in one buffer, from which parseHead takes
 * the head and picks the framing, and takeBody then hands the body to the callbacks. Every ending
 * but discard passes through finish, which acts only once. Callbacks may end the exchange, so the
 * code checks the finished flag after them.
 */
#include "utilities/plain_http_exchange.h"

#include <QIODevice>
#include <QTcpSocket>

namespace varnok {

namespace {

constexpr qint64 socketBuffer = 1024 * 1024; // read and write sides each
// pumpBody adds a piece whenever less than 1 MiB waits, so what the socket holds while a device is
// sent stays under about 1.25 MiB, the head included.
constexpr qint64 bodyPiece = 256 * 1024;
// Limits what is buffered while the end of the head has not been seen.
constexpr qsizetype maxHeadSize = 64 * 1024;

NetworkError::Kind kindOf(QAbstractSocket::SocketError error)
{
    return error == QAbstractSocket::SocketTimeoutError ? NetworkError::Kind::Timeout : NetworkError::Kind::Socket;
}

bool headerIs(const QByteArray &a, const char *b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

PlainHttpExchange::PlainHttpExchange(const HttpRequest &request, QObject *parent)
    : QObject(parent), m_request(request), m_socket(new QTcpSocket(this))
{
}

PlainHttpExchange::~PlainHttpExchange()
{
    // Disconnected first, because abort can emit signals that would call into an object being
    // destroyed.
    m_socket->disconnect(this);
    m_socket->abort();
}

void PlainHttpExchange::start()
{
    // Qt stops taking from the kernel once this much waits: the sender slows down.
    m_socket->setReadBufferSize(socketBuffer);
    connect(m_socket, &QTcpSocket::connected, this, &PlainHttpExchange::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &PlainHttpExchange::onReadyRead);
    // The count includes the head. With a head of 200 bytes and a body of 1000, 700 bytes written
    // are reported as 500 of 1000.
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64 written) {
        m_bodySent += written;
        emit activity();
        // The head went first; what follows it is the body.
        if (onUploadProgress && m_bodyTotal > 0 && m_bodySent > m_headSize)
            onUploadProgress(std::min(m_bodySent - m_headSize, m_bodyTotal), m_bodyTotal);
        pumpBody();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &PlainHttpExchange::onClosed);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The remote end closing may be the regular end of an answer, so onClosed judges it. The
        // last argument of fail is true only if no connection was made, when nothing of the
        // request can have been sent.
        if (error == QAbstractSocket::RemoteHostClosedError)
            onClosed();
        else
            fail(kindOf(error), QStringLiteral("%1 (%2)").arg(m_socket->errorString(), where()),
                 !m_connected && (error == QAbstractSocket::ConnectionRefusedError || error == QAbstractSocket::HostNotFoundError));
    });
    m_socket->connectToHost(m_request.url.host(), quint16(m_request.url.port(80)));
}

QString PlainHttpExchange::where() const
{
    // Query and user info are left out, so that error texts do not carry what may be secret in
    // them.
    return m_request.url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
}

void PlainHttpExchange::onConnected()
{
    m_connected = true;
    const QUrl &url = m_request.url;
    // Leaves path and query: path /a with query b=1 on port 8080 gives the target "/a?b=1", and
    // the port goes into the Host line.
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']'; // an IPv6 address
    QByteArray head = m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host;
    if (url.port(80) != 80)
        head += ':' + QByteArray::number(url.port());
    head += "\r\n";
    for (const auto &[name, value] : std::as_const(m_request.headers)) {
        // These three are written here from the URL and the real body size; a caller's copy would
        // double or contradict them.
        if (headerIs(name, "host") || headerIs(name, "content-length") || headerIs(name, "connection"))
            continue;
        head += name + ": " + value + "\r\n";
    }
    // A device takes precedence over the in-memory body.
    if (QIODevice *device = m_request.bodyDevice.get()) {
        if (!device->isOpen() && !device->open(QIODevice::ReadOnly)) {
            fail(NetworkError::Kind::HttpClient, QStringLiteral("the request body cannot be read: ") + device->errorString());
            return;
        }
        device->seek(0); // a retried attempt sends it again from its start
        m_bodyTotal = device->size();
    } else {
        m_bodyTotal = m_request.body.size();
    }
    // An empty POST or PUT still states a length of 0, so the server does not wait for a body; an
    // empty GET sends no such line.
    if (m_bodyTotal > 0 || m_request.method == "POST" || m_request.method == "PUT")
        head += "Content-Length: " + QByteArray::number(m_bodyTotal) + "\r\n";
    head += "Connection: close\r\n\r\n";
    m_headSize = head.size();
    m_socket->write(head);
    // An in-memory body is queued whole, and the pumpBody call below then has nothing to do.
    if (!m_request.bodyDevice) {
        m_socket->write(m_request.body);
        m_bodyQueued = m_bodyTotal;
    }
    pumpBody();
}

void PlainHttpExchange::pumpBody()
{
    QIODevice *device = m_request.bodyDevice.get();
    if (!device || m_finished)
        return;
    // Only as fast as the socket takes it: the file is never all in memory.
    while (m_bodyQueued < m_bodyTotal && m_socket->bytesToWrite() < socketBuffer) {
        // Never reads past the size already announced, even if the device has grown. A body of 600
        // KiB goes out as pieces of at most 256, 256 and 88 KiB.
        const QByteArray piece = device->read(std::min(bodyPiece, m_bodyTotal - m_bodyQueued));
        // The announced length can no longer be met, so the request cannot be completed.
        if (piece.isEmpty()) {
            fail(NetworkError::Kind::HttpClient, QStringLiteral("the request body ended early: ") + device->errorString());
            return;
        }
        m_bodyQueued += piece.size();
        m_socket->write(piece);
    }
}

void PlainHttpExchange::onReadyRead()
{
    if (m_finished)
        return;
    m_buffer += m_socket->readAll();
    emit activity();
    if (!m_head && !parseHead())
        return;
    takeBody();
}

// Returns true only when the head is in and the exchange goes on, so that takeBody may run. False
// means either that more bytes are needed or that the exchange has ended.
bool PlainHttpExchange::parseHead()
{
    while (!m_head) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > maxHeadSize)
                fail(NetworkError::Kind::HttpClient, QStringLiteral("the answer's head is too large (%1)").arg(where()));
            return false;
        }
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        // What stays in the buffer is the start of the body, or the next head after an interim
        // answer.
        m_buffer.remove(0, end + 4);
        // value() gives an empty entry where one is missing, so a short or empty status line fails
        // the check below instead of reading out of range.
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        bool ok = false;
        const int status = statusLine.value(1).toInt(&ok);
        if (!statusLine.value(0).startsWith("HTTP/1.") || !ok) {
            fail(NetworkError::Kind::HttpClient, QStringLiteral("not an HTTP answer (%1)").arg(where()));
            return false;
        }
        if (status >= 100 && status < 200)
            continue; // an interim answer: the real one follows
        HttpResponse head;
        head.status = status;
        head.url = m_request.url;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        bool known = false;
        const qint64 length = head.header("Content-Length").toLongLong(&known);
        // The order matters. HEAD, 204 and 304 have no body whatever their headers say, chunked
        // encoding overrides a length, and without a usable length the body lasts until the
        // connection closes.
        if (m_request.method == "HEAD" || status == 204 || status == 304)
            m_framing = Framing::none;
        else if (head.header("Transfer-Encoding").toLower().contains("chunked"))
            m_framing = Framing::chunked;
        else if (known && length >= 0)
            m_framing = Framing::length;
        else
            m_framing = Framing::close;
        m_remaining = m_framing == Framing::length ? length : 0;
        m_expected = m_framing == Framing::length ? length : -1;
        // Set before the callback, so head() already answers inside it; it also ends the loop.
        m_head = head;
        if (onHead)
            onHead(head);
    }
    // Without a body no further bytes need arrive, so nothing else would end the exchange.
    if (m_framing == Framing::none || (m_framing == Framing::length && m_remaining == 0))
        complete();
    return !m_finished;
}

bool PlainHttpExchange::deliver(qsizetype size)
{
    // The view points into the buffer, so the bytes are removed only after onBody returns; a
    // callback that needs them longer must copy them.
    const QByteArrayView bytes(m_buffer.constData(), size);
    m_received += size;
    const bool taken = !onBody || onBody(*m_head, bytes);
    if (size >= m_buffer.size())
        m_buffer.clear();
    else
        m_buffer.remove(0, size);
    if (!taken) {
        fail(NetworkError::Kind::HttpClient, QStringLiteral("the body was refused (%1)").arg(where()));
        return false;
    }
    if (onDownloadProgress)
        onDownloadProgress(m_received, m_expected);
    return !m_finished;
}

void PlainHttpExchange::takeBody()
{
    while (!m_finished && !m_buffer.isEmpty()) {
        switch (m_framing) {
        case Framing::none:
            return;
        case Framing::close:
            // There is no length to count down; onClosed completes this framing.
            deliver(m_buffer.size());
            return;
        case Framing::length: {
            // With 1000 bytes remaining and 1500 buffered, 1000 are delivered and the exchange
            // completes without the rest.
            const qint64 n = std::min<qint64>(m_remaining, m_buffer.size());
            m_remaining -= n;
            if (!deliver(n))
                return;
            if (m_remaining == 0)
                complete();
            return;
        }
        case Framing::chunked:
            // A chunk may be spread over many reads. Its state lives in m_remaining and
            // m_inChunkData, so each call resumes where the last one stopped. If the data is all
            // delivered but the line break is not in yet, n is 0 and no empty piece is handed on.
            if (m_inChunkData) {
                const qint64 n = std::min<qint64>(m_remaining, m_buffer.size());
                m_remaining -= n;
                if (n > 0 && !deliver(n))
                    return;
                if (m_remaining > 0)
                    return;
                if (m_buffer.size() < 2)
                    return; // the line break after the chunk
                m_buffer.remove(0, 2);
                m_inChunkData = false;
                continue;
            }
            const qsizetype lineEnd = m_buffer.indexOf("\r\n");
            if (lineEnd < 0)
                return;
            bool ok = false;
            // The size is hexadecimal and may be followed by extensions: "1A;x=1" gives 26. A
            // number too large for 64 bits fails the conversion and ends the exchange.
            const qint64 size = m_buffer.left(lineEnd).split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(NetworkError::Kind::HttpClient, QStringLiteral("a broken chunk in the answer (%1)").arg(where()));
                return;
            }
            // Nothing is removed until the end is seen, so the next read parses this same line
            // again with more bytes behind it.
            if (size == 0) {
                // The last chunk, then trailers up to an empty line.
                if (m_buffer.mid(lineEnd + 2, 2) == "\r\n" || m_buffer.indexOf("\r\n\r\n", lineEnd) >= 0)
                    complete();
                return;
            }
            m_buffer.remove(0, lineEnd + 2);
            m_remaining = size;
            m_inChunkData = true;
            continue;
        }
    }
}

// Can be reached twice for one closing, through the error and the disconnected signal; the
// finished flag makes the second call harmless.
void PlainHttpExchange::onClosed()
{
    if (m_finished)
        return;
    // What came before the end is still the answer's.
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (m_finished)
        return;
    // Only this framing takes the connection's end as the end of the body. With a length or
    // chunks, closing early means a truncated answer and is a failure.
    if (m_head && m_framing == Framing::close) {
        complete();
        return;
    }
    fail(NetworkError::Kind::Socket, m_head ? QStringLiteral("the connection closed before the answer was complete (%1)").arg(where())
                                            : QStringLiteral("the connection closed without an answer (%1)").arg(where()));
}

void PlainHttpExchange::abort()
{
    fail(NetworkError::Kind::HttpClient, QStringLiteral("the request was cancelled (%1)").arg(where()));
}

void PlainHttpExchange::discard()
{
    onHead = {};
    onBody = {};
    onDownloadProgress = {};
    onUploadProgress = {};
    // Set directly instead of through finish, so no finished() is queued. One queued earlier finds
    // no receiver, as the object's own connections are dropped below.
    m_finished = true;
    m_socket->disconnect(this);
    m_socket->abort();
    disconnect(this, nullptr, nullptr, nullptr);
}

void PlainHttpExchange::complete()
{
    finish();
}

void PlainHttpExchange::fail(NetworkError::Kind kind, const QString &message, bool beforeSending)
{
    // The first outcome stands, so aborting after the end changes nothing. A failure during the
    // body leaves the head set as well, so failed() has to be asked to tell the two apart.
    if (m_finished)
        return;
    m_error.emplace(kind, message, beforeSending);
    finish();
}

void PlainHttpExchange::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_socket->disconnect(this);
    m_socket->abort(); // nothing more is read; the connection is not reused
    // Queued so that a receiver may delete this object without returning into one of its running
    // methods. If the object is destroyed first, Qt drops the call.
    QMetaObject::invokeMethod(this, [this] { emit finished(); }, Qt::QueuedConnection);
}

} // namespace varnok
