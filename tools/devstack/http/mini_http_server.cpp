/*
 * Serves HTTP/1.1 on the Qt event loop, with one HttpConnection per accepted socket and one
 * request at a time on each. Bytes gather in m_buffer, parseHead() and the body branches of
 * onReadyRead() consume them, and dispatch() hands the request to the handler with an
 * HttpResponder. The answer returns through send() or sendStream() and normally ends in
 * finishExchange(), which closes the socket or goes on with buffered bytes. Copies of a responder
 * share one State, so the first answer wins and may come after the handler has returned.
 */
#include "http/mini_http_server.h"

#include <QIODevice>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace devstack {

namespace {
constexpr qint64 maxHeadSize = 64 * 1024;
constexpr qint64 streamChunk = 256 * 1024;
constexpr int paceTicksPerSecond = 50;
} // namespace

HttpResponder::HttpResponder(QPointer<HttpConnection> connection) : m_state(std::make_shared<State>())
{
    m_state->connection = std::move(connection);
}

bool HttpResponder::isAnswered() const
{
    // A responder without state counts as answered, so callers that check first do not try to use
    // it.
    return !m_state || m_state->answered;
}

QByteArray HttpAnswer::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

void HttpResponder::addFilter(Filter filter)
{
    if (m_state)
        m_state->filters.append(std::move(filter));
}

void HttpResponder::holdAnswer(int ms)
{
    // respond() reads this after the filters have run, so a filter can still set or change the
    // delay.
    if (m_state)
        m_state->holdMs = std::max(0, ms);
}

void HttpResponder::runFilters(HttpAnswer &answer) const
{
    // A filter may add another; iterate by index over a growing list.
    for (qsizetype i = 0; i < m_state->filters.size(); ++i) {
        // Copied out of the list because a filter that calls addFilter() may reallocate it while
        // this one is still running.
        const Filter filter = m_state->filters.at(i);
        filter(answer);
    }
}

void HttpResponder::respond(int status, const QByteArray &body, HttpHeaders headers)
{
    if (!m_state || m_state->answered)
        return;
    // Set before the filters run, so a filter that tries to answer again is ignored instead of
    // recursing.
    m_state->answered = true;
    HttpAnswer answer{status, body, std::move(headers), false};
    // Filters run even when the client has already gone, so whatever they record still covers this
    // request.
    runFilters(answer);
    if (!m_state->connection)
        return;
    if (m_state->holdMs > 0) {
        QPointer<HttpConnection> connection = m_state->connection;
        // The connection is the timer's context: if it is deleted during the wait, the answer is
        // discarded with it. The lambda holds its own copy of the answer because this frame is
        // gone by then.
        QTimer::singleShot(m_state->holdMs, connection, [connection, answer] {
            if (connection)
                connection->send(answer.status, answer.body, answer.headers, {answer.cutAfterBytes, answer.hangAtCut});
        });
        return;
    }
    m_state->connection->send(answer.status, answer.body, answer.headers, {answer.cutAfterBytes, answer.hangAtCut});
}

void HttpResponder::respondJson(int status, const QByteArray &json, HttpHeaders headers)
{
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    respond(status, json, std::move(headers));
}

void HttpResponder::respondStream(int status, HttpHeaders headers, std::unique_ptr<QIODevice> device, qint64 length)
{
    if (!m_state || m_state->answered)
        return;
    m_state->answered = true;
    // Filters see an empty body here; they can still change the status, the headers and the cut.
    HttpAnswer answer{status, {}, std::move(headers), true};
    runFilters(answer);
    if (m_state->connection)
        m_state->connection->sendStream(answer.status, answer.headers, std::move(device), length,
                                        {answer.cutAfterBytes, answer.hangAtCut});
}

void HttpResponder::dropConnection()
{
    if (!m_state || m_state->answered)
        return;
    m_state->answered = true;
    // There is no answer to send, but the filters get a blank one so that they notice the end of
    // this request too.
    HttpAnswer answer;
    runFilters(answer);
    if (m_state->connection)
        m_state->connection->drop();
}

MiniHttpServer::MiniHttpServer(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal may stand for several waiting sockets, so the queue is emptied
        // each time.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            // Refused peers are cut off before a HttpConnection exists, so none of their bytes are
            // parsed.
            if (m_peerFilter && !m_peerFilter(socket->peerAddress())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // Owned by the server as its QObject parent, and deletes itself earlier when its
            // socket disconnects.
            new HttpConnection(socket, this);
        }
    });
}

MiniHttpServer::~MiniHttpServer() = default;

bool MiniHttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 MiniHttpServer::port() const
{
    return m_server->serverPort();
}

QHostAddress MiniHttpServer::address() const
{
    return m_server->serverAddress();
}

