#pragma once

#include <QList>
#include <QString>

namespace varnok {

// Which client started an overlay agent. The agent's interface takes no such
// argument, so the tag travels in its environment: "<pid>:<start time>", the
// start time telling a reused pid apart. A clean-up by name then ends the
// agents of clients that are gone (and untagged ones), never those of a
// client that still runs beside us.
namespace AgentOwner {
inline constexpr auto variable = "VARNOK_AGENT_OWNER";

// This process's tag; empty where the platform cannot tell.
QString selfTag();
// The tag of a running process, empty if it does not run.
QString tagOf(qint64 pid);
// Processes named `name` of this user that no running client owns, ours included.
QList<qint64> leftBehind(const QString &name);
} // namespace AgentOwner

} // namespace varnok
