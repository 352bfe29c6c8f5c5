#pragma once

#include <QString>

namespace varnok {

// Why an SSH shell could not start or ended against the user's will.
enum class SshFailure {
    refused,        // nothing listens on the port
    noRoute,        // the host cannot be reached
    timedOut,       // no shell within the time limit
    hostKeyChanged, // the server is not the one we know: nothing was sent
    authFailed,     // wrong user name or password
    shellRefused,   // signed in, but no pty or shell
    connectionLost, // the link broke while the shell ran
    other,
};

// A short English name of the reason, for logs ("connection refused").
QString sshFailureName(SshFailure failure);

} // namespace varnok
