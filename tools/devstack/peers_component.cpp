/*
 * Runs the demo peers inside the devstack and ties them to its request log, fault injector and
 * control routes. start() prepares the options and routes once, then startPeers() creates the
 * peers; reset() goes through startPeers() again after wiping their state. m_peers is the running
 * flag for the whole class: while it is null, control requests get 503, describe() reports not
 * running and the client settings are left alone. The routes stay registered across stop() and
 * reset(), which is why each request checks m_peers afresh.
 */
#include "peers_component.h"

#include "devstack.h"
#include "client_settings.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace devstack {

PeersComponent::PeersComponent(DemoPeersOptions options) : m_options(std::move(options)) {}

PeersComponent::~PeersComponent() = default;

QString PeersComponent::assetBundleDir()
{
    return QStringLiteral(VARNOK_ASSET_BUNDLE_DIR);
}

bool PeersComponent::start(Devstack &devstack, QString *error)
{
    m_devstack = &devstack;
    // Filled in once and kept, because reset() needs the same folder to clear the state.
    if (m_options.stateDir.isEmpty())
        m_options.stateDir = QDir(devstack.stateDir()).filePath(QStringLiteral("peers"));
    // A hook the caller has set is left in place. The one made here keeps a raw pointer to the
    // devstack, which must therefore outlive the peers.
    if (!m_options.instrument) {
        Devstack *d = &devstack;
        // Called once for each listener set. A null server stands for the coordination server,
        // whose requests are logged with no credentials because there are no portal accounts to
        // look up.
        m_options.instrument = [d](HomeServer *server, MiniHttpServer::Handler handler) {
            if (!server)
                return d->instrument(std::move(handler), [](const HttpServerRequest &) { return PresentedCredentials{QStringLiteral("none"), {}}; });
            // The log shows whose portal token came, never the token.
            return d->instrument(std::move(handler), [server](const HttpServerRequest &request) {
                const ServerAccount *account = server->bearerAccount(request);
                // Three outcomes: a token that belongs to an account gives "portal" and the
                // username, another bearer token gives "invalid", and anything else gives "none".
                if (account)
                    return PresentedCredentials{QStringLiteral("portal"), account->username};
                const bool bearer = request.header("authorization").toLower().startsWith("bearer ");
                return PresentedCredentials{bearer ? QStringLiteral("invalid") : QStringLiteral("none"), {}};
            });
        };
    }
    // start() may run again after stop(); the flag keeps the routes from being added twice.
    if (!m_routesAdded) {
        m_routesAdded = true;
        auto handler = [this](const HttpServerRequest &request, HttpResponder responder) { route(request, std::move(responder)); };
        devstack.addControlRoute(QStringLiteral("servers"), handler);
        devstack.addControlRoute(QStringLiteral("coordination"), handler);
    }
    return startPeers(error);
}

// On failure m_peers is left null and error tells why. The ports are printed only after the start,
// since a configured port of 0 becomes a real one when the listener opens.
bool PeersComponent::startPeers(QString *error)
{
    m_peers = startDemoPeers(m_options, error);
    if (!m_peers)
        return false;
    for (HomeServer *s : m_peers->servers())
        std::printf("home server %s on %s: portal :%u, websocket :%u, ssh %s\n", qPrintable(s->config().hostname),
                    qPrintable(s->config().address.toString()), unsigned(s->httpPort()), unsigned(s->wsPort()),
                    s->sshPort() ? qPrintable(QString::number(s->sshPort())) : "off");
    std::printf("coordination server at %s, control at %s\n", qPrintable(m_peers->coordinationApiUrl().toString()),
                qPrintable(m_peers->coordinationControlUrl().toString()));
    std::fflush(stdout);
    return true;
}

