#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <functional>

class QTcpSocket;

namespace varnok {

// One request of the player through the stream relay: its head is read, then
// checked against the one path served; a good one goes to the portal with the
// relay's headers (and "Connection: close"), and the portal's answer is piped
// back byte for byte, no faster than the player takes it. Anything else is
// answered 404. Deletes itself when either side ends.
class StreamRelayConnection : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    struct Route {
        QByteArray path;  // the one path served
        QUrl target;      // where it goes
        Headers headers;  // added there only
    };
    // `accepted(true)` once the head is read and relayed, `accepted(false)` when refused.
    StreamRelayConnection(QTcpSocket *player, Route route, std::function<void(bool)> accepted, QObject *parent = nullptr);
    ~StreamRelayConnection() override;

private:
    void readHead();
    void refuse(const QByteArray &status);
    void sendOn(const QByteArray &method, const QList<QByteArray> &headerLines);
    void pump();
    void end();

    QTcpSocket *m_player;
    QTcpSocket *m_portal = nullptr;
    Route m_route;
    std::function<void(bool)> m_accepted;
    QByteArray m_head;
    QByteArray m_portalHead;
    bool m_headRead = false;
    bool m_ending = false;
    bool m_answered = false;
};

} // namespace varnok
