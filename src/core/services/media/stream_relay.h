#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

class QTcpServer;

namespace varnok {

// A local stand-in for one portal stream, so that the player never holds the
// bearer token: the player opens a loopback address with a random path; each
// request for exactly that path is sent on to the portal's address with the
// headers added there, and the answer comes back as it is. Whatever else the
// player fetches (a playlist's entries, a redirect, another path) goes without
// them. Lives as long as its player.
class StreamRelay : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    explicit StreamRelay(QObject *parent = nullptr);
    ~StreamRelay() override;

    // The loopback address that stands for `target` (plain HTTP only; an
    // empty URL when it is not, or no port is to be had). A second call
    // replaces the first: only the newest address is served.
    QUrl relay(const QUrl &target, const Headers &headers);
    // Requests taken and refused so far (tests).
    int relayed() const { return m_relayed; }
    int refused() const { return m_refused; }

    // At most this many requests are relayed at once.
    static constexpr int maxConnections = 8;

private:
    void onNewConnection();

    QTcpServer *m_server = nullptr;
    QByteArray m_path; // "/" + random
    QUrl m_target;
    Headers m_headers;
    int m_open = 0;
    int m_relayed = 0;
    int m_refused = 0;
};

} // namespace varnok
