#pragma once

#include "demo_peers.h"
#include "devstack_component.h"
#include "http/mini_http_server.h"

#include <memory>

namespace devstack {

// The simulated home servers and the coordination server of the demo world as
// a devstack component: their listeners go through the devstack's request log
// and faults, their control routes live under "/__control/servers" and
// "/__control/coordination" (".../faults" there adds devstack faults aimed at
// that peer's listener), and the client settings point at them.
class PeersComponent : public DevstackComponent {
public:
    // An empty state folder means "peers" inside the devstack's.
    explicit PeersComponent(DemoPeersOptions options = {});
    ~PeersComponent() override;

    QString name() const override { return QStringLiteral("peers"); }
    bool start(Devstack &devstack, QString *error) override;
    void stop() override;
    void reset() override;
    void contributeSettings(ClientSettings &settings) const override;
    QJsonObject describe() const override;

    DemoPeers *peers() const { return m_peers.get(); }

    // The asset bundle folder the build puts the overlay agent in.
    static QString assetBundleDir();

private:
    bool startPeers(QString *error);
    void route(const HttpServerRequest &request, HttpResponder responder);
    // GET, POST and DELETE of the faults aimed at one listener ("address:port" or "address").
    void peerFaults(const QString &host, const HttpServerRequest &request, HttpResponder responder);

    DemoPeersOptions m_options;
    Devstack *m_devstack = nullptr;
    std::unique_ptr<DemoPeers> m_peers;
    bool m_routesAdded = false;
};

} // namespace devstack
