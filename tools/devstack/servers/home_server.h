#pragma once

#include "dir_api.h"
#include "download_tasks.h"
#include "event_socket_server.h"
#include "file_tree.h"
#include "home_server_config.h"
#include "hostile_portal.h"
#include "http/mini_http_server.h"
#include "portal_tokens.h"
#include "peer_request_log.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace devstack {

class PortalApi;
class SshServer;

// One simulated home server: the portal HTTP API, the event websocket and
// SSH on its own address, over a real folder tree in its state folder.
// Several live in one process. Control routes (handleControl) push events,
// stop and start it, set the websocket's faults and read its request log;
// faults of its HTTP answers come from the devstack (setInstrument).
class HomeServer : public QObject {
    Q_OBJECT
public:
    explicit HomeServer(HomeServerConfig config, QObject *parent = nullptr);
    ~HomeServer() override;

    // Starts listening; false when the portal cannot listen (errorString()).
    // SSH that cannot bind is reported once on stderr and left out.
    bool start();
    // Goes quiet: every listener and connection closed until start().
    void stop();
    // Quiet for `delayMs`, then back.
    void reboot(int delayMs);
    bool isRunning() const { return m_running; }
    // Off: its address answers only what comes through the overlay (the
    // agent's connections); every connection open now is dropped.
    void setLanAnswering(bool answering);
    bool lanAnswering() const { return m_lanAnswering; }
    QString errorString() const { return m_error; }

    const HomeServerConfig &config() const { return m_config; }
    quint16 httpPort() const;
    quint16 wsPort() const;
    quint16 sshPort() const; // 0 when SSH does not listen
    // SSH connections still open.
    int sshSessionCount() const;
    // Password sign-ins tried on its SSH so far.
    int sshPasswordAttempts() const { return m_sshPasswordAttempts ? m_sshPasswordAttempts->load() : 0; }
    QString treeRoot() const { return m_tree.paths().root(); }

    FileTree &tree() { return m_tree; }
    const DirApi &dirApi() const { return m_dirApi; }
    DownloadTasks &downloads() { return *m_downloads; }
    EventSocketServer &events() { return *m_events; }
    PortalTokens &tokens() { return m_tokens; }
    PeerRequestLog &requestLog() { return *m_log; }

    // Signed-in account of a request with a valid bearer token, else null.
    const ServerAccount *bearerAccount(const HttpServerRequest &request) const;
    bool checkPassword(const QString &username, const QString &password) const;

    double uptimeSeconds() const;
    double totalUptimeSeconds() const;
    qint64 diskUsedBytes();

    // USB sticks: a folder appears under /media and the event goes out.
    int mountUsbStick(const QString &dbusPath, const QString &label, QString fsPath);
    int removeUsbStick(const QString &dbusPath);

    void placeDemoVideo(const QString &videoPath);

    // Fields that replace those of the "/host/" answer (wrong types and the like).
    const QJsonObject &hostOverrides() const { return m_hostOverrides; }

    // Wraps the portal's handler when a listener is made (a devstack's request
    // log and faults); set before start().
    using Instrument = std::function<MiniHttpServer::Handler(MiniHttpServer::Handler)>;
    void setInstrument(Instrument instrument) { m_instrument = std::move(instrument); }

    // Control routes below "/__control/servers/<name>": `rest` is what follows.
    void handleControl(const QString &rest, const HttpServerRequest &request, PeerResponder responder);
    const HostileModes &hostileModes() const { return m_hostile.modes(); }
    // As POST ".../hostile" with this body (in-process tests).
    void setHostile(const QJsonObject &body) { m_hostile.configure(body); }
    QJsonObject describe() const;

private:
    // "/hostile" and below: the misbehaviour switches of this server.
    void handleHostileControl(const QString &rest, const QJsonObject &body, const HttpServerRequest &request, PeerResponder &responder);
    void onHttpRequest(const HttpServerRequest &request, HttpResponder responder);
    bool admits(const QHostAddress &peer) const;
    void loadState();
    void saveState();
    QStringList homeNames() const;
    // Uploads in flight, beside the tree so that finished ones move in at once.
    QString spoolDir() const;

    HomeServerConfig m_config;
    FileTree m_tree;
    DirApi m_dirApi;
    PortalTokens m_tokens;
    std::shared_ptr<PeerRequestLog> m_log;
    DownloadTasks *m_downloads;
    EventSocketServer *m_events;
    SshServer *m_ssh = nullptr;
    std::shared_ptr<std::atomic<int>> m_sshPasswordAttempts;
    std::unique_ptr<PortalApi> m_portal;
    std::unique_ptr<MiniHttpServer> m_http;
    Instrument m_instrument;
    bool m_running = false;
    bool m_lanAnswering = true;
    QString m_error;
    QElapsedTimer m_upSince;
    double m_totalUptimeBefore = 0; // seconds, earlier runs
    bool m_videoPlaced = false;
    qint64 m_treeBytes = 0;
    QElapsedTimer m_treeBytesAge;
    QTimer m_rebootTimer;
    QTimer m_stateTimer;
    QMap<QString, QString> m_usbSticks; // dbus path → server path of the stick's folder
    QJsonObject m_hostOverrides;
    HostilePortal m_hostile;
    qint64 m_linkBytesPerSecond = 0; // a slow link to the portal, kept across restarts
};

} // namespace devstack
