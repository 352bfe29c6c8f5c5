// DbServerManager: the portal session (token and event websocket), the host
// status read and the small power and media calls.

#include "models/db_server_manager.h"

#include "durations.h"
#include "globals.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/portal/host_status.h"
#include "services/portal/json_reader.h"
#include "services/portal/ws_message.h"
#include "utilities/async.h"
#include "utilities/errors.h"
#include "utilities/logger.h"
#include "utilities/retry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QWebSocket>

namespace varnok {

namespace {

// Keeps the portal session of each server and writes what it learns into the Server records, after
// which publishCopy passes the change on. The user name, password and portal address must be in
// place first: getHttpToken trades them for a bearer token, and the host status read needs that
// token. The event websocket authenticates on its own with the account's credentials, and its
// messages find their server through the channel pointer. Power and media calls are sent without
// looking at the answer.
QUrl portalUrl(const Server &server, const QString &path)
{
    return QUrl(QStringLiteral("http://") + server.portalHttp.value_or(QString()) + path);
}

// An empty token counts as none, so no empty bearer header is ever set from it.
bool hasToken(const Server &server)
{
    return server.portalHttpToken && !server.portalHttpToken->isEmpty();
}

// The by-value parameters live in the coroutine frame, which is what keeps the references in the
// lambda valid across retries.
QCoro::Task<HttpResponse> sendWithRetry(HttpClient client, HttpRequest request, RetryOptions options)
{
    auto attempt = [&client, &request]() { return client.send(request); };
    QCoro::Task<HttpResponse> sent = retry(attempt, options);
    co_return co_await std::move(sent);
}

// An error status goes unnoticed and an exception is logged at debug level, so callers cannot
// learn whether the request worked. It is sent once, without retries.
QCoro::Task<> getIgnoringAnswer(std::shared_ptr<Server> server, QString path)
{
    try {
        const HttpClient client = DbServerManager::portalClient(*server);
        const HttpRequest request = HttpRequest::get(portalUrl(*server, path));
        QCoro::Task<HttpResponse> sent = client.send(request);
        co_await std::move(sent);
    } catch (const std::exception &e) {
        logger->d(QStringLiteral("err on ") + path, e);
    }
}

QString jsonText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A channel ends with its last holder; closing it then is the socket's own business.
std::shared_ptr<QWebSocket> newChannel()
{
    return std::shared_ptr<QWebSocket>(new QWebSocket, [](QWebSocket *socket) {
        // Handlers are cut off first so that aborting does not call back into them. Deletion is
        // deferred because the last holder may let go during one of the socket's own signals.
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    });
}

} // namespace

// Builds a new client for each call, so a token fetched in the meantime is picked up.
HttpClient DbServerManager::portalClient(const Server &server)
{
    HttpClient client;
    if (hasToken(server))
        client.setBearer(*server.portalHttpToken);
    return client;
}

// --- Token ---

QCoro::Task<> DbServerManager::getHttpToken(ServerList servers)
{
    QPointer<DbServerManager> self(this);
    for (const auto &server : servers) {
        // Besides skipping servers that are not ready, this establishes what fetchToken needs,
        // since it dereferences these three fields unchecked.
        if (!server->portalUserName || !server->portalPwd || !server->portalHttp || server->portalHttp->isEmpty())
            continue;
        QCoro::Task<bool> fetched = fetchToken(server);
        const bool goOn = co_await std::move(fetched);
        // A refused token ends the round for the remaining servers as well.
        if (!self || !goOn)
            co_return;
    }
}

// The result says whether the round should go on, not whether a token was received: a status other
// than 200 gives false, while a network failure or an unusable answer is logged and gives true.
QCoro::Task<bool> DbServerManager::fetchToken(std::shared_ptr<Server> server)
{
    QPointer<DbServerManager> self(this);
    const QUrl url = portalUrl(*server, QStringLiteral("/auth/token"));
    logger->t(url.toString());
    registerSecret(*server->portalPwd);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("username"), *server->portalUserName);
    form.addQueryItem(QStringLiteral("password"), *server->portalPwd);
    try {
        const HttpRequest request = HttpRequest::form(url, form, durations.portalTimeout);
        const RetryOptions options = retryOnNetworkErrors(8);
        const HttpClient plain;
        QCoro::Task<HttpResponse> sent = sendWithRetry(plain, request, options);
        const HttpResponse response = co_await std::move(sent);
        if (response.status != 200) {
            logger->e(QStringLiteral("token refused by %1 with status %2").arg(*server->portalHttp).arg(response.status));
            co_return false;
        }
        QJsonObject answer = response.json().object();
        const QJsonValue token = answer.value(QStringLiteral("access_token"));
        // The throw lands in the catch below, so an answer without a token is treated like a
        // failed request and the earlier token stays.
        if (!token.isString() || token.toString().isEmpty())
            throw FormatError(QStringLiteral("the token answer has no \"access_token\""));
        registerSecret(token.toString());
        // Removed before the answer is logged, so the token does not end up in that line.
        answer.remove(QStringLiteral("access_token"));
        logger->t(QStringLiteral("token answer: ") + jsonText(answer));
        server->portalHttpToken = token.toString();
        server->portalHttpTokenSetAt = Timestamp::now();
        server->online = true;
        // The shared pointer keeps the server valid for the writes above even if the manager has
        // gone; publishing needs the manager.
        if (self)
            publishCopy();
    } catch (const std::exception &e) {
        // Marks a first attempt that failed but never replaces an earlier time, so a set timestamp
        // alone does not prove that a token exists.
        if (!server->portalHttpTokenSetAt)
            server->portalHttpTokenSetAt = Timestamp::now();
        logger->d(QStringLiteral("err on _getHttpToken"), e);
    }
    co_return true;
}

