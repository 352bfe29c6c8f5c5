#pragma once

#include "services/local_db/core_enums.h"
#include "services/server_identity.h"

#include <QCoroTask>
#include <QHostAddress>

#include <optional>

#include <memory>

namespace varnok {

class HostKeys;
class Server;
struct Settings;

// How each server is reached: a probe of its local-network addresses and an
// internet probe, side by side. The probes write nothing: their answers go to
// the server's link, which decides the path. Probes never throw: every failure
// becomes "not found".
//
// A local-network candidate counts only when it is a private, link-local or
// loopback address and, once the server's SSH host key is known, when its SSH
// port presents that key: whatever answers the echo at an address is not yet
// the server (ServerIdentity: the same check guards every secret sent later).
class Reachability {
public:
    // Without host keys (tests of the probes alone) no identity is checked.
    explicit Reachability(const Settings &settings, HostKeys *hostKeys = nullptr, ServerIdentity::OverlaySshPort overlaySshPort = {});
    ~Reachability();

    struct Reach {
        // The first candidate address that answered the echo probe (and, with
        // a kept key, presented it); none when the server is not on this LAN.
        std::optional<QString> lanAddress;
        bool internet = false;
    };
    // Both probes side by side.
    QCoro::Task<Reach> checkServerConnectivity(std::shared_ptr<Server> server);
    // The LAN probe alone.
    QCoro::Task<std::optional<QString>> findLanAddress(std::shared_ptr<Server> server);
    QCoro::Task<bool> checkWanConnectivity();

    // The address of a candidate text ("192.168.1.5/24"), when it is one a
    // local network uses (private, link-local, loopback); none otherwise.
    static std::optional<QHostAddress> lanCandidate(const QString &text);
    // "host:port" with IPv6 addresses in brackets, as the portal addresses are written.
    static QString hostPort(const QString &address, int port);
    // The identity checks, none without host keys.
    ServerIdentity *identity() const { return m_identity.get(); }

private:
    const Settings &m_settings;
    std::unique_ptr<ServerIdentity> m_identity;
};

} // namespace varnok