void PeersComponent::route(const HttpServerRequest &request, HttpResponder responder)
{
    if (!m_peers) {
        responder.respondJson(503, R"({"error":"the peers are not running"})");
        return;
    }
    // ".../<peer>/faults": HTTP faults belong to the devstack, aimed at this peer.
    const QStringList parts = request.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // "/__control/servers/2/faults" splits into four parts, with the peer's key at index 2. An
    // unknown key falls through to handleControl(), which answers 404.
    if (parts.size() == 4 && parts[1] == QLatin1String("servers") && parts[3] == QLatin1String("faults")) {
        if (HomeServer *server = m_peers->server(parts[2])) {
            peerFaults(QStringLiteral("%1:%2").arg(server->config().address.toString()).arg(server->httpPort()), request,
                       std::move(responder));
            return;
        }
    }
    if (parts.size() == 3 && parts[1] == QLatin1String("coordination") && parts[2] == QLatin1String("faults")) {
        // The address goes without a port because the coordination server has two listeners, API
        // and control; a home server is aimed at by address and portal port.
        peerFaults(m_peers->coordination()->config().address.toString(), request, std::move(responder));
        return;
    }
    if (!m_peers->handleControl(request, responder))
        responder.respondJson(404, R"({"error":"no such control route"})");
}

void PeersComponent::peerFaults(const QString &host, const HttpServerRequest &request, HttpResponder responder)
{
    FaultInjector &faults = m_devstack->faults();
    // Builds a new array on each call, so the DELETE loop below walks a snapshot while it removes
    // faults from the injector.
    auto mine = [&faults, &host] {
        QJsonArray out;
        for (const QJsonValue &f : faults.toJson())
            if (f.toObject().value(QStringLiteral("host")).toString() == host)
                out.append(f);
        return out;
    };
    if (request.method == "GET") {
        responder.respondJson(200, QJsonDocument(mine()).toJson(QJsonDocument::Compact));
    } else if (request.method == "DELETE") {
        for (const QJsonValue &f : mine())
            faults.remove(f.toObject().value(QStringLiteral("id")).toInt());
        responder.respond(204);
    } else if (request.method == "POST") {
        // Stands when the body is not an object; otherwise Fault::fromJson() gets the string to
        // report its own reason.
        QString error = QStringLiteral("the body must be a JSON object");
        const QJsonDocument doc = QJsonDocument::fromJson(request.body);
        auto fault = doc.isObject() ? Fault::fromJson(doc.object(), &error) : std::nullopt;
        if (!fault) {
            responder.respondJson(400, QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact));
            return;
        }
        // Overwrites a host given in the body, so a fault posted here can't be aimed at another
        // peer. The id from add() is stored as well, so the client gets it back and can recognise
        // its fault.
        fault->host = host;
        fault->id = faults.add(*fault);
        responder.respondJson(201, QJsonDocument(fault->toJson()).toJson(QJsonDocument::Compact));
    } else {
        responder.respondJson(405, R"({"error":"method not allowed"})");
    }
}

void PeersComponent::stop()
{
    m_peers.reset();
}

void PeersComponent::reset()
{
    // Peers that are not running are not started by a reset, and their state is not cleared.
    if (!m_peers)
        return;
    // The peers must be gone before their files are deleted, and the files before new peers read
    // them. If the restart fails, m_peers stays null and the control routes answer 503.
    m_peers.reset();
    clearDemoPeersState(m_options.stateDir);
    QString error;
    if (!startPeers(&error))
        std::fprintf(stderr, "peers did not come back after the reset: %s\n", qPrintable(error));
}

void PeersComponent::contributeSettings(ClientSettings &settings) const
{
    if (!m_peers)
        return;
    // These URLs carry the ports really in use, so they can be given only while the peers run.
    settings.coordinationApiUrl = m_peers->coordinationApiUrl();
    settings.coordinationControlUrl = m_peers->coordinationControlUrl();
    settings.assetBundleDir = assetBundleDir();
}

QJsonObject PeersComponent::describe() const
{
    if (!m_peers)
        return {{QStringLiteral("running"), false}};
    QJsonArray servers;
    for (HomeServer *s : m_peers->servers())
        servers.append(s->describe());
    return {{QStringLiteral("running"), true},
            {QStringLiteral("servers"), servers},
            {QStringLiteral("coordinationApiUrl"), m_peers->coordinationApiUrl().toString()},
            {QStringLiteral("coordinationControlUrl"), m_peers->coordinationControlUrl().toString()},
            {QStringLiteral("assetBundleDir"), assetBundleDir()}};
}

} // namespace devstack
