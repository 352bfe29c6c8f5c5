/*
 * Keeps one server's portal session: it fetches the bearer token, holds the event websocket, reads
 * the host status and sends calls whose answer does not matter. Results go into the shared Server
 * record and the session's figures, and listeners hear of them through signals. The token comes
 * first, since a host read without one only asks for it; a 401 drops the token and starts that
 * round again. Coroutines may outlive the session, so they hold the Server by shared pointer and
 * check a QPointer after waiting before they touch members.
 */
#include "services/portal/portal_session.h"

#include "durations.h"
#include "globals.h"
#include "services/local_db/server.h"
#include "services/portal/host_status.h"
#include "services/portal/json_reader.h"
#include "services/portal/ws_message.h"
#include "services/server_identity.h"
#include "utilities/async.h"
#include "utilities/errors.h"
#include "utilities/http_retry.h"
#include "utilities/logger.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>

namespace varnok {

namespace {

QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A channel ends with its last holder; closing it then is the socket's own business.
std::shared_ptr<QWebSocket> newChannel()
{
    return std::shared_ptr<QWebSocket>(new QWebSocket, [](QWebSocket *socket) {
        // Handlers are cut first, so that abort() cannot call back into them. Deletion is deferred
        // because the last holder may let go inside one of the socket's own signals, as the
        // disconnected handler in openWebsocket can.
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    });
}

// The parameters are taken by value because the task is also started detached, after which the
// caller's objects are gone. Whatever status comes back counts as done; only an exception is
// logged, under the path.
QCoro::Task<> getIgnoringAnswer(HttpClient client, QUrl url, QString path)
{
    try {
        QCoro::Task<HttpResponse> sent = client.send(HttpRequest::get(url, durations.portalTimeout));
        co_await std::move(sent);
    } catch (const std::exception &e) {
        logger->d(QStringLiteral("err on ") + path, e);
    }
}

} // namespace

PortalSession::PortalSession(std::shared_ptr<Server> server, ServerIdentity *identity, QObject *parent)
    : QObject(parent), m_server(std::move(server)), m_identity(identity)
{
}

PortalSession::~PortalSession()
{
    closeAll();
}

// The token is copied in when the client is made, so a client must be built anew for each request
// to pick up a renewed one. Without a usable token the client still works, but sends no bearer
// header.
HttpClient PortalSession::clientFor(const Server &server)
{
    HttpClient client;
    // Not to a server that is not the one it was.
    if (hasToken(server) && !server.changedHostKey)
        client.setBearer(*server.portalHttpToken);
    return client;
}

QUrl PortalSession::urlFor(const Server &server, const QString &path)
{
    return QUrl(QStringLiteral("http://") + server.portalHttp.value_or(QString()) + path);
}

bool PortalSession::hasToken(const Server &server)
{
    return server.portalHttpToken && !server.portalHttpToken->isEmpty();
}

// --- Token ---

bool PortalSession::canAskToken(const Server &server)
{
    // Name and password need only be present, even if empty, but the address must have text.
    // fetchToken dereferences the name and the password unchecked, so this must hold before it is
    // called.
    return server.portalUserName && server.portalPwd && server.portalHttp && !server.portalHttp->isEmpty();
}

void PortalSession::requestToken()
{
    if (!canAskToken(*m_server))
        return;
    // The pointer is passed as a parameter, not captured: parameters are kept in the coroutine's
    // frame, while captures would vanish with the temporary lambda at the first wait.
    startDetached([](QPointer<PortalSession> session) -> QCoro::Task<> {
        if (!session)
            co_return;
        QCoro::Task<bool> fetched = session->fetchToken();
        co_await std::move(fetched);
    }(QPointer<PortalSession>(this)));
}

// Answers whether a pass over several servers should go on. Only a token answer with a status
// other than 200 gives false; a network error, an unreadable answer or a failed identity check
// gives true. Concurrent calls for the same address share one request and its result.
QCoro::Task<bool> PortalSession::fetchToken()
{
    QPointer<PortalSession> self(this);
    const std::shared_ptr<Server> server = m_server;
    const QString address = server->portalHttp.value_or(QString());
    // A second caller for the address being asked sends nothing: it waits for the signal and takes
    // the result the first one left.
    if (!m_tokenFetchFor.isEmpty() && m_tokenFetchFor == address) {
        co_await qCoro(this, &PortalSession::tokenSettled);
        co_return self ? m_lastTokenPassGoesOn : false;
    }
    ServerIdentity *identity = m_identity;
    const QUrl url = urlFor(*server, QStringLiteral("/auth/token"));
    logger->t(url.toString());
    registerSecret(*server->portalPwd);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("username"), *server->portalUserName);
    form.addQueryItem(QStringLiteral("password"), *server->portalPwd);
    // Set before the first wait of this request, so that a call arriving during the identity check
    // already finds it and joins.
    m_tokenFetchFor = address;
    // A request for an address the server has left since settles nobody's wait.
    auto settle = [this, address](bool goesOn) {
        if (m_tokenFetchFor != address)
            return;
        // The field is cleared and the result stored before the signal, because woken callers read
        // the result and may start a new fetch at once. The lambda uses the session, so it may run
        // only while that still exists.
        m_tokenFetchFor.clear();
        m_lastTokenPassGoesOn = goesOn;
        emit tokenSettled();
    };
    bool goOn = true;
    try {
        if (identity) {
            // The identity is checked before the form is sent, as the form carries the password.
            QCoro::Task<bool> checked = identity->allowsSecrets(server);
            const bool allowed = co_await std::move(checked);
            if (!allowed) {
                // The pass goes on with the other servers; this one gets nothing.
                if (self) {
                    emit changed();
                    settle(true);
                }
                co_return true;
            }
            if (!self)
                co_return true;
        }
        const HttpRequest request = HttpRequest::form(url, form, durations.portalTimeout);
        QCoro::Task<HttpResponse> sent = sendWithRetry(HttpClient(), request, retryOnNetworkErrors(8));
        const HttpResponse response = co_await std::move(sent);
        if (response.status != 200) {
            logger->e(QStringLiteral("token refused by %1 with status %2").arg(server->portalHttp.value_or(QString())).arg(response.status));
            goOn = false;
        } else {
            QJsonObject answer = response.json().object();
            const QJsonValue token = answer.value(QStringLiteral("access_token"));
            if (!token.isString() || token.toString().isEmpty())
                throw FormatError(QStringLiteral("the token answer has no \"access_token\""));
            // The token is registered as a secret and then taken out of the answer, both before
            // the rest of the answer is logged.
            registerSecret(token.toString());
            answer.remove(QStringLiteral("access_token"));
            logger->t(QStringLiteral("token answer: ") + jsonText(answer));
            server->portalHttpToken = token.toString();
            server->portalHttpTokenSetAt = Timestamp::now();
            server->online = true;
            if (self)
                emit changed();
        }
    } catch (const std::exception &e) {
        // An exception also stamps the time if there was none; the stamp of an earlier token is
        // kept.
        if (!server->portalHttpTokenSetAt)
            server->portalHttpTokenSetAt = Timestamp::now();
        logger->d(QStringLiteral("err on _getHttpToken"), e);
    }
    if (!self)
        co_return goOn;
    settle(goOn);
    co_return goOn;
}

