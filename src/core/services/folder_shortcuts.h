#pragma once

#include <QList>
#include <QString>

namespace varnok {

class Server;

// One of the three folder items of a server card.
struct FolderShortcut {
    QString labelKey;    // localisation key of the item
    QString icon;
    QString serverPath;  // the folder whose size the item shows
    QString networkPath; // the SSHFS-Win path a click opens
    QString driveLabel;  // the label of its drive, blanks not yet replaced
};

// The user's folder, backup folder and the shared folder of a server, and the
// SSHFS-Win paths that open them:
//   \\sshfs\<user>@<host>            the user's home folder
//   \\sshfs\<user>@<host>\.backup    below it
//   \\sshfs.r\<user>@<host>\home\public  from the server's root
class FolderShortcuts {
public:
    // Where the host part of the path comes from. Windows: the address of the
    // portal (SSH on its standard port), or 127.0.0.1 and the forwarded SSH
    // port through the overlay. Linux: the server's SSH address, port included.
    enum class HostSource { portalHttp, portalSsh };

    FolderShortcuts() = delete;

    // The user's account name on the server: the backend id without "-".
    static QString userInPath(const QString &supabaseId);
    static QString myFolderPath(const QString &userInPath);
    static QString backupFolderPath(const QString &userInPath);
    static QString publicFolderPath();

    static QString sshfsHost(const Server &server, HostSource source);
    static QString serverName(const Server &server);
    static QList<FolderShortcut> forServer(const Server &server, const QString &userInPath, HostSource source);
    // The source of the running platform.
    static HostSource nativeHostSource();

    // A drive label has no blanks: each run of them becomes one "-".
    static QString mountLabel(const QString &label);
};

} // namespace varnok