void MiniHttpServer::close()
{
    // Only listening stops; connections already open are children of this object and carry on.
    m_server->close();
}

QByteArray MiniHttpServer::reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

HttpConnection::HttpConnection(QTcpSocket *socket, MiniHttpServer *server)
    : QObject(server), m_socket(socket), m_server(server)
{
    // The socket now lives and dies with this connection, no longer with the QTcpServer that
    // accepted it.
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // Each time the socket has passed bytes on, the stream may refill its queue; this drives long
    // answers without a timer.
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::pumpStream);
}

bool HttpConnection::paced() const
{
    // Asks the server each time, so a rate changed while a connection is open takes effect on it.
    return m_server && m_server->bytesPerSecond() > 0;
}

void HttpConnection::pace()
{
    if (m_paceTimer)
        return;
    // The budget for one 20 ms tick: 100000 bytes per second gives 100000 / 50 = 2000. Rates below
    // 50 would round to 0 and stall the transfer, hence the minimum of 1.
    const qint64 perTick = std::max<qint64>(1, m_server->bytesPerSecond() / paceTicksPerSecond);
    // Qt stops taking from the kernel once this much waits: the sender slows down.
    m_socket->setReadBufferSize(std::max<qint64>(perTick, 16 * 1024));
    m_readBudget = m_writeBudget = perTick;
    m_paceTimer = new QTimer(this);
    connect(m_paceTimer, &QTimer::timeout, this, [this] {
        if (!paced())
            return;
        const qint64 perTick = std::max<qint64>(1, m_server->bytesPerSecond() / paceTicksPerSecond);
        // Budgets are replaced, not added up, so an idle connection cannot save up a burst.
        m_readBudget = m_writeBudget = perTick;
        // readyRead does not fire again for bytes that already wait in the socket, so the tick has
        // to fetch what the last budget left behind.
        if (m_socket->bytesAvailable() > 0)
            onReadyRead();
        if (m_stream)
            pumpStream();
    });
    m_paceTimer->start(1000 / paceTicksPerSecond);
}

void HttpConnection::onReadyRead()
{
    if (m_hanging)
        return;
    if (paced()) {
        pace();
        const qint64 n = std::min(m_readBudget, m_socket->bytesAvailable());
        m_buffer += m_socket->read(n);
        m_readBudget -= n;
    } else {
        m_buffer += m_socket->readAll();
    }
    // Runs once per complete request. While an answer is pending m_busy stops the loop, and
    // pipelined bytes wait in m_buffer. Returning early for lack of data is fine, because
    // m_haveHead and the remaining counters let the next call resume.
    while (!m_busy) {
        if (!m_haveHead) {
            if (!parseHead())
                return;
        }
        if (m_chunked) {
            // Decode as much of the chunked body as is here.
            while (true) {
                const int lineEnd = m_buffer.indexOf("\r\n");
                if (lineEnd < 0)
                    return;
                bool ok = false;
                // The size is hexadecimal and may carry extensions: "1a;x=1" gives 26.
                const qint64 size = m_buffer.left(lineEnd).split(';').first().trimmed().toLongLong(&ok, 16);
                if (!ok) {
                    m_closeAfter = true;
                    send(400, "bad chunk", {});
                    return;
                }
                if (size == 0) {
                    // Starting at lineEnd lets the size line's own CRLF count as half of the blank
                    // line: in "0\r\n\r\n" the match is at 1, and 1 + 4 = 5 bytes are removed.
                    const int end = m_buffer.indexOf("\r\n\r\n", lineEnd);
                    if (end < 0 && m_buffer.size() < lineEnd + 4)
                        return;
                    m_buffer.remove(0, end >= 0 ? end + 4 : lineEnd + 4);
                    break;
                }
                // A chunk is taken only when whole, with its closing CRLF: "5\r\nhello\r\n" needs
                // 1 + 2 + 5 + 2 = 10 bytes. Until then nothing is removed, so the next call can
                // read the size line again.
                if (m_buffer.size() < lineEnd + 2 + size + 2)
                    return;
                m_buffer.remove(0, lineEnd + 2);
                if (!takeBody(size))
                    return;
                m_buffer.remove(0, 2);
            }
        } else if (m_request.bodySink) {
            // A sink takes the body piece by piece; nothing of it waits in memory.
            const qint64 n = std::min<qint64>(m_bodyLeft, m_buffer.size());
            if (n > 0 && !takeBody(n))
                return;
            m_bodyLeft -= n;
            if (m_bodyLeft > 0)
                return;
        } else {
            // Without a sink the body stays in m_buffer until all of it has arrived, then moves to
            // the request in one step.
            if (m_buffer.size() < m_contentLength)
                return;
            if (!takeBody(m_contentLength))
                return;
        }
        // The sink's last word, for chunked and plain bodies alike: finish() runs after the final
        // byte and before the handler, so a handler never sees a body that the sink rejected.
        if (m_request.bodySink && !m_request.bodySink->finish()) {
            refuseBody();
            return;
        }
        dispatch();
    }
}

