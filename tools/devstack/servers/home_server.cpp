/*
 * Runs one simulated server on a folder tree: an HTTP portal, a websocket for events and, if
 * enabled, SSH. The constructor prepares the state and the parts, start opens the listeners, and
 * stop closes them and saves; reboot and setLanAnswering are built from those two. A portal
 * request passes through onHttpRequest to the log, then to m_hostile, and to m_portal if m_hostile
 * did not take it. handleControl steers the same object from outside, also while it is stopped.
 * state.json carries the token secret, the uptime and the seeding flags from one run to the next.
 */
#include "home_server.h"

#include "demo_tree_seeder.h"
#include "multipart_upload_sink.h"
#include "secret_compare.h"
#include "portal_api.h"
#include "ssh_server.h"

#include "http/mini_http_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QUrlQuery>

#include <cstdio>

namespace devstack {

namespace {
// Prefers bash to sh. The last return gives the SSH context a path even if no candidate was found
// executable.
std::string findShell()
{
    for (const char *candidate : {"/bin/bash", "/usr/bin/bash", "/bin/sh"})
        if (QFileInfo(QString::fromLatin1(candidate)).isExecutable())
            return candidate;
    return "/bin/sh";
}
} // namespace

// Opens no port; that is left to start. config is moved from first, so the later initializers read
// m_config. This needs m_config to be declared before m_tree, and m_tree before m_dirApi.
HomeServer::HomeServer(HomeServerConfig config, QObject *parent)
    : QObject(parent),
      m_config(std::move(config)),
      m_tree(m_config.stateDir + QStringLiteral("/tree")),
      m_dirApi(m_tree),
      m_tokens(PortalTokens::newSecret()),
      m_log(std::make_shared<PeerRequestLog>())
{
    bool seeded = false;
    {
        QFile file(m_config.stateDir + QStringLiteral("/state.json"));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
            const auto secret = QByteArray::fromBase64Encoding(state.value(QStringLiteral("token_secret")).toString().toLatin1());
            // A secret that does not decode or is shorter than 16 bytes is passed over, and the
            // new one from the initializer list stays. Tokens made with the saved secret outlive a
            // restart only if it is taken over here.
            if (secret && secret.decoded.size() >= 16)
                m_tokens.setSecret(*secret);
            m_totalUptimeBefore = state.value(QStringLiteral("total_uptime")).toDouble();
            m_videoPlaced = state.value(QStringLiteral("video_placed")).toBool();
            seeded = state.value(QStringLiteral("seeded")).toBool();
        }
    }
    const QString root = m_tree.paths().root();
    if (!seeded && m_config.seedDemoContent)
        DemoTreeSeeder::seed(root, homeNames(), m_config.hostname);
    // The folders every client expects, seeded or not.
    for (const QString &home : homeNames()) {
        // mkpath also succeeds for a folder that exists, so this can run at each construction and
        // brings back folders that were deleted meanwhile.
        QDir().mkpath(root + QStringLiteral("/home/") + home + QStringLiteral("/.backup"));
        QDir().mkpath(root + QStringLiteral("/home/") + home + QStringLiteral("/.trash"));
    }
    QDir().mkpath(root + QStringLiteral("/home/public"));
    QDir().mkpath(root + QStringLiteral("/media"));
    QDir(spoolDir()).removeRecursively(); // what a killed run left half-uploaded

    // Looked up before DownloadTasks is given the path, so that nothing it may write there can
    // hide a first run.
    const bool firstDownloads = !QFileInfo::exists(m_config.stateDir + QStringLiteral("/downloads.json"));
    m_downloads = new DownloadTasks(m_config.stateDir + QStringLiteral("/downloads.json"), m_config.downloads, this);
    if (firstDownloads && m_config.seedDemoContent)
        m_downloads->seedDemoTasks();