// --- Event websocket ---

void DbServerManager::setupWebsocket(const ServerList &servers)
{
    for (const auto &server : servers) {
        // Having wan alone is not enough: such a server gets its websocket address together with
        // the vpn state, once the overlay has assigned its forwards.
        if (!server->states.contains(ServerState::lan) && !server->states.contains(ServerState::vpn))
            continue;
        std::shared_ptr<LocalAcct> acct;
        try {
            acct = localStore->load(server->localAcct);
        } catch (const std::exception &e) {
            logger->e(QStringLiteral("err on setupWebsocket"), e);
            // Stops the whole loop, so the servers after this one get no channel in this call.
            return;
        }
        if (!acct)
            return;
        openWebsocket(server, acct->username.value_or(QString()), acct->password.value_or(QString()));
    }
}

void DbServerManager::openWebsocket(const std::shared_ptr<Server> &server, const QString &username, const QString &password)
{
    registerSecret(password);
    // The earlier channel stays open: a message on it closes it, or the next refresh tick does.
    if (server->wsChannel)
        m_replacedChannels.append(server->wsChannel);
    const std::shared_ptr<QWebSocket> channel = newChannel();
    QWebSocket *raw = channel.get();
    // The first message on a new connection is the login, user name and password joined by a
    // colon: u and p give "u:p".
    const QString hello = username + QLatin1Char(':') + password;
    // The lambda holds the raw pointer because a shared one, stored in the socket's own
    // connection, would keep the socket alive forever. Using the socket as context ends the
    // connection with it.
    connect(raw, &QWebSocket::connected, raw, [raw, hello] { raw->sendTextMessage(hello); });
    connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), raw, [raw](QAbstractSocket::SocketError) {
        logger->d(QStringLiteral("err on websocket stream"), NetworkError(NetworkError::Kind::Socket, raw->errorString()));
    });
    // Drops the list's hold on a replaced channel once it has closed. For the current channel
    // nothing matches and the list is unchanged.
    connect(raw, &QWebSocket::disconnected, this, [this, raw] {
        m_replacedChannels.removeIf([raw](const auto &c) { return c.get() == raw; });
    });
    // The guard keeps an exception, such as one from text that is not JSON, from escaping a slot
    // into Qt's event loop.
    server->wsSubscription = connect(raw, &QWebSocket::textMessageReceived, this,
                                     [this, raw](const QString &text) { runGuarded([&] { wsEventHandler(raw, text); }); });
    // Assigned before opening, since wsEventHandler recognises the server by this pointer and
    // closes a channel it cannot match.
    server->wsChannel = channel;
    raw->open(QUrl(QStringLiteral("ws://") + server->portalWs.value_or(QString())));
}

void DbServerManager::closeReplacedChannels()
{
    // The list is emptied before any channel is closed: closing can emit disconnected, whose
    // handler removes entries from m_replacedChannels and would otherwise disturb this loop.
    for (const auto &channel : std::exchange(m_replacedChannels, {}))
        channel->close();
}

