#pragma once

#include "services/events.h"
#include "services/local_db/core_enums.h"

#include <QString>

#include <chrono>
#include <set>

namespace varnok {

// How server facts appear in log lines.

// "{ServerState.lan, ServerState.wan}"
QString statesText(const std::set<ServerState> &states);
// "[<backend id>, <backend id>]", "null" for a server without one.
QString serverIdsText(const ServerList &servers);
// A server's Bluetooth address (or "null BLE --") followed by its states.
QString bleAndStatesText(const Server &server);
// Hours:minutes:seconds with six decimals, e.g. "0:00:07.012345".
QString elapsedText(std::chrono::microseconds elapsed);

} // namespace varnok