    m_events = new EventSocketServer([this](const QString &u, const QString &p) { return checkPassword(u, p); },
                                     qHash(m_config.hostname), this);
    m_events->setInterval(m_config.statusIntervalMs);
    // The filter asks admits whenever it is called, so a change of m_lanAnswering needs no new
    // filter.
    m_events->setPeerFilter([this](const QHostAddress &peer) { return admits(peer); });

    // m_ssh is set only here. With SSH disabled there is no such object, which is why the other
    // methods test the pointer before they use it.
    if (m_config.sshEnabled) {
        auto context = std::make_shared<SshContext>();
        context->accounts = m_config.accounts;
        context->tree = std::make_shared<TreePaths>(root);
        context->hostname = m_config.hostname.toStdString();
        context->shell = findShell();
        m_sshPasswordAttempts = context->passwordAttempts;
        m_ssh = new SshServer(m_config.stateDir + QStringLiteral("/ssh_host_ed25519_key"), context, this);
        m_ssh->setPeerFilter([this](const QHostAddress &peer) { return admits(peer); });
    }
    m_portal = std::make_unique<PortalApi>(*this);

    m_rebootTimer.setSingleShot(true);
    // start returns at once if the server is already running, so a late timeout does no harm to a
    // server that was started by hand.
    connect(&m_rebootTimer, &QTimer::timeout, this, [this] { start(); });
    m_stateTimer.setInterval(30000);
    connect(&m_stateTimer, &QTimer::timeout, this, &HomeServer::saveState);
    // Written at once, so a run that is killed does not seed again next time. The flag is set even
    // with seedDemoContent off, so switching it on later for the same stateDir seeds nothing.
    if (!seeded)
        saveState(); // marks the tree as seeded
}

// stop saves only if the server was running; the second save covers one that was never started or
// was already stopped.
HomeServer::~HomeServer()
{
    stop();
    saveState();
}

QString HomeServer::spoolDir() const
{
    return m_config.stateDir + QStringLiteral("/spool");
}

// Accounts may share a home, so a name is taken once, in the order of the accounts. Accounts
// without a home name are skipped.
QStringList HomeServer::homeNames() const
{
    QStringList names;
    for (const auto &a : m_config.accounts)
        if (!a.homeName.isEmpty() && !names.contains(a.homeName))
            names.append(a.homeName);
    return names;
}

// Called by the timer while running and by the methods that change saved state. totalUptimeSeconds
// includes the current run, so 100 s from before and 30 s of this run are written as 130, with
// m_totalUptimeBefore left as it is.
void HomeServer::saveState()
{
    const QJsonObject state{{QStringLiteral("token_secret"), QString::fromLatin1(m_tokens.secret().toBase64())},
                            {QStringLiteral("total_uptime"), totalUptimeSeconds()},
                            {QStringLiteral("video_placed"), m_videoPlaced},
                            {QStringLiteral("seeded"), true}};
    // QSaveFile writes to a temporary file and replaces the old one in commit, so an interrupted
    // write leaves the previous state readable.
    QSaveFile file(m_config.stateDir + QStringLiteral("/state.json"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(state).toJson());
        file.commit();
        // The file holds the token secret, so read and write are left to the owner alone.
        QFile::setPermissions(file.fileName(), QFile::ReadOwner | QFile::WriteOwner);
    }
}