bool HttpConnection::takeBody(qint64 size)
{
    if (m_request.bodySink) {
        if (!m_request.bodySink->write(QByteArrayView(m_buffer.constData(), size))) {
            refuseBody();
            return false;
        }
    } else if (m_request.body.isEmpty() && size == m_buffer.size()) {
        m_request.body = std::exchange(m_buffer, {}); // shared, not copied
        return true;
    } else {
        // Chunks come this way, since their closing CRLF is still in the buffer and must not end
        // up in the body.
        m_request.body.append(QByteArrayView(m_buffer.constData(), size));
    }
    if (size >= m_buffer.size())
        m_buffer.clear();
    else
        m_buffer.remove(0, size);
    return true;
}

void HttpConnection::refuseBody()
{
    m_request.bodySink.reset();
    m_busy = true;
    // The rest of the body may still be on its way and would be read as the next request, so the
    // connection cannot be reused. It must be set before send(), because head() writes the
    // Connection header from it.
    m_closeAfter = true;
    send(400, "request body refused", {});
}

bool HttpConnection::parseHead()
{
    // False means the caller must stop: either the head is incomplete and more data will bring it
    // back here, or the request has already been dropped or answered.
    const int end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        // Bounds what a peer can make the server hold while it never ends its head.
        if (m_buffer.size() > maxHeadSize)
            drop();
        return false;
    }
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    m_buffer.remove(0, end + 4);
    m_request = HttpServerRequest{};
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() < 3) {
        drop();
        return false;
    }
    m_request.method = first.at(0);
    m_request.target = first.at(1);
    const QUrl url = QUrl::fromEncoded(m_request.target);
    m_request.path = url.path(QUrl::FullyDecoded);
    // The query stays encoded until it is split, so an escaped "&" (%26) inside a value does not
    // start a new parameter.
    m_request.query = QUrlQuery(url.query(QUrl::FullyEncoded));
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        // Names are stored in lower case, which makes repeats meet whatever their spelling:
        // "Accept: a" and "accept: b" become "a, b".
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (m_request.headers.contains(name))
            m_request.headers[name] += ", " + value;
        else
            m_request.headers.insert(name, value);
    }
    m_request.peerAddress = m_socket->peerAddress();
    m_request.localAddress = m_socket->localAddress();
    m_request.localPort = m_socket->localPort();
    m_chunked = m_request.header("transfer-encoding").toLower().contains("chunked");
    // Chunked coding wins when both headers are present; the stated length is then not read.
    m_contentLength = m_chunked ? 0 : m_request.header("content-length").toLongLong();
    m_closeAfter = m_request.header("connection").toLower() == "close" || first.at(2) == "HTTP/1.0";
    m_haveHead = true;
    // Called once the head is complete, so the factory can decide by method, path or headers.
    // Without a sink the body is collected in memory and maxBodySize applies to its stated length.
    if (m_server && m_server->m_sinkFactory)
        m_request.bodySink = m_server->m_sinkFactory(m_request);
    if (m_request.bodySink && !paced())
        m_socket->setReadBufferSize(4 * 1024 * 1024); // a large body waits in the sender, not here
    m_bodyLeft = m_contentLength;
    const bool tooLarge = !m_request.bodySink && m_server && m_contentLength > m_server->maxBodySize;
    if (m_contentLength < 0 || tooLarge) {
        m_busy = true;
        m_closeAfter = true;
        send(413, "request body too large", {});
        return false;
    }
    // Comes after the size check, so a client that waits for permission gets the 413 instead of
    // being invited to send the body.
    if (m_request.header("expect").toLower() == "100-continue")
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    return true;
}

void HttpConnection::dispatch()
{
    // Must precede the handler: one that answers at once reaches finishExchange(), which clears
    // the flag again. Set afterwards, it would block the connection for good.
    m_busy = true;
    m_haveHead = false;
    if (!m_server || !m_server->m_handler) {
        send(404, "no handler", {});
        return;
    }
    HttpResponder responder{QPointer<HttpConnection>(this)};
    try {
        m_server->m_handler(m_request, responder);
    } catch (...) {
        // Has no effect if the handler had answered before it threw, since both copies of the
        // responder share one state.
        responder.respond(500, "internal error");
    }
}

