#pragma once

#include <QString>

namespace varnok {

// An SSH host key as the server presents it: its type ("ssh-ed25519") and the
// Base64 of the public key blob.
struct HostKey {
    QString type;
    QString base64;

    bool operator==(const HostKey &other) const = default;
    // "SHA256:..." as OpenSSH shows it.
    QString fingerprint() const;
};

} // namespace varnok