// Answers true if the server already runs. The portal and the websocket are required: if either
// cannot listen, m_error says why and m_running stays false. SSH is optional and does not change
// the result.
bool HomeServer::start()
{
    m_rebootTimer.stop();
    if (m_running)
        return true;
    // Each start makes a new MiniHttpServer, so its limits, sink factory, handler and filter have
    // to be set again here. The link speed lives in m_linkBytesPerSecond and so survives a
    // restart.
    m_http = std::make_unique<MiniHttpServer>();
    m_http->maxBodySize = 1024LL * 1024 * 1024;
    m_http->setBytesPerSecond(m_linkBytesPerSecond);
    // Uploads of signed-in accounts stream to disk; nothing else is that large.
    m_http->setBodySinkFactory([this](const HttpServerRequest &head) -> std::shared_ptr<BodySink> {
        // The token is checked from the request head, so an upload without a valid one never
        // reaches MultipartUploadSink.
        if (head.method != "POST" || head.path != QLatin1String("/dir/upload") || !bearerAccount(head))
            return nullptr;
        return MultipartUploadSink::create(head.header("content-type"), spoolDir());
    });
    MiniHttpServer::Handler handler = [this](const HttpServerRequest &request, HttpResponder responder) {
        onHttpRequest(request, std::move(responder));
    };
    // m_instrument wraps the whole handler and gets a request before the log does; what it returns
    // is what the server calls.
    m_http->setHandler(m_instrument ? m_instrument(std::move(handler)) : std::move(handler));
    m_http->setPeerFilter([this](const QHostAddress &peer) { return admits(peer); });
    const QString where = m_config.address.toString();
    if (!m_http->listen(m_config.address, m_config.httpPort)) {
        m_error = QStringLiteral("%1: the portal cannot listen on %2:%3").arg(m_config.hostname, where).arg(m_config.httpPort);
        m_http.reset();
        return false;
    }
    m_config.httpPort = m_http->port(); // a restart comes back on the same port
    if (!m_events->listen(m_config.address, m_config.wsPort)) {
        m_error = QStringLiteral("%1: the websocket cannot listen on %2:%3").arg(m_config.hostname, where).arg(m_config.wsPort);
        // The portal is already listening at this point and has to be closed again, or a failed
        // start would leave it answering.
        m_http.reset();
        return false;
    }
    m_config.wsPort = m_events->port();
    if (m_ssh) {
        if (m_ssh->listen(m_config.address, m_config.sshPort)) {
            m_config.sshPort = m_ssh->port();
        } else {
            // Said once per reason: without root every server fails on port 22 alike.
            static QSet<QString> said;
            const QString reason = m_ssh->errorString();
            // The set is static and so shared by all HomeServer objects in the process: ten
            // servers refused for the same reason print one line, with the address of the first.
            if (!said.contains(reason)) {
                said.insert(reason);
                std::fprintf(stderr, "SSH cannot listen on %s:%u (%s); the simulated servers go on without it\n",
                             qPrintable(where), unsigned(m_config.sshPort), qPrintable(reason));
            }
        }
    }
    // Reached only when both required listeners are up, so a failed start counts no uptime and
    // sets no downloads going.
    m_downloads->setRunning(true);
    m_upSince.start();
    m_stateTimer.start();
    m_running = true;
    return true;
}

void HomeServer::stop()
{
    // Stopped before the test of m_running, because a server waiting for its reboot is not
    // running. A stop during the delay thus cancels the reboot.
    m_rebootTimer.stop();
    if (!m_running)
        return;
    m_http.reset(); // closes its connections too
    m_events->close();
    if (m_ssh)
        m_ssh->close();
    m_downloads->setRunning(false);
    // The run is added to the total before the clock is invalidated, and the save comes after
    // both. With 100 s from before and a run of 40 s, 140 is saved; with the clock still valid,
    // the 40 would be counted twice.
    m_totalUptimeBefore += m_upSince.elapsed() / 1000.0;
    m_upSince.invalidate();
    m_stateTimer.stop();
    m_running = false;
    saveState();
}

// The one rule behind the peer filters of the portal, the websocket and SSH. With the LAN switched
// off, only overlaySourceAddress gets in.
bool HomeServer::admits(const QHostAddress &peer) const
{
    return m_lanAnswering || peer == QHostAddress(QString::fromLatin1(overlaySourceAddress));
}