// --- Event websocket ---

void PortalSession::openWebsocket(const QString &username, const QString &password)
{
    registerSecret(password);
    Server &server = *m_server;
    // The old channel is kept, with its message subscription, until it disconnects or
    // closeReplacedChannels is called, so its messages still arrive while the new one connects.
    if (m_channel)
        m_replacedChannels.append(m_channel);
    const std::shared_ptr<QWebSocket> channel = newChannel();
    QWebSocket *raw = channel.get();
    // A status message is a few hundred bytes: anything near a mebibyte is not one.
    raw->setMaxAllowedIncomingMessageSize(maxMessageBytes);
    raw->setMaxAllowedIncomingFrameSize(maxMessageBytes);
    const QString hello = username + QLatin1Char(':') + password;
    // The credentials are the first message on the socket, sent once it is connected. The handler
    // holds the raw pointer: a shared one would make the socket keep itself alive.
    connect(raw, &QWebSocket::connected, raw, [raw, hello] { raw->sendTextMessage(hello); });
    connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), raw, [raw](QAbstractSocket::SocketError) {
        logger->d(QStringLiteral("err on websocket stream"), NetworkError(NetworkError::Kind::Socket, raw->errorString()));
    });
    connect(raw, &QWebSocket::disconnected, this, [this, raw] {
        m_replacedChannels.removeIf([raw](const auto &c) { return c.get() == raw; });
    });
    // Only the newest subscription is remembered; closeAll uses it to silence the current channel.
    m_subscription = connect(raw, &QWebSocket::textMessageReceived, this,
                                    [this, raw](const QString &text) { emit messageReceived(raw, text); });
    m_channel = channel;
    raw->open(QUrl(QStringLiteral("ws://") + server.portalWs.value_or(QString())));
}

