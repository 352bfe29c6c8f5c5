/*
 * Passes each file request to a PortalFiles built for that one call from the server given. The two
 * list reads turn an exception into a log entry and an empty optional, while the changes and the
 * thumbnail let it through to whoever awaits them. The server is taken by value in the coroutines,
 * so their frames share its ownership while they are suspended.
 */
#include "models/remote_files.h"

#include "globals.h"
#include "services/portal/portal_files.h"
#include "utilities/logger.h"

namespace varnok {

QCoro::Task<std::optional<PathItemList>> RemoteFiles::list(std::shared_ptr<Server> server, QString folder, bool onlyFolders) const
{
    // The await has to stay inside the try, because a failed request throws when its task is
    // awaited. An empty folder still answers a list, one with no entries; nullopt means failure
    // alone.
    try {
        QCoro::Task<PathItemList> listed = PortalFiles(server).list(folder, onlyFolders);
        co_return co_await std::move(listed);
    } catch (const std::exception &e) {
        // The caller keeps what it showed.
        logger->e(QStringLiteral("err on readDirItemsFromServer"), e);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<PathItemList>> RemoteFiles::search(std::shared_ptr<Server> server, QString folder, QString query) const
{
    try {
        QCoro::Task<PathItemList> found = PortalFiles(server).search(folder, query);
        co_return co_await std::move(found);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on searchFromServer"), e);
    }
    // Reached only after a logged exception, so a search without matches can be told from one that
    // failed.
    co_return std::nullopt;
}

QCoro::Task<> RemoteFiles::rename(std::shared_ptr<Server> server, QString path, QString newName) const
{
    QCoro::Task<> renamed = PortalFiles(server).rename(path, newName);
    co_await std::move(renamed);
}

QCoro::Task<> RemoteFiles::copy(std::shared_ptr<Server> server, QStringList sources, QString destination) const
{
    // The last argument is what tells the two apart: false leaves the sources in place, true makes
    // the same call a move.
    QCoro::Task<> copied = PortalFiles(server).copy(sources, destination, false);
    co_await std::move(copied);
}

QCoro::Task<> RemoteFiles::move(std::shared_ptr<Server> server, QStringList sources, QString destination) const
{
    QCoro::Task<> moved = PortalFiles(server).copy(sources, destination, true);
    co_await std::move(moved);
}

QCoro::Task<> RemoteFiles::mkdir(std::shared_ptr<Server> server, QString path) const
{
    QCoro::Task<> made = PortalFiles(server).mkdir(path);
    co_await std::move(made);
}

QCoro::Task<> RemoteFiles::remove(std::shared_ptr<Server> server, QStringList paths) const
{
    QCoro::Task<> removed = PortalFiles(server).remove(paths);
    co_await std::move(removed);
}

QCoro::Task<QByteArray> RemoteFiles::thumbnail(std::shared_ptr<Server> server, QString path, QSize size) const
{
    // Not caught here, unlike list() and search(), so the caller must handle the exception.
    QCoro::Task<QByteArray> fetched = PortalFiles(server).thumbnail(path, size);
    co_return co_await std::move(fetched);
}

QUrl RemoteFiles::fileUrl(const std::shared_ptr<Server> &server, const QString &path) const
{
    return PortalFiles(server).fileUrl(path);
}

QUrl RemoteFiles::streamUrl(const std::shared_ptr<Server> &server, const QString &path) const
{
    return PortalFiles(server).streamUrl(path);
}

} // namespace varnok