QByteArray HttpConnection::head(int status, const HttpHeaders &headers, qint64 length) const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + MiniHttpServer::reasonPhrase(status) + "\r\n";
    bool hasType = false;
    for (const auto &[name, value] : headers) {
        // The caller's own length is skipped, because the one written below is taken from what
        // will be sent.
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            continue;
        hasType = hasType || name.compare("content-type", Qt::CaseInsensitive) == 0;
        out += name + ": " + value + "\r\n";
    }
    if (!hasType && length > 0)
        out += "Content-Type: text/plain; charset=utf-8\r\n";
    // A negative length leaves the header out, which sendStream() uses for chunked answers.
    if (status != 204 && status != 304 && length >= 0)
        out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    out += m_closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    return out;
}

void HttpConnection::send(int status, const QByteArray &body, const HttpHeaders &headers, StreamCut cut)
{
    const bool noBody = status == 204 || status == 304 || m_request.method == "HEAD";
    // Announces the full size even for HEAD and for an answer about to be cut: with 1000 bytes and
    // a cut at 300, the client is promised 1000 and receives 300. A cut at or past the end changes
    // nothing.
    m_socket->write(head(status, headers, status == 204 || status == 304 ? 0 : body.size()));
    if (!noBody && cut.afterBytes >= 0 && cut.afterBytes < body.size()) {
        m_socket->write(body.left(cut.afterBytes));
        endAtCut(cut);
        return;
    }
    if (!noBody)
        m_socket->write(body);
    finishExchange();
}

void HttpConnection::sendStream(int status, const HttpHeaders &headers, std::unique_ptr<QIODevice> device, qint64 length, StreamCut cut)
{
    m_streamChunked = false;
    for (const auto &[name, value] : headers)
        m_streamChunked = m_streamChunked || (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0 && value.toLower().contains("chunked"));
    m_socket->write(head(status, headers, m_streamChunked ? -1 : length));
    if (m_request.method == "HEAD" || length <= 0) {
        // An empty chunked body still needs its closing chunk, or the client would wait for more.
        if (m_streamChunked && m_request.method != "HEAD")
            m_socket->write("0\r\n\r\n");
        finishExchange();
        return;
    }
    m_stream = std::move(device);
    m_streamLeft = length;
    m_cut = cut;
    pumpStream();
}

void HttpConnection::pumpStream()
{
    if (!m_stream)
        return;
    // Keep a bounded amount queued in the socket.
    const bool slow = paced();
    if (slow)
        pace();
    // Tops the socket up only while less than 256 KiB is queued, so a large file is not read into
    // memory faster than the client takes it.
    while (m_streamLeft > 0 && m_socket->bytesToWrite() < streamChunk) {
        qint64 want = std::min(streamChunk, m_streamLeft);
        if (m_cut.afterBytes >= 0)
            want = std::min(want, m_cut.afterBytes);
        // Only a used-up cut gives 0 here. With a cut at 300 KiB, full reads send 256 and then 44
        // KiB, and the next round ends the answer.
        if (want == 0) {
            m_stream.reset();
            endAtCut(m_cut);
            return;
        }
        if (slow) {
            want = std::min(want, m_writeBudget);
            if (want == 0)
                return; // the next tick goes on
        }
        const QByteArray chunk = m_stream->read(want);
        if (chunk.isEmpty()) {
            drop(); // the source ended early: the length promised cannot be kept
            return;
        }
        // The device may return less than asked for, so the counters follow what was really read.
        m_streamLeft -= chunk.size();
        if (slow)
            m_writeBudget -= chunk.size();
        if (m_cut.afterBytes >= 0)
            m_cut.afterBytes -= chunk.size();
        // Each piece becomes one chunk with its size in hex: 256 KiB goes out as "40000".
        if (m_streamChunked)
            m_socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        else
            m_socket->write(chunk);
    }
    if (m_streamLeft <= 0) {
        m_stream.reset();
        if (m_streamChunked)
            m_socket->write("0\r\n\r\n");
        finishExchange();
    }
}

void HttpConnection::endAtCut(StreamCut cut)
{
    if (!cut.hang) {
        // What was written still leaves before the connection closes.
        m_socket->disconnectFromHost();
        return;
    }
    // Stays open and says nothing more, as a server that stopped would.
    m_hanging = true;
}

void HttpConnection::finishExchange()
{
    m_busy = false;
    if (m_closeAfter) {
        // Closes only after the queued bytes are written, unlike the abort() in drop().
        m_socket->disconnectFromHost();
        return;
    }
    // A following request may already be buffered.
    if (!m_buffer.isEmpty())
        QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

void HttpConnection::drop()
{
    m_stream.reset();
    // Discards unsent bytes, so the client sees a broken connection and not a short but orderly
    // answer.
    m_socket->abort();
    // Deferred because callers such as pumpStream() and parseHead() are still running on this
    // object.
    deleteLater();
}

} // namespace devstack
