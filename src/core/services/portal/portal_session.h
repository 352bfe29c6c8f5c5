#pragma once

#include "services/portal/host_figures.h"
#include "utilities/http_client.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QWebSocket;

namespace varnok {

class Server;
class ServerIdentity;

// One server's session with its portal: the bearer token, the event
// websocket (with the channels it replaced), the host status read and the
// small power and media calls. It keeps what the portal says of the machine
// (figures()), writes only the fields of its Server record that these calls
// own and says so with changed(); the server holder decides what to publish. Made and owned by the holder, one per server record.
// With an identity given, the portal password and the websocket's first
// message go out only after the server's SSH address presented its kept key.
class PortalSession : public QObject {
    Q_OBJECT
public:
    explicit PortalSession(std::shared_ptr<Server> server, ServerIdentity *identity = nullptr, QObject *parent = nullptr);
    ~PortalSession() override;

    const std::shared_ptr<Server> &server() const { return m_server; }
    // The figures, sticks and times of the last answers; none before the first.
    const HostFigures &figures() const { return m_figures; }
    // The next refresh reads the host status again, however recent the last read.
    void forgetHostStatusTime() { m_figures.hostUpdatedAt.reset(); }
    // Figures learnt another way (tests and benchmarks without a portal).
    void setFigures(const HostFigures &figures) { m_figures = figures; }

    // A client whose requests carry the server's current bearer token.
    static HttpClient clientFor(const Server &server);
    // "http://" + portalHttp + path.
    static QUrl urlFor(const Server &server, const QString &path);
    static bool hasToken(const Server &server);

    // Asks "/auth/token" with the portal credentials. At most one request per
    // address is in flight: a second caller for the same address waits for
    // the first and shares its outcome; one for a new address (the server
    // moved) asks there at once.
    // Answers false when the portal refused with a status (the pass ends).
    // Nothing is sent when the server's identity is not confirmed.
    QCoro::Task<bool> fetchToken();
    // Whether the record has what a token request needs: credentials and an address.
    static bool canAskToken(const Server &server);
    // fetchToken without waiting for it, when the record can ask.
    void requestToken();

    // Opens a new event websocket and sends the credentials; the earlier
    // channel stays open until a message arrives on it or the next refresh.
    void openWebsocket(const QString &username, const QString &password);
    // The same, once the server's identity is confirmed (at once without an
    // identity). One check per path at a time: a check under way for the path
    // the server left does not hold back the one for its new path.
    QCoro::Task<> openWebsocketChecked(QString username, QString password);
    void closeReplacedChannels();
    // Every channel closed (sign-out, window close).
    void closeAll();
    bool isCurrentChannel(const QWebSocket *channel) const;
    // The event websocket opened last (none before the first or after closeAll).
    QWebSocket *channel() const { return m_channel.get(); }
    // Messages of the current channel are listened to.
    bool listening() const { return bool(m_subscription); }
    bool ownsChannel(const QWebSocket *channel) const;

    // What one websocket text did to the record.
    enum class Applied { nothing, status, usbMounted, usbRemoved, otherEvent, broken };
    // Applies a message of the current channel. Text that is not JSON throws
    // (the caller's guard logs it); a message breaking a type rule closes the
    // channel and answers `broken`.
    Applied applyMessage(QWebSocket *channel, const QString &text);

    // The host status read of the refresh timer.
    QCoro::Task<> inteliUpdate();
    QCoro::Task<> getKodiLiveStatus();
    // Sent without waiting; the answer is not used.
    void powerCall(const QString &path);
    // A 401 clears the token and asks for a new one; answers whether it was one.
    bool refusedToken(const HttpResponse &response);

    static constexpr qint64 maxMessageBytes = 1 << 20;
    static constexpr qint64 maxHostAnswerBytes = 1 << 20;
    static constexpr int maxUsbSticks = 32;

signals:
    // Fields of the record changed: a copy of the list should be published.
    void changed();
    // A text arrived on one of this session's channels.
    void messageReceived(QWebSocket *channel, const QString &text);
    void tokenSettled();

private:
    std::shared_ptr<Server> m_server;
    ServerIdentity *m_identity;
    HostFigures m_figures;
    // The path ("ssh ws") whose identity check for a websocket is under way; empty: none.
    QString m_websocketCheckFor;
    // The channel whose first status was logged (compared, never dereferenced).
    const QWebSocket *m_liveChannel = nullptr;
    std::shared_ptr<QWebSocket> m_channel;
    QMetaObject::Connection m_subscription;
    QList<std::shared_ptr<QWebSocket>> m_replacedChannels;
    // The address a token request is under way to; empty: none.
    QString m_tokenFetchFor;
    bool m_kodiInFlight = false;
    bool m_hostReadInFlight = false;
    bool m_lastTokenPassGoesOn = true;
};

} // namespace varnok
