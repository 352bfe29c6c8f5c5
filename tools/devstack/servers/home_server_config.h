#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace devstack {

// The overlay agent stand-in connects to servers from this address: a server
// whose LAN address stops answering still takes what comes through the overlay.
inline constexpr auto overlaySourceAddress = "127.0.0.100";

// A local account on a simulated server. One login name for the portal, the
// event websocket and SSH; the home folder is named after the backend user id
// without hyphens, and that name is accepted as a second SSH login so drive
// mounts of the form <id>@host work with the same password.
struct ServerAccount {
    QString username;
    QString password;
    QString role;     // "admin" or "user"
    QString homeName; // backend user id without hyphens

    bool isAdmin() const { return role == QLatin1String("admin"); }
    QString homePath() const { return QStringLiteral("/home/") + homeName; }
};

// How the download tasks of a server progress.
struct DownloadSimulation {
    qint64 bytesPerSecond = 3 * 1024 * 1024; // per task, varied a little
    int tickMs = 500;
    int metadataMs = 3000;  // a magnet's wait for its size
    int seedMs = 120000;    // a finished torrent stays "active" (seeding) this long
    int maxActive = 3;
};

struct HomeServerConfig {
    QString id;          // backend id
    QString hostname;
    QString bleMac;
    QHostAddress address = QHostAddress::LocalHost; // where portal, websocket and SSH listen
    quint16 httpPort = 8000; // 0: any free port
    quint16 wsPort = 8001;
    quint16 sshPort = 22;
    bool sshEnabled = true;
    QString lanCidr;     // the wired address the server reports ("lan_info")
    QString overlayIp;
    QString overlayNamespace;
    QList<ServerAccount> accounts;
    QString stateDir;    // this server's own folder: tree, keys, tasks
    int rebootDelayMs = 20000;
    int statusIntervalMs = 1000;
    DownloadSimulation downloads;
    bool seedDemoContent = true;
    QString demoVideoPath; // a ready video to put into the tree, when there is one
    QString autoBoot;           // "/host/" texts; empty answers null
    QString autoDown;
    QString bluetoothConnected; // a JSON array text, such as ["41:42:43:44:45:46", "Speaker"]
    bool kodiLive = false;
    qint64 diskTotalBytes = 2000398934016LL;   // a 2 TB disk
    qint64 diskBaseUsedBytes = 712845312000LL; // what the system and other data take

    const ServerAccount *account(const QString &login) const
    {
        for (const auto &a : accounts)
            if (a.username == login)
                return &a;
        return nullptr;
    }
};

} // namespace devstack
