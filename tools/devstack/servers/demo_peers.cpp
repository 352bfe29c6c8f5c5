/*
 * Builds the simulated home servers and the coordination server from the demo data, starts them
 * and routes control requests to them. The constructor only fills in configurations and creates
 * the objects; start() opens the listeners, coordination server first. A control path is resolved
 * to a server by number, hostname or id, and the rest of the path goes to that server. A home
 * server can also have one impostor, a second server with a copy of its configuration at another
 * loopback address. The servers are children of the DemoPeers object and go with it.
 */
#include "demo_peers.h"

#include "demo_data.h"
#include "demo_video.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <cstdio>

namespace devstack {

DemoPeers::DemoPeers(DemoPeersOptions options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    // Passes an address through the caller's mapAddress hook if there is one, so that the whole
    // demo world can be moved elsewhere.
    auto map = [this](const char *address) {
        const QHostAddress a{QString::fromLatin1(address)};
        return m_options.mapAddress ? m_options.mapAddress(a) : a;
    };
    // Moves only the address and keeps the prefix: "A/24" becomes the mapped A followed by "/24".
    // Without a slash there is no prefix, and an empty string stays empty.
    auto mapCidr = [&map](const QString &cidr) {
        if (cidr.isEmpty())
            return cidr;
        const QByteArray address = cidr.section(QLatin1Char('/'), 0, 0).toLatin1();
        const QString prefix = cidr.contains(QLatin1Char('/')) ? QLatin1Char('/') + cidr.section(QLatin1Char('/'), 1) : QString();
        return map(address.constData()).toString() + prefix;
    };
    const QString homeName = QString::fromLatin1(demo::userId).remove(QLatin1Char('-'));
    for (const demo::DemoServer &d : demo::servers) {
        // Skipped entries take no place in m_servers, so the numbers used in control paths count
        // only the servers that exist.
        if (!*d.portalHost)
            continue; // nothing listens for this one
        HomeServerConfig c;
        c.id = QString::fromLatin1(d.id);
        c.hostname = QString::fromLatin1(d.hostname);
        c.bleMac = QString::fromLatin1(d.bleMac);
        c.address = map(d.portalHost);
        // Port 0 lets the system choose, so several devstacks can run side by side; the real port
        // is known only after start().
        c.httpPort = m_options.anyFreePorts ? 0 : demo::portalHttpPort;
        c.wsPort = m_options.anyFreePorts ? 0 : demo::portalWsPort;
        c.sshPort = m_options.anyFreePorts ? 0 : demo::sshPort;
        c.sshEnabled = m_options.ssh;
        // A moved peer reports its moved addresses, as the rewritten profiles do.
        c.lanCidr = mapCidr(QString::fromLatin1(d.lanAddress));
        // An empty overlay address stays empty and is not given to the mapping hook.
        c.overlayIp = *d.overlayIp ? map(d.overlayIp).toString() : QString();
        c.overlayNamespace = QString::fromLatin1(demo::overlayNamespace);
        c.accounts = {ServerAccount{QString::fromLatin1(d.username), QString::fromLatin1(d.password),
                                    QString::fromLatin1(d.role), homeName}};
        c.stateDir = QDir(m_options.stateDir).filePath(QStringLiteral("servers/") + c.hostname);
        c.rebootDelayMs = m_options.rebootDelayMs;
        c.statusIntervalMs = m_options.statusIntervalMs;
        c.downloads = m_options.downloads;
        // True for the first server built only, since each one is appended at the end of its
        // round.
        if (m_servers.isEmpty()) {
            // The first one has a speaker paired and a media centre running.
            c.bluetoothConnected = QStringLiteral("[\"41:42:9A:3C:11:7E\", \"Living Room Speaker\"]");
            c.kodiLive = true;
            c.autoBoot = QStringLiteral("07:30");
            c.autoDown = QStringLiteral("23:30");
        }
        auto *server = new HomeServer(c, this);
        // Set ahead of start(). The hook gets the server along with the handler, so a log can look
        // up whose token a request carries.
        if (m_options.instrument)
            server->setInstrument([this, server](MiniHttpServer::Handler h) { return m_options.instrument(server, std::move(h)); });
        m_servers.append(server);
    }
    CoordinationConfig cc;
    cc.address = map(demo::coordinationHost);
    cc.apiPort = m_options.anyFreePorts ? 0 : demo::coordinationApiPort;
    cc.controlPort = m_options.anyFreePorts ? 0 : demo::coordinationControlPort;
    cc.stateDir = QDir(m_options.stateDir).filePath(QStringLiteral("coordination"));
    m_coordination = new CoordinationServer(cc, this);
    // The null server tells the hook that this handler belongs to the coordination server.
    if (m_options.instrument)
        m_coordination->setInstrument([this](MiniHttpServer::Handler h) { return m_options.instrument(nullptr, std::move(h)); });
}

// Impostors are children of this object too, but a deleted child leaves its parent's list, so none
// is deleted twice.
DemoPeers::~DemoPeers()
{
    qDeleteAll(m_impostors);
}

// Stops at the first failure and leaves the servers already started running; startDemoPeers() then
// destroys them all with the object. error is written without a check, so it must not be null.
bool DemoPeers::start(QString *error)
{
    if (!m_coordination->start()) {
        *error = m_coordination->errorString();
        return false;
    }
    for (HomeServer *s : m_servers) {
        if (!s->start()) {
            *error = s->errorString();
            return false;
        }
    }
    if (m_options.demoVideo && !m_video) {
        // Made only once. The signals are connected before ensure(), so a result reported straight
        // away is not missed. A video that can't be had is only reported on stderr and does not
        // fail the start.
        m_video = new DemoVideo(QDir(m_options.stateDir).filePath(QStringLiteral("media/demo-video.mkv")), this);
        connect(m_video, &DemoVideo::ready, this, [this](const QString &path) {
            for (HomeServer *s : m_servers)
                s->placeDemoVideo(path);
        });
        connect(m_video, &DemoVideo::unavailable, this,
                [](const QString &reason) { std::fprintf(stderr, "%s\n", qPrintable(reason)); });
        m_video->ensure();
    }
    return true;
}

HomeServer *DemoPeers::server(const QString &key) const
{
    bool isNumber = false;
    const int index = key.toInt(&isNumber);
    // A key that is a number is taken as a position counted from 1 and is not tried as a hostname
    // or id: "2" gives m_servers[1], while "0" or a number past the end gives null.
    if (isNumber)
        return index >= 1 && index <= m_servers.size() ? m_servers[index - 1] : nullptr;
    for (HomeServer *s : m_servers)
        if (s->config().hostname == key || s->config().id == key)
            return s;
    return nullptr;
}

QUrl DemoPeers::coordinationApiUrl() const
{
    return QUrl(QStringLiteral("http://%1:%2").arg(m_coordination->config().address.toString()).arg(m_coordination->apiPort()));
}

QUrl DemoPeers::coordinationControlUrl() const
{
    return QUrl(QStringLiteral("http://%1:%2").arg(m_coordination->config().address.toString()).arg(m_coordination->controlPort()));
}

// Returns false, with nothing answered, only for paths outside both roots. An unknown server is
// answered here with 404 and counts as handled.
bool DemoPeers::handleControl(const HttpServerRequest &request, HttpResponder &responder)
{
    static const QString serversRoot = QStringLiteral("/__control/servers");
    static const QString coordinationRoot = QStringLiteral("/__control/coordination");
    const QString &path = request.path;
    PeerResponder peer(responder, {}, 0);
    // The slash in the comparison keeps a longer name that merely begins with the root from
    // matching.
    if (path == coordinationRoot || path.startsWith(coordinationRoot + QLatin1Char('/'))) {
        m_coordination->handleControl(path.mid(coordinationRoot.size()), request, peer);
        return true;
    }
    if (path == serversRoot || path == serversRoot + QLatin1Char('/')) {
        QJsonArray list;
        for (HomeServer *s : m_servers)
            list.append(s->describe());
        peer.respondJson(200, list);
        return true;
    }
    if (!path.startsWith(serversRoot + QLatin1Char('/')))
        return false;
    // For "/__control/servers/2/impostor", rest is "2/impostor", the key is "2" and below is
    // "/impostor". Without a second slash the whole rest is the key and below is empty.
    const QString rest = path.mid(serversRoot.size() + 1);
    const int slash = rest.indexOf(QLatin1Char('/'));
    HomeServer *s = server(slash < 0 ? rest : rest.left(slash));
    if (!s) {
        peer.respondError(404, QStringLiteral("no such server"));
        return true;
    }
    const QString below = slash < 0 ? QString() : rest.mid(slash);
    if (below == QLatin1String("/impostor"))
        impostorControl(s, request, peer);
    else
        s->handleControl(below, request, peer);
    return true;
}

HomeServer *DemoPeers::startImpostor(HomeServer *of, const QHostAddress &address, QString *error)
{
    // One impostor for each server: the earlier one goes first, which also frees its listeners if
    // the new one wants the same address. It stays gone if the new one fails to start.
    stopImpostor(of);
    HomeServerConfig c = of->config();
    c.id = QStringLiteral("impostor-") + c.id;
    c.address = address;
    // A folder of its own keeps the impostor from writing over the real server's state. It still
    // lies beside that server's folder, where clearDemoPeersState() finds it.
    c.stateDir += QStringLiteral("-impostor");
    c.seedDemoContent = false;
    auto *impostor = new HomeServer(c, this);
    if (m_options.instrument)
        impostor->setInstrument([this, impostor](MiniHttpServer::Handler h) { return m_options.instrument(impostor, std::move(h)); });
    if (!impostor->start()) {
        *error = impostor->errorString();
        // Deleted before it is entered in m_impostors, which therefore holds only impostors that
        // started.
        delete impostor;
        return nullptr;
    }
    m_impostors.insert(of, impostor);
    return impostor;
}

void DemoPeers::stopImpostor(HomeServer *of)
{
    // take() gives null when there is no impostor, and deleting null does nothing, so this may be
    // called at any time.
    delete m_impostors.take(of);
}

void DemoPeers::impostorControl(HomeServer *of, const HttpServerRequest &request, PeerResponder &responder)
{
    QJsonObject body;
    if (!readControlBody(request, responder, &body))
        return;
    if (request.method == "DELETE") {
        stopImpostor(of);
        responder.respondJson(200, QJsonObject{{QStringLiteral("ok"), true}});
    } else if (request.method == "POST") {
        const QHostAddress address(body.value(QStringLiteral("address")).toString());
        // A missing or unreadable address parses as null. Only loopback is accepted, which keeps
        // the impostor reachable from this machine alone.
        if (address.isNull() || !address.isLoopback()) {
            responder.respondError(400, QStringLiteral("an impostor needs a loopback \"address\""));
            return;
        }
        QString error;
        HomeServer *impostor = startImpostor(of, address, &error);
        if (impostor)
            responder.respondJson(200, impostor->describe());
        else
            responder.respondError(500, error);
    } else if (request.method == "GET") {
        HomeServer *impostor = impostorOf(of);
        // No impostor is not an error: the answer is 200 with an empty object.
        responder.respondJson(200, impostor ? impostor->describe() : QJsonObject{});
    } else {
        responder.respondError(405, QStringLiteral("method not allowed"));
    }
}

// Removes only the listed files and the "tree" folder of each server, so the rest of a server's
// folder and the demo video under "media" survive a reset. Files that are not there are passed
// over. Call it only while no peers run on this folder.
void clearDemoPeersState(const QString &stateDir)
{
    const QDir root(stateDir);
    const QDir servers(root.filePath(QStringLiteral("servers")));
    for (const QString &name : servers.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir server(servers.filePath(name));
        QDir(server.filePath(QStringLiteral("tree"))).removeRecursively();
        QFile::remove(server.filePath(QStringLiteral("downloads.json")));
        QFile::remove(server.filePath(QStringLiteral("state.json")));
    }
    QFile::remove(root.filePath(QStringLiteral("coordination/preauth_keys.json")));
}

// Returns running peers or null with error set. On failure the unique_ptr destroys the
// half-started object, which closes the listeners that did open.
std::unique_ptr<DemoPeers> startDemoPeers(const DemoPeersOptions &options, QString *error)
{
    auto peers = std::make_unique<DemoPeers>(options);
    if (!peers->start(error))
        return nullptr;
    return peers;
}

} // namespace devstack
