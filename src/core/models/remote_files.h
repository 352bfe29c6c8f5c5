#pragma once

#include "services/local_db/path_item.h"

#include <QByteArray>
#include <QCoroTask>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace varnok {

class Server;

// The one way the remote file pages reach a server's files: listing, search,
// rename, copy, move, new folders, removal and row thumbnails, and the
// addresses of a file's bytes and stream. The work is PortalFiles'; this
// holder decides what a page gets back: reads that fail are logged and come
// back empty (the page keeps what it showed), changes that fail are thrown
// (the page tells the user and lists again). Made once by AppServices and
// handed to the pages by the route table; it keeps nothing between calls,
// so a call may outlive the page that made it.
class RemoteFiles {
public:
    RemoteFiles() = default;
    RemoteFiles(const RemoteFiles &) = delete;
    RemoteFiles &operator=(const RemoteFiles &) = delete;

    // The folder's entries in the server's order, or none on failure (logged).
    QCoro::Task<std::optional<PathItemList>> list(std::shared_ptr<Server> server, QString folder, bool onlyFolders = false) const;
    // The entries below the folder whose names match, or none on failure (logged).
    QCoro::Task<std::optional<PathItemList>> search(std::shared_ptr<Server> server, QString folder, QString query) const;

    // The changes below complete when the request has finished; a failure
    // after the last attempt is thrown.
    QCoro::Task<> rename(std::shared_ptr<Server> server, QString path, QString newName) const;
    QCoro::Task<> copy(std::shared_ptr<Server> server, QStringList sources, QString destination) const;
    QCoro::Task<> move(std::shared_ptr<Server> server, QStringList sources, QString destination) const;
    QCoro::Task<> mkdir(std::shared_ptr<Server> server, QString path) const;
    QCoro::Task<> remove(std::shared_ptr<Server> server, QStringList paths) const;

    // A picture row's small rendition; thrown on failure (the row shows its icon).
    QCoro::Task<QByteArray> thumbnail(std::shared_ptr<Server> server, QString path, QSize size) const;

    // Where a file's bytes and its media stream are served.
    QUrl fileUrl(const std::shared_ptr<Server> &server, const QString &path) const;
    QUrl streamUrl(const std::shared_ptr<Server> &server, const QString &path) const;
};

} // namespace varnok
