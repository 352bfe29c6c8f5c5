#pragma once

#include <QString>

namespace varnok {

class Server;

// How a server stands with this client, in one value the screens show:
// never checked, being checked, reached (on the local network, through the
// overlay, or on the addresses kept from earlier), not heard from, or refused
// because it is not the server it was.
enum class ConnectionState {
    unknown, // not checked and not heard from yet
    probing, // a start-up chain runs for it and it was not heard from
    lan,     // heard from, reached on the local network
    overlay, // heard from, reached through the overlay
    online,  // heard from on its kept addresses
    offline, // not heard from within the offline fallback, or not reached after a new check
    reconnecting, // reached before; its start-up chain runs again (a new network, a wake, a silent path)
    identityChanged, // its SSH host key is not the one kept for it: nothing secret goes to it until the user accepts the new key
};

// The state the record's fields say; `chainRunning` while its chain is under way.
ConnectionState connectionStateOf(const Server &server, bool chainRunning);
QString connectionStateName(ConnectionState state);
// A server that answered: the dashboard shows its live figures.
inline bool isHeardFrom(ConnectionState state)
{
    return state == ConnectionState::lan || state == ConnectionState::overlay || state == ConnectionState::online;
}
// Nothing known yet: the dashboard spins.
inline bool isPending(ConnectionState state)
{
    return state == ConnectionState::unknown || state == ConnectionState::probing;
}

} // namespace varnok
