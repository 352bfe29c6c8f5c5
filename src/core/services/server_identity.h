#pragma once

#include "services/ssh/host_key.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnok {

class HostKeys;
class Server;

// A server's SSH host key is its identity, kept per server id (never per
// address and port: the overlay's forwarded port and the LAN address are one
// server). Nothing secret (the portal password, the websocket's first
// message) goes to an address before its SSH port has presented the kept key.
//
// The first contact learns the key: through the overlay when an agent
// forwards the server (an authenticated path), else from the first LAN
// contact, trusted once and logged. A server whose SSH presents no key while
// none is kept cannot be checked at all; its portal is still used (the
// portal speaks plain HTTP and has no identity of its own, and refusing
// would leave such a server unusable), with a line in the log. Once a key is
// kept, an address whose SSH does not answer is refused.
class ServerIdentity {
public:
    // The local port an agent forwards to the server's SSH now, if any.
    using OverlaySshPort = std::function<std::optional<int>(const Server &)>;
    explicit ServerIdentity(HostKeys &keys, OverlaySshPort overlaySshPort = {});

    enum class Outcome {
        matches,    // the kept key
        learned,    // the first contact: kept from now on
        unverified, // none kept and none presented: nothing to check against
        changed,    // another key than the kept one
        silent,     // a key is kept and the address presents none
        noIdentity, // the server has no id to keep a key under
    };
    struct Result {
        Outcome outcome;
        std::optional<HostKey> presented;
    };
    // Whether an address with this outcome may be used for the server.
    static bool admits(Outcome outcome) { return outcome == Outcome::matches || outcome == Outcome::learned || outcome == Outcome::unverified; }

    // The key the SSH port at host:port presents, against the server's kept
    // key. `throughOverlay`: the address is a forwarded port of the agent.
    QCoro::Task<Result> check(std::shared_ptr<Server> server, QString host, int port, bool throughOverlay);
    // Before anything secret goes to the server's portal: the SSH address in
    // use (portalSsh) must present the kept key. A changed key marks the
    // server (changedHostKey) and drops its token; the kept key clears the mark.
    QCoro::Task<bool> allowsSecrets(std::shared_ptr<Server> server);
    // Another path (the terminal) met a changed key: the server is marked.
    void markChanged(Server &server, const HostKey &presented);
    // The user's explicit step: the key the server presented becomes its
    // own (logged). False when nothing was marked.
    bool acceptChangedKey(Server &server);

    HostKeys &keys() const { return m_keys; }

private:
    HostKeys &m_keys;
    OverlaySshPort m_overlaySshPort;
    QSet<QString> m_toldUnverified;
    // Checks wait for SSH answers on worker threads: one that resumes after the
    // wiring (and the host keys with it) is gone stops without touching either.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};

} // namespace varnok