void HomeServer::setLanAnswering(bool answering)
{
    // Without this return, setting the same value again would drop the open connections for
    // nothing.
    if (m_lanAnswering == answering)
        return;
    m_lanAnswering = answering;
    // Connections made over the LAN go with it; the overlay's come back through the agent.
    if (m_running) {
        // In the delay of a reboot m_running is false, so the timer is left alone and the new
        // value applies once it starts the server.
        stop();
        start();
    }
}

void HomeServer::reboot(int delayMs)
{
    // stop has to come first, because it also stops m_rebootTimer and would cancel a delay set
    // before it. A negative delay counts as 0, and a server that was already stopped is started
    // too.
    stop();
    m_rebootTimer.start(std::max(0, delayMs));
}

quint16 HomeServer::httpPort() const
{
    return m_config.httpPort;
}

quint16 HomeServer::wsPort() const
{
    return m_config.wsPort;
}

int HomeServer::sshSessionCount() const
{
    return m_ssh ? m_ssh->sessionCount() : 0;
}

// httpPort and wsPort keep the last known port while the server is stopped; this one is 0 unless
// SSH is listening.
quint16 HomeServer::sshPort() const
{
    return m_ssh && m_ssh->isListening() ? m_ssh->port() : 0;
}

// The clock is valid only between start and stop, so a stopped server reports 0.
double HomeServer::uptimeSeconds() const
{
    return m_upSince.isValid() ? m_upSince.elapsed() / 1000.0 : 0.0;
}

double HomeServer::totalUptimeSeconds() const
{
    return m_totalUptimeBefore + uptimeSeconds();
}

// Walking the whole tree is slow, so the sum is kept for 30 seconds and a new file may show up
// that much later. With a base of 1000 bytes and 250 in the tree the answer is 1250.
qint64 HomeServer::diskUsedBytes()
{
    if (!m_treeBytesAge.isValid() || m_treeBytesAge.elapsed() > 30000) {
        m_treeBytes = m_tree.totalSize(m_tree.paths().root());
        m_treeBytesAge.start();
    }
    return m_config.diskBaseUsedBytes + m_treeBytes;
}

bool HomeServer::checkPassword(const QString &username, const QString &password) const
{
    const ServerAccount *account = m_config.account(username);
    // The account pointer is null for an unknown name, so it has to be tested before the password
    // is read.
    return account && sameSecret(account->password, password);
}

const ServerAccount *HomeServer::bearerAccount(const HttpServerRequest &request) const
{
    const QByteArray header = request.header("authorization");
    // Only the copy used for this test is lowered, as the scheme may come in either case. The
    // token is cut from the original header after the 7 characters of "Bearer ", since lowering
    // would change it.
    if (!header.toLower().startsWith("bearer "))
        return nullptr;
    const auto username = m_tokens.verify(header.mid(7).trimmed());
    // The account is looked up again for each request, so a token whose user is not in the
    // configuration gives null.
    return username ? m_config.account(*username) : nullptr;
}

void HomeServer::onHttpRequest(const HttpServerRequest &request, HttpResponder responder)
{
    // Logged before m_hostile is asked, so requests it takes over appear in the log too. The
    // sequence number ties the answer sent through peer to its log entry.
    const qint64 seq = m_log->begin(request);
    PeerResponder peer(std::move(responder), m_log, seq);
    if (m_hostile.handle(request, peer))
        return;
    m_portal->handle(request, peer);
}

void HomeServer::placeDemoVideo(const QString &videoPath)
{
    // Done once for each state folder: m_videoPlaced is read back from state.json, and it is saved
    // right after the video is placed.
    if (m_videoPlaced || !m_config.seedDemoContent)
        return;
    DemoTreeSeeder::placeVideo(m_tree.paths().root(), homeNames(), videoPath);
    m_videoPlaced = true;
    saveState();
}

