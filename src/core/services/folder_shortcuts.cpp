/*
 * Builds the server paths, network paths and drive labels of a server's three folder items from
 * its record and the user's account name. forServer puts them together, with sshfsHost supplying
 * the host part for the chosen source.
 */
#include "services/folder_shortcuts.h"

#include "globals.h"
#include "platform/platform.h"
#include "services/local_db/server.h"

#include <QRegularExpression>

namespace varnok {

QString FolderShortcuts::userInPath(const QString &supabaseId)
{
    QString name = supabaseId;
    // For example "12ab-34cd" becomes "12ab34cd".
    return name.remove(QLatin1Char('-'));
}

QString FolderShortcuts::myFolderPath(const QString &userInPath)
{
    return QStringLiteral("/home/") + userInPath;
}

QString FolderShortcuts::backupFolderPath(const QString &userInPath)
{
    return QStringLiteral("/home/") + userInPath + QStringLiteral("/.backup");
}

QString FolderShortcuts::publicFolderPath()
{
    return QStringLiteral("/home/public");
}

QString FolderShortcuts::sshfsHost(const Server &server, HostSource source)
{
    // Without an SSH address this source falls through to the overlay and portal rules below.
    if (source == HostSource::portalSsh && server.portalSsh && !server.portalSsh->isEmpty()) {
        const QString &ssh = *server.portalSsh;
        // The path form takes the port after "!", so "host:2222" becomes "host!2222". The last
        // colon is the one replaced.
        const qsizetype colon = ssh.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return ssh;
        return ssh.left(colon) + QLatin1Char('!') + ssh.mid(colon + 1);
    }
    if (server.states.contains(ServerState::vpn))
        return QStringLiteral("127.0.0.1!") + server.tsLocalSshPort.value_or(QString());
    const QString http = server.portalHttp.value_or(QString());
    // "host:8080" gives "host". Without a colon indexOf answers -1, and left then returns the
    // whole text.
    return http.left(http.indexOf(QLatin1Char(':')));
}

QString FolderShortcuts::serverName(const Server &server)
{
    return server.name.value_or(QStringLiteral("Varnok"));
}

QList<FolderShortcut> FolderShortcuts::forServer(const Server &server, const QString &userInPath, HostSource source)
{
    const QString account = userInPath + QLatin1Char('@') + sshfsHost(server, source);
    const QString home = QStringLiteral("\\\\sshfs\\") + account;
    const QString root = QStringLiteral("\\\\sshfs.r\\") + account;
    const QString name = serverName(server);
    // The order is part of the contract: FolderOpener::openShortcut picks by position. The shared
    // folder lies outside the user's home, so it needs the path form that starts at the server's
    // root.
    return {
        {QStringLiteral("my-documents"), QStringLiteral("folder"), myFolderPath(userInPath), home,
         name + QStringLiteral("【我的文档】")},
        {QStringLiteral("backup-documents"), QStringLiteral("shield"), backupFolderPath(userInPath),
         home + QStringLiteral("\\.backup"), name + QStringLiteral("【备份存档】")},
        {QStringLiteral("shared-documents"), QStringLiteral("folder_open"), publicFolderPath(),
         root + QStringLiteral("\\home\\public"), name + QStringLiteral("【共享文档】")},
    };
}

FolderShortcuts::HostSource FolderShortcuts::nativeHostSource()
{
    return platform.isSet() && platform->name() == QLatin1String("linux") ? HostSource::portalSsh : HostSource::portalHttp;
}

QString FolderShortcuts::mountLabel(const QString &label)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString out = label;
    return out.replace(blanks, QStringLiteral("-"));
}

} // namespace varnok
