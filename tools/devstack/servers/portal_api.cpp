/*
 * Dispatches portal requests by path and turns the server's state into JSON answers. Token and
 * echo are served without a login; for the rest, handle first rejects unknown paths, then asks the
 * server for the bearer's account, and only then calls the route's method. The class keeps no
 * state of its own beyond the reference to the server, which holds the accounts, tokens, settings
 * and download tasks. Route methods send their own errors, so control simply returns once one has
 * answered.
 */
#include "portal_api.h"

#include "home_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

namespace devstack {

namespace {
// Sends the 405 itself, so callers only have to stop on false. HEAD is let through wherever GET is
// expected.
bool expectMethod(const HttpServerRequest &request, const char *method, PeerResponder &responder)
{
    if (request.method == method || (qstrcmp(method, "GET") == 0 && request.method == "HEAD"))
        return true;
    responder.respondError(405, QStringLiteral("Method Not Allowed"));
    return false;
}

// A setting left empty reaches the client as JSON null, not as an empty text.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}
} // namespace

// Splits into pairs before decoding, so an escaped separator inside a value does no harm:
// a=1%262&b=x+y gives a the value 1&2 and b the value x y. When a key comes twice, the later value
// replaces the earlier one.
QMap<QString, QString> PortalApi::formFields(const QByteArray &body)
{
    QMap<QString, QString> fields;
    for (QByteArray pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        // Plus signs must become spaces before the percent decoding; in the other order a %2B,
        // which means a real plus, would end up as a space too.
        pair.replace('+', ' ');
        // Only the first equals sign divides, so a=b=c has the value b=c. A pair without one is a
        // key with an empty value.
        const int eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        fields.insert(QUrl::fromPercentEncoding(key), QUrl::fromPercentEncoding(value));
    }
    return fields;
}

void PortalApi::handle(const HttpServerRequest &request, PeerResponder responder)
{
    const QString &path = request.path;
    if (path == QLatin1String("/auth/token")) {
        if (expectMethod(request, "POST", responder))
            token(request, responder);
        return;
    }
    if (path == QLatin1String("/echo")) {
        if (expectMethod(request, "GET", responder))
            responder.respondJson(200, QJsonObject{{QStringLiteral("echo"), QStringLiteral("varnok-portal")},
                                                   {QStringLiteral("hostname"), m_server.config().hostname}});
        return;
    }
    // The host path is matched exactly, with or without its slash, so /hostname is unknown. That
    // is why the looser "/host" prefix test after the login can only meet these two forms.
    const bool known = path == QLatin1String("/host/") || path == QLatin1String("/host")
        || path.startsWith(QLatin1String("/gnome/")) || path.startsWith(QLatin1String("/dir/"))
        || path.startsWith(QLatin1String("/dl/"));
    if (!known) {
        responder.respondError(404, QStringLiteral("Not Found"));
        return;
    }
    // Runs after the path check, so an unknown path gets 404 even without a token, and a known one
    // gets 401.
    const ServerAccount *account = m_server.bearerAccount(request);
    if (!account) {
        responder.respondJson(401, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Not authenticated")}},
                              {{"WWW-Authenticate", "Bearer"}});
        return;
    }
    if (path.startsWith(QLatin1String("/host"))) {
        if (expectMethod(request, "GET", responder))
            host(responder);
    } else if (path.startsWith(QLatin1String("/gnome/"))) {
        // Cuts the 7 characters of "/gnome/", which leaves only the action, such as sys-reboot.
        if (expectMethod(request, "GET", responder))
            gnome(path.mid(7), *account, responder);
    } else if (path.startsWith(QLatin1String("/dl/"))) {
        // No method is checked here because it depends on the action: list is a GET, the others
        // are POSTs.
        downloads(path.mid(4), request, responder);
    } else {
        m_server.dirApi().handle(request, responder, *account);
    }
}

// Absent fields give 422 and a failed password check gives 401. A field that is present but empty
// counts as given and goes on to the password check.
void PortalApi::token(const HttpServerRequest &request, PeerResponder &responder)
{
    const QMap<QString, QString> fields = formFields(request.body);
    if (!fields.contains(QStringLiteral("username")) || !fields.contains(QStringLiteral("password"))) {
        responder.respondError(422, QStringLiteral("username and password are required form fields"));
        return;
    }
    const QString username = fields.value(QStringLiteral("username"));
    if (!m_server.checkPassword(username, fields.value(QStringLiteral("password")))) {
        responder.respondJson(401, QJsonObject{{QStringLiteral("detail"), QStringLiteral("Incorrect username or password")}},
                              {{"WWW-Authenticate", "Bearer"}});
        return;
    }
    responder.respondJson(200, QJsonObject{{QStringLiteral("access_token"), m_server.tokens().issue(username)},
                                           {QStringLiteral("token_type"), QStringLiteral("bearer")}});
}

// Numbers are sent as texts, and lan_info is a JSON object serialized into a text, so a client has
// to parse that field a second time.
void PortalApi::host(PeerResponder &responder)
{
    const HomeServerConfig &c = m_server.config();
    // The last octet, written in hexadecimal, ends the v6 address: an overlay address ending in
    // .26 gives one ending in ::1a.
    const QStringList octets = c.overlayIp.split(QLatin1Char('.'));
    const QJsonObject lan{
        {QStringLiteral("eth0_v4"), textOrNull(c.lanCidr)},
        {QStringLiteral("eth0_v6"), QJsonValue::Null},
        {QStringLiteral("wlan0_v4"), QJsonValue::Null},
        {QStringLiteral("wlan0_v6"), QJsonValue::Null},
        {QStringLiteral("tailscale0_v4"), textOrNull(c.overlayIp)},
        {QStringLiteral("tailscale0_v6"),
         c.overlayIp.isEmpty() ? QJsonValue(QJsonValue::Null)
                               : QJsonValue(QStringLiteral("fd7a:115c:a1e0::%1").arg(octets.last().toInt(), 0, 16))},
    };
    QJsonObject status{
        {QStringLiteral("hostname"), c.hostname},
        {QStringLiteral("uptime"), QString::number(m_server.uptimeSeconds(), 'f', 2)},
        {QStringLiteral("total_uptime"), QString::number(m_server.totalUptimeSeconds(), 'f', 2)},
        {QStringLiteral("disk_total"), QString::number(c.diskTotalBytes)},
        {QStringLiteral("disk_used"), QString::number(m_server.diskUsedBytes())},
        {QStringLiteral("lan_info"), QString::fromUtf8(QJsonDocument(lan).toJson(QJsonDocument::Compact))},
        {QStringLiteral("ts_namespace"), textOrNull(c.overlayNamespace)},
        {QStringLiteral("auto_boot"), textOrNull(c.autoBoot)},
        {QStringLiteral("auto_down"), textOrNull(c.autoDown)},
        {QStringLiteral("bluetooth_connected"), textOrNull(c.bluetoothConnected)},
    };
    // Overrides are inserted last so that they replace computed values under the same key; new
    // keys are simply added.
    for (auto it = m_server.hostOverrides().begin(); it != m_server.hostOverrides().end(); ++it)
        status.insert(it.key(), it.value());
    responder.respondJson(200, status);
}

// The media query is open to any account that logged in, while the power actions need an
// administrator. An unknown action is refused before the role is looked at, so it gives 404 to
// everyone.
void PortalApi::gnome(const QString &action, const ServerAccount &account, PeerResponder &responder)
{
    if (action == QLatin1String("kodi-live")) {
        responder.respondJson(200, m_server.config().kodiLive);
        return;
    }
    if (action != QLatin1String("sys-reboot") && action != QLatin1String("sys-shutdown")) {
        responder.respondError(404, QStringLiteral("Not Found"));
        return;
    }
    if (!account.isAdmin()) {
        responder.respondError(403, QStringLiteral("only an administrator may do this"));
        return;
    }
    const bool reboot = action == QLatin1String("sys-reboot");
    responder.respondJson(200, QJsonObject{{QStringLiteral("ok"), true}});
    // Let the answer leave before the machine goes quiet.
    QPointer<HomeServer> server(&m_server);
    // Passing the server as the timer's context drops the call if the server is destroyed within
    // the 200 ms.
    QTimer::singleShot(200, &m_server, [server, reboot] {
        if (!server)
            return;
        if (reboot)
            server->reboot(server->config().rebootDelayMs);
        else
            server->stop();
    });
}

void PortalApi::downloads(const QString &action, const HttpServerRequest &request, PeerResponder &responder)
{
    DownloadTasks &tasks = m_server.downloads();
    if (action == QLatin1String("list")) {
        if (expectMethod(request, "GET", responder))
            responder.respondJson(200, tasks.toPortalJson());
        return;
    }
    // Checked before the method and the body, so an unknown action gives 404 and not 405 or 400.
    static const QStringList actions{QStringLiteral("add_link"), QStringLiteral("start"), QStringLiteral("pause"),
                                     QStringLiteral("remove")};
    if (!actions.contains(action)) {
        responder.respondError(404, QStringLiteral("Not Found"));
        return;
    }
    if (!expectMethod(request, "POST", responder))
        return;
    QJsonObject body;
    if (!readJsonObject(request, responder, &body))
        return;
    if (action == QLatin1String("add_link")) {
        const QJsonValue link = body.value(QStringLiteral("link"));
        // Preset for a link that is not a text, in which case add is not called. Otherwise add
        // gets this variable to put its own reason in.
        QString error = QStringLiteral("link must be a text");
        const auto gid = link.isString() ? tasks.add(link.toString(), &error) : std::nullopt;
        if (gid)
            responder.respondJson(200, QJsonObject{{QStringLiteral("gid"), *gid}});
        else
            responder.respondError(400, error);
        return;
    }
    // A gid that is missing or not a text becomes an empty text and is looked up like any other.
    const QString gid = body.value(QStringLiteral("gid")).toString();
    bool found = false;
    // The last branch can only mean remove: add_link has returned by now, and the list above let
    // no other name through.
    if (action == QLatin1String("start"))
        found = tasks.start(gid);
    else if (action == QLatin1String("pause"))
        found = tasks.pause(gid);
    else
        found = tasks.remove(gid);
    if (found)
        responder.respondJson(200, QJsonObject{{QStringLiteral("gid"), gid}});
    else
        responder.respondError(404, QStringLiteral("no such task"));
}

} // namespace devstack