// Answers how many clients the event was delivered to, as counted by push. The event goes out even
// if no folder was made, because the path did not resolve, is not below /media or exists already.
int HomeServer::mountUsbStick(const QString &dbusPath, const QString &label, QString fsPath)
{
    if (fsPath.isEmpty())
        fsPath = QStringLiteral("/media/") + label;
    const auto local = m_tree.resolve(fsPath);
    if (local && fsPath.startsWith(QLatin1String("/media/")) && !QFileInfo::exists(*local)) {
        QDir().mkpath(*local + QStringLiteral("/DCIM/100MEDIA"));
        DemoTreeSeeder::landscape({1600, 1200}, qHash(dbusPath)).save(*local + QStringLiteral("/DCIM/100MEDIA/IMG_0001.JPG"), "JPEG");
        DemoTreeSeeder::landscape({1200, 1600}, qHash(dbusPath) + 1).save(*local + QStringLiteral("/DCIM/100MEDIA/IMG_0002.JPG"), "JPEG");
        // Only folders made here are recorded, so removeUsbStick does not delete one that was
        // there before.
        m_usbSticks.insert(dbusPath, fsPath);
    }
    const QJsonObject diskInfo{{QStringLiteral("lable"), label},
                               {QStringLiteral("fs_path"), fsPath},
                               {QStringLiteral("fs_type"), QStringLiteral("vfat")},
                               {QStringLiteral("size"), 31914983424LL}};
    return m_events->push(QJsonObject{{QStringLiteral("event"), QStringLiteral("usb_stick_mounted")},
                                      {QStringLiteral("dbus_path"), dbusPath},
                                      {QStringLiteral("disk_info"), diskInfo}});
}

int HomeServer::removeUsbStick(const QString &dbusPath)
{
    // take also drops the record. An unknown or already removed stick gives an empty path, so
    // nothing is deleted, but the event is still sent.
    const QString fsPath = m_usbSticks.take(dbusPath);
    if (!fsPath.isEmpty()) {
        if (const auto local = m_tree.resolve(fsPath))
            QDir(*local).removeRecursively();
    }
    return m_events->push(QJsonObject{{QStringLiteral("event"), QStringLiteral("usb_stick_removed")},
                                      {QStringLiteral("dbus_path"), dbusPath}});
}

QJsonObject HomeServer::describe() const
{
    QJsonArray accounts;
    // Passwords are left out of the description.
    for (const auto &a : m_config.accounts)
        accounts.append(QJsonObject{{QStringLiteral("username"), a.username},
                                    {QStringLiteral("role"), a.role},
                                    {QStringLiteral("home"), a.homePath()}});
    return QJsonObject{{QStringLiteral("id"), m_config.id},
                       {QStringLiteral("hostname"), m_config.hostname},
                       {QStringLiteral("address"), m_config.address.toString()},
                       {QStringLiteral("running"), m_running},
                       {QStringLiteral("lanAnswering"), m_lanAnswering},
                       {QStringLiteral("httpPort"), m_config.httpPort},
                       {QStringLiteral("wsPort"), m_config.wsPort},
                       {QStringLiteral("sshPort"), sshPort()},
                       {QStringLiteral("overlayIp"), m_config.overlayIp},
                       {QStringLiteral("tree"), m_tree.paths().root()},
                       {QStringLiteral("wsClients"), m_events->clientCount()},
                       {QStringLiteral("accounts"), accounts}};
}