QCoro::Task<> PortalSession::openWebsocketChecked(QString username, QString password)
{
    QPointer<PortalSession> self(this);
    ServerIdentity *identity = m_identity;
    if (identity) {
        // One check per path at a time: the refresh asks again while one waits for a slow SSH port.
        const std::shared_ptr<Server> server = m_server;
        // The key joins both addresses, so a change of either one counts as a new path and gets
        // its own check.
        const QString path = server->portalSsh.value_or(QString()) + QLatin1Char(' ') + server->portalWs.value_or(QString());
        if (m_websocketCheckFor == path)
            co_return;
        m_websocketCheckFor = path;
        QCoro::Task<bool> checked = identity->allowsSecrets(server);
        const bool allowed = co_await std::move(checked);
        // If the path went from A to B during the wait, the later call has stored B; the check of
        // A then leaves without clearing that entry or opening a socket.
        if (!self || m_websocketCheckFor != path)
            co_return; // the server moved meanwhile: the check of its new path decides
        m_websocketCheckFor.clear();
        if (!allowed) {
            emit changed();
            co_return;
        }
    }
    openWebsocket(username, password);
}

void PortalSession::closeReplacedChannels()
{
    // The list is emptied before the loop, since closing a socket can run the disconnected
    // handler, which removes from the same list. The exchanged copy keeps the sockets alive until
    // the loop is over.
    for (const auto &channel : std::exchange(m_replacedChannels, {}))
        channel->close();
}

void PortalSession::closeAll()
{
    closeReplacedChannels();
    if (const auto channel = std::exchange(m_channel, nullptr)) {
        // Unsubscribed before closing, so that no late message of this channel is reported any
        // more.
        disconnect(m_subscription);
        m_subscription = {};
        channel->close();
    }
}

bool PortalSession::isCurrentChannel(const QWebSocket *channel) const
{
    return m_channel.get() == channel;
}

// True for replaced channels as well, whose messages keep coming until they are closed.
bool PortalSession::ownsChannel(const QWebSocket *channel) const
{
    return isCurrentChannel(channel)
        || std::any_of(m_replacedChannels.cbegin(), m_replacedChannels.cend(), [channel](const auto &c) { return c.get() == channel; });
}

// Applies one message to the figures and tells the caller what kind it was. Valid JSON marks the
// server online even before its content is understood; a message that then fails to be read closes
// the channel and gives "broken", without a new update time.
PortalSession::Applied PortalSession::applyMessage(QWebSocket *channel, const QString &text)
{
    Server &server = *m_server;
    // Text that is not JSON is not handled here: it goes to the guard.
    const QJsonValue json = JsonReader::parse(text, JsonReader::Integers::marked);
    if (json.isNull())
        return Applied::nothing;
    server.online = true;
    try {
        const WsMessage message = WsMessage::fromJson(json);
        Applied applied = Applied::otherEvent;
        if (message.kind == WsMessage::Kind::status) {
            m_figures.cpuLoad = message.cpuLoad;
            m_figures.cpuTemp = message.cpuTemp;
            m_figures.memLoad = message.memLoad;
            m_figures.trafficDown = message.trafficDown;
            m_figures.trafficUp = message.trafficUp;
            applied = Applied::status;
            // Once per channel: that the figures are live, and over which path.
            if (m_liveChannel != channel) {
                m_liveChannel = channel;
                logger->i(QStringLiteral("live figures from %1 (%2): cpu %3 %, memory %4 %")
                              .arg(server.name.value_or(QString()), server.portalWs.value_or(QString()))
                              .arg(m_figures.cpuLoad, 0, 'f', 0)
                              .arg(m_figures.memLoad, 0, 'f', 0));
            }
        } else if (message.isUsbMounted()) {
            logger->i(message.body.toVariantMap());
            // One entry per stick: a repeated message replaces its earlier one.
            const QVariantMap stick = message.body.toVariantMap();
            const QVariant dbusPath = stick.value(QStringLiteral("dbus_path"));
            // Sticks are told apart by "dbus_path" alone, so entries lacking it count as the same
            // stick. Removing the earlier entry first also means that a repeated message at the
            // limit does not push out another stick.
            m_figures.usbSticks.removeIf([&](const QVariantMap &known) { return known.value(QStringLiteral("dbus_path")) == dbusPath; });
            if (m_figures.usbSticks.size() >= maxUsbSticks)
                m_figures.usbSticks.removeFirst();
            m_figures.usbSticks.append(stick);
            applied = Applied::usbMounted;
        } else if (message.isUsbRemoved()) {
            const QVariant dbusPath = message.body.value(QStringLiteral("dbus_path")).toVariant();
            m_figures.usbSticks.removeIf([&](const QVariantMap &stick) { return stick.value(QStringLiteral("dbus_path")) == dbusPath; });
            applied = Applied::usbRemoved;
        }
        m_figures.wsUpdatedAt = Timestamp::now();
        return applied;
    } catch (const std::exception &e) {
        channel->close();
        logger->e(QStringLiteral("err on websocket"), e);
        return Applied::broken;
    }
}

