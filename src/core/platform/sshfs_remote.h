#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace varnok {

// An SSHFS-Win network path taken apart for the Linux sshfs:
//   \\sshfs\user@host[!port][\tail]    tail below the user's home folder
//   \\sshfs.r\user@host[!port][\tail]  tail from the server's root
struct SshfsRemote {
    QString user; // may be empty: the account's user name then logs in
    QString host;
    int port = 22;
    QString remotePath; // "" for the home folder, "relative/path", or "/absolute/path"

    // None when `path` is not of one of the forms above, or when a part could
    // change what ssh does (a leading "-", blanks, control characters).
    static std::optional<SshfsRemote> parse(const QString &path);
    // Whether a user name given apart from the path (the account's) may stand
    // before the host: the same rules as the path's own user.
    static bool isSafeLogin(const QString &login);

    // The first argument of sshfs: [user@]host:path (IPv6 hosts in brackets).
    QString sshfsSource(const QString &login) const;
    // The source name the mount shows in the mounts table: one line with the
    // port, free of the characters that the table or the option list would change.
    QString mountSource(const QString &login) const;
};

} // namespace varnok
