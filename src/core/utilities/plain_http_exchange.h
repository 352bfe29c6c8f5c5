#pragma once

#include "utilities/errors.h"
#include "utilities/http_client.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QTcpSocket;

namespace varnok {

// One HTTP/1.1 exchange over a connection of its own, on the calling thread.
// HttpClient sends plain "http" file transfers this way: read from the socket
// and written to the file (or read from the file and written to the socket)
// in one place, as curl does, instead of through the network manager's own
// thread and the copies and wake-ups between the two, which cost more than
// the transfer itself on a fast link. Only what file transfers need: a body
// from a device of known size, answers framed by length, by chunks or by the
// connection's end, no reuse of the connection. Memory stays bounded: the
// socket's buffers are capped and filled only as fast as the other end takes.
class PlainHttpExchange : public QObject {
    Q_OBJECT
public:
    explicit PlainHttpExchange(const HttpRequest &request, QObject *parent = nullptr);
    ~PlainHttpExchange() override;

    // Called with the answer's status and headers once they are in, then with
    // every piece of its body; a false from onBody ends the exchange (aborted).
    std::function<void(const HttpResponse &head)> onHead;
    std::function<bool(const HttpResponse &head, QByteArrayView bytes)> onBody;
    // (bytes of the body so far, its length or -1), and (bytes of the request body sent, its length).
    ProgressCallback onDownloadProgress;
    ProgressCallback onUploadProgress;

    void start();
    // Ends the exchange now; finished() follows from the event loop.
    void abort();
    // Ends it without a word: no callback and no signal any more (its owner went).
    void discard();
    bool isFinished() const { return m_finished; }

    // After finished(): the answer's head when one came, else the failure.
    const std::optional<HttpResponse> &head() const { return m_head; }
    bool failed() const { return m_error.has_value(); }
    const NetworkError &error() const { return *m_error; }

signals:
    // Bytes moved either way (an idle time limit starts again).
    void activity();
    // Delivered from the event loop, never from inside a call of this object.
    void finished();

private:
    void onConnected();
    void onReadyRead();
    void onClosed();
    void pumpBody();
    bool parseHead();
    void takeBody();
    // Hands the first `size` bytes of the buffer to onBody; false when the exchange ended.
    bool deliver(qsizetype size);
    QString where() const;
    void complete();
    void fail(NetworkError::Kind kind, const QString &message, bool beforeSending = false);
    void finish();

    HttpRequest m_request;
    QTcpSocket *m_socket;
    QByteArray m_buffer;
    qint64 m_bodyTotal = 0; // of the request
    qint64 m_headSize = 0;
    qint64 m_bodySent = 0; // head included
    qint64 m_bodyQueued = 0;
    std::optional<HttpResponse> m_head;
    enum class Framing { length, chunked, close, none } m_framing = Framing::none;
    qint64 m_remaining = 0;   // of the body (length) or of the current chunk
    bool m_inChunkData = false;
    qint64 m_received = 0;
    qint64 m_expected = -1;
    bool m_finished = false;
    bool m_connected = false;
    std::optional<NetworkError> m_error;
};

} // namespace varnok
