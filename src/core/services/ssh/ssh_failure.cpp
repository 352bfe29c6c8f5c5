/*
 * Maps each failure reason to a fixed text for logs.
 */
#include "services/ssh/ssh_failure.h"

namespace varnok {

QString sshFailureName(SshFailure failure)
{
    switch (failure) {
    case SshFailure::refused: return QStringLiteral("connection refused");
    case SshFailure::noRoute: return QStringLiteral("no route to host");
    case SshFailure::timedOut: return QStringLiteral("timed out");
    case SshFailure::hostKeyChanged: return QStringLiteral("host key changed");
    case SshFailure::authFailed: return QStringLiteral("authentication failed");
    case SshFailure::shellRefused: return QStringLiteral("shell refused");
    case SshFailure::connectionLost: return QStringLiteral("connection lost");
    // There is no default label, so compilers can warn when a new enumerator lacks a name. This
    // case and values outside the enum share the general text below.
    case SshFailure::other: break;
    }
    return QStringLiteral("failed");
}

} // namespace varnok