// Tries the routes in turn, by path and method together, so a known path with the wrong method,
// such as GET on /stop, ends in the 404 at the bottom. If readControlBody answers false, nothing
// more is done here.
void HomeServer::handleControl(const QString &rest, const HttpServerRequest &request, PeerResponder responder)
{
    QJsonObject body;
    if (!readControlBody(request, responder, &body))
        return;
    const bool post = request.method == "POST";
    const bool get = request.method == "GET";
    const bool remove = request.method == "DELETE";
    auto ok = [&](QJsonObject extra = {}) {
        extra.insert(QStringLiteral("ok"), true);
        responder.respondJson(200, extra);
    };
    const QString defaultStick = QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdb1");
    if (rest.isEmpty() && get) {
        responder.respondJson(200, describe());
    } else if (rest == QLatin1String("/stop") && post) {
        stop();
        ok();
    } else if (rest == QLatin1String("/start") && post) {
        // describe runs after start, so the answer carries the ports that are really in use.
        if (start())
            ok(describe());
        else
            responder.respondError(500, m_error);
    } else if (rest == QLatin1String("/lan") && (get || post)) {
        if (post) {
            const QJsonValue answering = body.value(QStringLiteral("answering"));
            // A missing value is not a bool either, so an empty body is refused instead of being
            // read as false.
            if (!answering.isBool()) {
                responder.respondError(400, QStringLiteral("\"answering\" must be true or false"));
                return;
            }
            setLanAnswering(answering.toBool());
        }
        ok(QJsonObject{{QStringLiteral("answering"), m_lanAnswering}});
    } else if (rest == QLatin1String("/reboot") && post) {
        reboot(body.value(QStringLiteral("delayMs")).toInt(m_config.rebootDelayMs));
        ok();
    } else if (rest == QLatin1String("/ws/push") && post) {
        if (!body.value(QStringLiteral("event")).isString()) {
            responder.respondError(400, QStringLiteral("an event message needs \"event\""));
            return;
        }
        ok({{QStringLiteral("delivered"), m_events->push(body)}});
    } else if (rest == QLatin1String("/ws/usb-mounted") && post) {
        const QString label = body.value(QStringLiteral("lable")).toString(QStringLiteral("USB-STICK"));
        const QString fsPath = body.value(QStringLiteral("fs_path")).toString();
        // The label becomes a folder name when fs_path is empty, so it must be a single path
        // component.
        if (!FileTree::isValidName(label) || (!fsPath.isEmpty() && !fsPath.startsWith(QLatin1String("/media/")))) {
            responder.respondError(400, QStringLiteral("lable must be a plain name and fs_path a folder below /media"));
            return;
        }
        const int delivered = mountUsbStick(body.value(QStringLiteral("dbus_path")).toString(defaultStick), label, fsPath);
        ok({{QStringLiteral("delivered"), delivered}});
    } else if (rest == QLatin1String("/ws/usb-removed") && post) {
        ok({{QStringLiteral("delivered"), removeUsbStick(body.value(QStringLiteral("dbus_path")).toString(defaultStick))}});
    } else if (rest == QLatin1String("/ws/close") && post) {
        ok({{QStringLiteral("closed"), m_events->closeAll()}});
    } else if (rest == QLatin1String("/ws/faults") && (get || post || remove)) {
        // DELETE begins from the defaults, the other methods from the current faults. A key
        // missing from the body keeps its value, so a POST of {"silent": true} changes silent
        // alone.
        EventSocketFaults faults = remove ? EventSocketFaults{} : m_events->faults();
        faults.integerNumbers = body.value(QStringLiteral("integerNumbers")).toBool(faults.integerNumbers);
        faults.malformed = body.value(QStringLiteral("malformed")).toBool(faults.malformed);
        faults.silent = body.value(QStringLiteral("silent")).toBool(faults.silent);
        m_events->setFaults(faults);
        responder.respondJson(200, QJsonObject{{QStringLiteral("integerNumbers"), faults.integerNumbers},
                                               {QStringLiteral("malformed"), faults.malformed},
                                               {QStringLiteral("silent"), faults.silent}});
    } else if (rest == QLatin1String("/host") && (get || post || remove)) {
        // POST merges: after {"a": 1} and then {"b": 2} both keys are set. DELETE empties the
        // object first.
        if (remove)
            m_hostOverrides = {};
        for (auto it = body.begin(); it != body.end(); ++it)
            m_hostOverrides.insert(it.key(), it.value());
        responder.respondJson(200, m_hostOverrides);
    } else if (rest == QLatin1String("/link") && (get || post || remove)) {
        if (remove)
            m_linkBytesPerSecond = 0;
        else if (post)
            m_linkBytesPerSecond = std::max<qint64>(0, body.value(QStringLiteral("bytesPerSecond")).toInteger(0));
        // A stopped server has no m_http; the stored value is then applied by the next start.
        if (m_http)
            m_http->setBytesPerSecond(m_linkBytesPerSecond);
        responder.respondJson(200, QJsonObject{{QStringLiteral("bytesPerSecond"), m_linkBytesPerSecond}});
    } else if (rest == QLatin1String("/requests")) {
        serveRequestLog(*m_log, request, responder);
    } else if (rest == QLatin1String("/hostile") || rest.startsWith(QLatin1String("/hostile/"))) {
        // mid(8) cuts "/hostile", so "/hostile/usb-flood" passes on "/usb-flood" and "/hostile"
        // alone passes on an empty string.
        handleHostileControl(rest.mid(8), body, request, responder);
    } else if (rest == QLatin1String("/tokens/revoke") && post) {
        // Tokens made with the old secret no longer verify. Saving at once keeps a restart from
        // bringing that secret back.
        m_tokens.setSecret(PortalTokens::newSecret());
        saveState();
        ok();
    } else if (rest == QLatin1String("/downloads") && get) {
        QJsonArray tasks;
        for (const auto &t : m_downloads->tasks())
            tasks.append(t.toStateJson());
        responder.respondJson(200, tasks);
    } else if (rest.startsWith(QLatin1String("/downloads/")) && rest.endsWith(QLatin1String("/fail")) && post) {
        // Cuts the 11 characters of "/downloads/" and the 5 of "/fail": "/downloads/ab12/fail"
        // gives ab12.
        const QString gid = rest.mid(11).chopped(5);
        if (m_downloads->fail(gid, body.value(QStringLiteral("message")).toString(QStringLiteral("failed on request"))))
            ok();
        else
            responder.respondError(404, QStringLiteral("no such task"));
    } else {
        responder.respondError(404, QStringLiteral("no such control route"));
    }
}