// --- Host status ---

QCoro::Task<> PortalSession::inteliUpdate()
{
    QPointer<PortalSession> self(this);
    const std::shared_ptr<Server> server = m_server;
    // A server marked as changed is asked nothing but its identity again (through the token's check).
    if (!hasToken(*server) || server->changedHostKey) {
        requestToken();
        co_return;
    }
    // The time is set only after a successful read, so a failed one may be repeated at the next
    // refresh without waiting out the interval.
    if (m_figures.hostUpdatedAt && m_figures.hostUpdatedAt->millisecondsTo(Timestamp::now()) < qint64(durations.hostStatusThrottle.count()))
        co_return;
    // One read at a time: against a portal that hangs, reads would pile up one per refresh.
    if (m_hostReadInFlight)
        co_return;
    m_hostReadInFlight = true;
    // Clears the flag on every way out, exceptions included; a flag left set would block all later
    // reads. It goes through the QPointer because the session may be gone by then.
    struct Settled {
        QPointer<PortalSession> session;
        ~Settled()
        {
            if (session)
                session->m_hostReadInFlight = false;
        }
    } settled{self};
    try {
        HttpRequest request = HttpRequest::get(urlFor(*server, QStringLiteral("/host/")), durations.portalTimeout);
        request.maxBodyBytes = maxHostAnswerBytes;
        QCoro::Task<HttpResponse> sent = sendWithRetry(clientFor(*server), request, retryAttempts(2));
        const HttpResponse response = co_await std::move(sent);
        if (!self)
            co_return;
        // Must come before expectStatus, which would otherwise see the 401 first and the token
        // would not be renewed.
        if (refusedToken(response))
            co_return;
        response.expectStatus(200);
        const HostStatus status = HostStatus::parse(response.json().object());
        status.applyTo(*server);
        server->online = true;
        m_figures.hostUpdatedAt = Timestamp::now();
        emit changed();
        // Detached, so that this read ends without waiting for the second request.
        startDetached(getKodiLiveStatus());
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on inteliUpdate of ") + server->supabaseId.value_or(QStringLiteral("null")), e);
    }
}

QCoro::Task<> PortalSession::getKodiLiveStatus()
{
    QPointer<PortalSession> self(this);
    // One at a time: a portal that hangs here must not collect them.
    if (m_kodiInFlight)
        co_return;
    m_kodiInFlight = true;
    const QString path = QStringLiteral("/gnome/kodi-live");
    QCoro::Task<> asked = getIgnoringAnswer(clientFor(*m_server), urlFor(*m_server, path), path);
    co_await std::move(asked);
    if (self)
        m_kodiInFlight = false;
}

bool PortalSession::refusedToken(const HttpResponse &response)
{
    if (response.status != 401)
        return false;
    // The portal no longer takes the token: a new one, and the next read uses it.
    logger->w(QStringLiteral("token refused by ") + m_server->portalHttp.value_or(QString()) + QStringLiteral(", asking for a new one"));
    // The token is dropped before a new one is requested: until that arrives, inteliUpdate finds
    // none and asks for a token instead of reading, joining the fetch under way.
    m_server->portalHttpToken.reset();
    requestToken();
    return true;
}

// Returns at once; the caller never learns the outcome, and a failure shows only in the log.
void PortalSession::powerCall(const QString &path)
{
    startDetached(getIgnoringAnswer(clientFor(*m_server), urlFor(*m_server, path), path));
}

} // namespace varnok