// Matches the channel to a server, then updates that server by message kind. Messages handled to
// the end stamp wsUpdatedAt and publish, including kinds that no branch below knows.
void DbServerManager::wsEventHandler(QWebSocket *channel, const QString &text)
{
    std::shared_ptr<Server> server;
    for (const auto &s : std::as_const(m_state)) {
        if (s->wsChannel.get() == channel) {
            server = s;
            break;
        }
    }
    if (!server) {
        // A channel that was replaced: close it.
        channel->close();
        logger->d(QStringLiteral("websocket StateError"), StateError(QStringLiteral("no server holds this channel")));
        return;
    }
    // Text that is not JSON is not handled here: it goes to the guard.
    const QJsonValue json = JsonReader::parse(text, JsonReader::Integers::marked);
    if (json.isNull())
        return;
    // Set before the message is decoded, so even one that turns out to be unreadable shows that
    // the server is there.
    server->online = true;
    QPointer<DbServerManager> self(this);
    try {
        const WsMessage message = WsMessage::fromJson(json);
        if (message.kind == WsMessage::Kind::status) {
            server->cpuLoad = message.cpuLoad;
            server->cpuTemp = message.cpuTemp;
            server->memLoad = message.memLoad;
            server->trafficDown = message.trafficDown;
            server->trafficUp = message.trafficUp;
        } else if (message.isUsbMounted()) {
            logger->i(message.body.toVariantMap());
            server->usbSticks.append(message.body.toVariantMap());
            // Selection comes before navigation so that the page opens for this server; it may
            // also end the manager, hence the check that follows.
            setSelectedIndex(indexOf(server.get()));
            if (!self)
                return;
            eventBus->fire(PageNavigationEvent{QLatin1String(cardReaderRoute)});
        } else if (message.isUsbRemoved()) {
            const QVariant dbusPath = message.body.value(QStringLiteral("dbus_path")).toVariant();
            // Removes every entry with this path: with sticks p1, p2, p1, a removal of p1 leaves
            // p2.
            server->usbSticks.removeIf([&](const QVariantMap &stick) { return stick.value(QStringLiteral("dbus_path")) == dbusPath; });
            setSelectedIndex(indexOf(server.get()));
            if (!self)
                return;
            const QList<QVariantMap> remaining = server->usbSticks;
            logger->t([remaining] {
                QJsonArray sticks;
                for (const auto &s : remaining)
                    sticks.append(QJsonObject::fromVariantMap(s));
                return QStringLiteral("usb sticks: ") + QString::fromUtf8(QJsonDocument(sticks).toJson(QJsonDocument::Compact));
            });
        }
        server->wsUpdatedAt = Timestamp::now();
        publishCopy();
    } catch (const std::exception &e) {
        // A message that cannot be processed costs the server its channel; later messages are not
        // waited for on it.
        channel->close();
        logger->e(QStringLiteral("err on websocket"), e);
    }
}

// --- Host status ---

QCoro::Task<> DbServerManager::inteliUpdate(std::shared_ptr<Server> server)
{
    QPointer<DbServerManager> self(this);
    // Without a token this call just starts fetching one and leaves; the status is read by a later
    // call.
    if (!hasToken(*server)) {
        const ServerList one{server};
        startDetached(getHttpToken(one));
        co_return;
    }
    // Skips the read if the last good one is too recent. hostUpdatedAt is set on success alone, so
    // a failed read does not hold back the next attempt.
    if (server->hostUpdatedAt && server->hostUpdatedAt->millisecondsTo(Timestamp::now()) < qint64(durations.hostStatusThrottle.count()))
        co_return;
    try {
        const HttpRequest request = HttpRequest::get(portalUrl(*server, QStringLiteral("/host/")), durations.portalTimeout);
        const RetryOptions options = retryAttempts(2);
        const HttpClient client = portalClient(*server);
        QCoro::Task<HttpResponse> sent = sendWithRetry(client, request, options);
        const HttpResponse response = co_await std::move(sent);
        if (!self)
            co_return;
        // Checked before parsing, so an error answer is not applied to the server as host status.
        response.expectStatus(200);
        const HostStatus status = HostStatus::parse(response.json().object());
        status.applyTo(*server);
        server->online = true;
        server->hostUpdatedAt = Timestamp::now();
        publishCopy();
        // Started detached after a good read, so a slow or failing answer does not delay or undo
        // the update.
        startDetached(getKodiLiveStatus(server));
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on inteliUpdate of ") + server->supabaseId.value_or(QStringLiteral("null")), e);
    }
}

QCoro::Task<> DbServerManager::getKodiLiveStatus(std::shared_ptr<Server> server)
{
    const QString path = QStringLiteral("/gnome/kodi-live");
    QCoro::Task<> asked = getIgnoringAnswer(server, path);
    co_await std::move(asked);
}

// --- Power ---

void DbServerManager::reboot(const std::shared_ptr<Server> &server)
{
    firePowerCall(server, QStringLiteral("/gnome/sys-reboot"));
}

void DbServerManager::shutdown(const std::shared_ptr<Server> &server)
{
    firePowerCall(server, QStringLiteral("/gnome/sys-shutdown"));
}

// Does nothing for a null server. The call runs detached and its coroutine holds the server, so
// the caller may drop its own pointer right away.
void DbServerManager::firePowerCall(const std::shared_ptr<Server> &server, const QString &path)
{
    if (server)
        startDetached(getIgnoringAnswer(server, path));
}

} // namespace varnok