void HomeServer::handleHostileControl(const QString &rest, const QJsonObject &body, const HttpServerRequest &request,
                                      PeerResponder &responder)
{
    const QByteArray &method = request.method;
    if (rest.isEmpty() && (method == "GET" || method == "POST" || method == "DELETE")) {
        if (method == "DELETE")
            m_hostile.clear();
        else if (method == "POST")
            m_hostile.configure(body);
        // onHttpRequest asks m_hostile for each request, but the SSH server has its own switch,
        // which has to be set again after a change.
        if (m_ssh)
            m_ssh->setStallAfterBanner(m_hostile.modes().sshStall);
        QJsonObject state = m_hostile.toJson();
        state.insert(QStringLiteral("sshStalled"), m_ssh ? m_ssh->stalledCount() : 0);
        responder.respondJson(200, state);
    } else if (rest == QLatin1String("/ws-frame") && method == "POST") {
        // The default is 64 MiB. The size is held between 1 byte and 1 GiB, so a request for 0
        // sends 1 and one for 2 GiB sends 1 GiB.
        const qint64 bytes = std::clamp<qint64>(body.value(QStringLiteral("bytes")).toInteger(64LL << 20), 1, 1LL << 30);
        responder.respondJson(200, QJsonObject{{QStringLiteral("delivered"), m_events->pushFrame(bytes)}});
    } else if (rest == QLatin1String("/usb-flood") && method == "POST") {
        // Held between 1 and 1000000, so a count of 0 still floods with 1.
        const int count = std::clamp(body.value(QStringLiteral("count")).toInt(10000), 1, 1000000);
        responder.respondJson(200, QJsonObject{{QStringLiteral("delivered"), m_events->floodUsb(count)}});
    } else {
        responder.respondError(404, QStringLiteral("no such control route"));
    }
}

} // namespace devstack
