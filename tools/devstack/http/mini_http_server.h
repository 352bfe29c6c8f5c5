#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QIODevice;

namespace devstack {

// Takes a request body as it arrives instead of it being gathered in memory
// (uploads of any size). The handler finds the sink again in the request.
class BodySink {
public:
    virtual ~BodySink() = default;
    // False refuses the rest: the exchange ends with 400 and the connection closes.
    virtual bool write(QByteArrayView bytes) = 0;
    // The whole body has come; false as for write.
    virtual bool finish() { return true; }
};

struct HttpServerRequest {
    QByteArray method;
    QByteArray target; // as sent: path and query, still encoded
    QString path;      // decoded path
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    // Set when a sink took the body; `body` is then empty.
    std::shared_ptr<BodySink> bodySink;
    QHostAddress peerAddress;
    QHostAddress localAddress;
    quint16 localPort = 0;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// An answer on its way out, as answer filters see it. A dropped connection
// shows as status 0; a streamed answer has no body here.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
    HttpHeaders headers;
    bool streamed = false;
    // Faults: the connection ends after this many body bytes (-1: never),
    // dropped, or, with hangAtCut, left open with nothing more sent.
    qint64 cutAfterBytes = -1;
    bool hangAtCut = false;

    QByteArray header(const QByteArray &name) const;
};

class HttpConnection;

// Answers one request, now or later. Copies share the same exchange; only the
// first answer counts. An exchange never answered is dropped with its connection.
class HttpResponder {
public:
    HttpResponder() = default;
    explicit HttpResponder(QPointer<HttpConnection> connection);

    void respond(int status, const QByteArray &body = {}, HttpHeaders headers = {});
    void respondJson(int status, const QByteArray &json, HttpHeaders headers = {});
    // Streams `length` bytes of the device from its current position; the device is owned from here on.
    // With a "Transfer-Encoding: chunked" header the answer carries no length and goes in chunks.
    void respondStream(int status, HttpHeaders headers, std::unique_ptr<QIODevice> device, qint64 length);
    // Closes the connection without an answer.
    void dropConnection();
    bool isAnswered() const;
    // Runs on the answer before it is sent, in the order added (request logs,
    // injected faults). Changes to a streamed answer's body or to a drop are ignored.
    using Filter = std::function<void(HttpAnswer &answer)>;
    void addFilter(Filter filter);
    // The answer, made whenever the handler makes it, leaves this much later
    // (a plain answer; streams and drops are not held).
    void holdAnswer(int ms);

private:
    struct State {
        QPointer<HttpConnection> connection;
        bool answered = false;
        int holdMs = 0;
        QList<Filter> filters;
    };
    void runFilters(HttpAnswer &answer) const;
    std::shared_ptr<State> m_state;
};

// A small HTTP/1.1 server with keep-alive, deferred answers, streamed bodies and
// the means to misbehave on purpose (drop a connection, answer late).
class MiniHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const HttpServerRequest &, HttpResponder)>;

    explicit MiniHttpServer(QObject *parent = nullptr);
    ~MiniHttpServer() override;

    bool listen(const QHostAddress &address, quint16 port = 0);
    quint16 port() const;
    QHostAddress address() const;
    void close();
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Asked once a request's head has come; a sink it gives takes the body
    // (no size limit applies then), none leaves the body to be gathered.
    using SinkFactory = std::function<std::shared_ptr<BodySink>(const HttpServerRequest &head)>;
    void setBodySinkFactory(SinkFactory factory) { m_sinkFactory = std::move(factory); }
    // Upper bound of one request body; larger ones get 413.
    qint64 maxBodySize = 2LL * 1024 * 1024 * 1024;
    // A slow link: every connection reads bodies and streams answers at most
    // this fast in each direction (0: as fast as it goes).
    void setBytesPerSecond(qint64 rate) { m_bytesPerSecond = std::max<qint64>(0, rate); }
    // Connections from peers it refuses are closed at once, unanswered.
    using PeerFilter = std::function<bool(const QHostAddress &peer)>;
    void setPeerFilter(PeerFilter filter) { m_peerFilter = std::move(filter); }
    qint64 bytesPerSecond() const { return m_bytesPerSecond; }

    static QByteArray reasonPhrase(int status);

private:
    friend class HttpConnection;
    QTcpServer *m_server;
    PeerFilter m_peerFilter;
    Handler m_handler;
    SinkFactory m_sinkFactory;
    qint64 m_bytesPerSecond = 0;
};

// Where an answer's body stops on purpose (faults): after so many bytes, the
// connection then closed or, with hang, left open and silent.
struct StreamCut {
    qint64 afterBytes = -1;
    bool hang = false;
};

class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, MiniHttpServer *server);

    void send(int status, const QByteArray &body, const HttpHeaders &headers, StreamCut cut = {});
    void sendStream(int status, const HttpHeaders &headers, std::unique_ptr<QIODevice> device, qint64 length, StreamCut cut = {});
    void drop();

private:
    void onReadyRead();
    bool parseHead();
    // Hands `size` bytes of the buffer's front to the body (sink or memory); false when refused.
    bool takeBody(qint64 size);
    void refuseBody();
    void dispatch();
    void finishExchange();
    void pumpStream();
    void endAtCut(StreamCut cut);
    // A slow link: what may still be read and written in this tick.
    bool paced() const;
    void pace();
    QByteArray head(int status, const HttpHeaders &headers, qint64 length) const;

    QTcpSocket *m_socket;
    QPointer<MiniHttpServer> m_server;
    QByteArray m_buffer;
    HttpServerRequest m_request;
    bool m_haveHead = false;
    bool m_chunked = false;
    qint64 m_contentLength = 0;
    qint64 m_bodyLeft = 0;
    bool m_busy = false; // a request is with the handler
    bool m_closeAfter = false;
    std::unique_ptr<QIODevice> m_stream;
    qint64 m_streamLeft = 0;
    bool m_streamChunked = false; // sent in chunks, without a length
    StreamCut m_cut;
    bool m_hanging = false;
    QTimer *m_paceTimer = nullptr;
    qint64 m_readBudget = 0;
    qint64 m_writeBudget = 0;
};

} // namespace devstack
