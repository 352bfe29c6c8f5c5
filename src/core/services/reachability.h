#pragma once

#include "services/local_db/core_enums.h"

#include <QCoroTask>

#include <memory>

namespace varnok {

class Server;
struct Settings;

// How each server is reached: a probe of its local-network addresses and an
// internet probe, side by side; the outcome goes into the server's states.
// Probes never throw: every failure becomes false.
class Reachability {
public:
    explicit Reachability(const Settings &settings) : m_settings(settings) {}

    // Both probes side by side; the outcome is in the server's states.
    QCoro::Task<> checkServerConnectivity(std::shared_ptr<Server> server);
    // Sets lanAddress when a candidate address answers the echo probe.
    QCoro::Task<bool> checkLanConnectivity(std::shared_ptr<Server> server);
    QCoro::Task<bool> checkWanConnectivity();
    static void updateServerStatus(Server &server, ServerState state, bool present);

private:
    const Settings &m_settings;
};

} // namespace varnok
