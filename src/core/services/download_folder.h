#pragma once

#include <QString>

#include <chrono>

namespace varnok {

class Server;

// The client's own folder for downloaded files, inside the temporary
// directory. Every server has a folder of its own and every remote path one
// below it, so that files of the same name from two servers (or two folders
// of one) never overwrite each other while both are in flight; the file keeps
// its name, and the same remote file downloaded again reuses its place.
class DownloadFolder {
public:
    explicit DownloadFolder(const QString &temporaryDirectory);

    static constexpr std::chrono::hours keptFor{7 * 24};

    QString root() const { return m_root; }
    // The local file for a server's remote file; its folder is made.
    QString fileFor(const Server &server, const QString &remotePath, const QString &name) const;
    // The text after the last "/" or backslash, never empty, "." or "..", and
    // without control characters.
    static QString plainFileName(const QString &name);
    // Removes the files last changed before `age` ago and the folders left
    // empty; answers how many files went.
    int removeOlderThan(std::chrono::seconds age = keptFor) const;

private:
    static QString serverFolderName(const Server &server);

    QString m_root;
};

} // namespace varnok
