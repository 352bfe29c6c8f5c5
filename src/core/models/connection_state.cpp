/*
 * Reduces a server record to the one state the screens show, and gives each state a fixed text
 * name. The checks stand in order of rank and the first match wins: a changed host key, then the
 * online flag with its path, then whether a chain runs.
 */
#include "models/connection_state.h"

#include "services/local_db/server.h"

namespace varnok {

ConnectionState connectionStateOf(const Server &server, bool chainRunning)
{
    // A refusal outranks everything the record says of its paths.
    if (server.changedHostKey)
        return ConnectionState::identityChanged;
    if (server.online == true) {
        // The overlay wins: a record of a device reached through it uses the forwards.
        if (server.states.contains(ServerState::vpn))
            return ConnectionState::overlay;
        if (server.states.contains(ServerState::lan))
            return ConnectionState::lan;
        return ConnectionState::online;
    }
    if (server.online == false)
        return ConnectionState::offline;
    // Only a record whose online flag equals neither true nor false gets here. reconnecting is not
    // among the results of this function.
    return chainRunning ? ConnectionState::probing : ConnectionState::unknown;
}

QString connectionStateName(ConnectionState state)
{
    switch (state) {
    case ConnectionState::unknown: return QStringLiteral("unknown");
    case ConnectionState::probing: return QStringLiteral("probing");
    case ConnectionState::lan: return QStringLiteral("lan");
    case ConnectionState::overlay: return QStringLiteral("overlay");
    case ConnectionState::online: return QStringLiteral("online");
    case ConnectionState::offline: return QStringLiteral("offline");
    case ConnectionState::reconnecting: return QStringLiteral("reconnecting");
    case ConnectionState::identityChanged: return QStringLiteral("identityChanged");
    }
    // Without a default label a compiler can warn when a new state has no name; a value outside
    // the enum gives a null string.
    return QString();
}

} // namespace varnok
