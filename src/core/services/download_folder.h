#pragma once

#include <QString>

#include <chrono>

namespace varnok {

class Server;

// The client's own folder for downloaded and previewed files, inside the
// user's cache folder, closed to other users and checked to be the user's
// own before anything is written into it or swept out of it. Every server has
// a folder of its own and every remote path one below it, so that files of the
// same name from two servers (or two folders of one) never overwrite each
// other while both are in flight; the file keeps its (cleaned) name, and the
// same remote file downloaded again reuses its place.
class DownloadFolder {
public:
    explicit DownloadFolder(const QString &cacheDirectory);

    static constexpr std::chrono::hours keptFor{7 * 24};

    QString root() const { return m_root; }
    // Makes the folder unless it is there; answers why it cannot be used (a
    // link, not a folder, another user's), "" when it can.
    QString check() const;
    // The local file for a server's remote file; its folders are made. Throws
    // StateError when the folder cannot be used and ArgumentError when the
    // name leaves nothing to call a file.
    QString fileFor(const Server &server, const QString &remotePath, const QString &name) const;
    // Removes the files last changed before `age` ago and the folders left
    // empty, following no link; answers how many went. Nothing goes when the
    // folder cannot be used.
    int removeOlderThan(std::chrono::seconds age = keptFor) const;

private:
    static QString serverFolderName(const Server &server);

    QString m_cache;
    QString m_root;
};

} // namespace varnok
