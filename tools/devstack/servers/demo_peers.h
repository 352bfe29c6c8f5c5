#pragma once

#include "coordination_server.h"
#include "home_server.h"
#include "http/mini_http_server.h"

#include <QList>
#include <QMap>
#include <QObject>

#include <functional>
#include <memory>

namespace devstack {

class DemoVideo;

struct DemoPeersOptions {
    QString stateDir;
    bool ssh = true;
    int rebootDelayMs = 20000;
    // Each server's status message on the websocket, every this many ms.
    int statusIntervalMs = 1000;
    bool demoVideo = true;
    // Tests move the peers elsewhere: other loopback addresses, any free ports.
    std::function<QHostAddress(const QHostAddress &)> mapAddress;
    bool anyFreePorts = false;
    DownloadSimulation downloads;
    // Wraps every peer listener's handler; the peer is a server or nullptr for the coordination server.
    std::function<MiniHttpServer::Handler(HomeServer *server, MiniHttpServer::Handler)> instrument;
};

// The simulated servers of the demo world and its coordination server, with
// the control routes that steer them ("/__control/servers/...",
// "/__control/coordination/...").
class DemoPeers : public QObject {
    Q_OBJECT
public:
    explicit DemoPeers(DemoPeersOptions options, QObject *parent = nullptr);
    ~DemoPeers() override;

    // Starts every peer that has somewhere to listen; false (with `error`)
    // when one cannot.
    bool start(QString *error);

    const QList<HomeServer *> &servers() const { return m_servers; }
    // By host name, backend id or position from 1.
    HomeServer *server(const QString &key) const;
    CoordinationServer *coordination() const { return m_coordination; }
    QUrl coordinationApiUrl() const;
    QUrl coordinationControlUrl() const;

    // Answers the control routes of the peers; false for other paths.
    bool handleControl(const HttpServerRequest &request, HttpResponder &responder);

    // Hostile: a stand-in for a server on another address (its own host key,
    // the same name and accounts), as something on the LAN might pretend to be.
    HomeServer *startImpostor(HomeServer *of, const QHostAddress &address, QString *error);
    void stopImpostor(HomeServer *of);
    HomeServer *impostorOf(HomeServer *of) const { return m_impostors.value(of); }

private:
    void impostorControl(HomeServer *of, const HttpServerRequest &request, PeerResponder &responder);

    DemoPeersOptions m_options;
    QMap<HomeServer *, HomeServer *> m_impostors;
    QList<HomeServer *> m_servers;
    CoordinationServer *m_coordination = nullptr;
    DemoVideo *m_video = nullptr;
};

// Removes what the peers made under `stateDir` since the demo began (trees,
// tasks, issued keys), keeping their host and RSA keys and the demo video.
void clearDemoPeersState(const QString &stateDir);

// The entry point for a devstack: makes and starts the demo peers under `stateDir`.
std::unique_ptr<DemoPeers> startDemoPeers(const DemoPeersOptions &options, QString *error);

} // namespace devstack
