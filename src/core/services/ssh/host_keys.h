#pragma once

#include "services/ssh/host_key.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace varnok {

// Each server's SSH host key is its identity: kept per server (never per
// address and port, which change between the local network and the overlay)
// in a known-hosts file of our own whose entries are named by the server's
// alias. OpenSSH (sshfs) reads the same file with HostKeyAlias; the terminal
// and the address checks read it here.
class HostKeys {
public:
    explicit HostKeys(QString knownHostsFile);

    // The name of a server's entry: "varnok-" and the server's backend id.
    static QString aliasFor(const QString &serverId);
    const QString &knownHostsFile() const { return m_file; }
    // Tests keep their keys in a folder of their own.
    void setKnownHostsFile(QString file) { m_file = std::move(file); }

    std::optional<HostKey> keyOf(const QString &serverId) const;
    enum class Check { known, unknown, changed };
    Check check(const QString &serverId, const HostKey &key) const;
    // Keeps the key as the server's (replacing an earlier one). The file is 0600.
    void remember(const QString &serverId, const HostKey &key);

    // The key a host presents on its SSH port, or none when it does not
    // answer in time or speaks no SSH. Runs off the UI thread.
    static QCoro::Task<std::optional<HostKey>> fetch(QString host, int port, std::chrono::milliseconds timeout);

private:
    QString m_file;
};

} // namespace varnok
