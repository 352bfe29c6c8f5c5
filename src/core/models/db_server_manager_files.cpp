// DbServerManager's remote file operations: forwards to the server's file client.

#include "models/db_server_manager.h"

#include "globals.h"
#include "services/portal/portal_files.h"
#include "utilities/logger.h"

namespace varnok {

// Forwards folder listing, search and copying to a PortalFiles built from the given server for
// that one call. The two reads log an exception and answer nullopt, which lets a caller tell a
// failed request from an empty result.
QCoro::Task<std::optional<PathItemList>> DbServerManager::readDirItemsFromServer(std::shared_ptr<Server> server, QString path,
                                                                                  bool onlyFolders)
{
    try {
        QCoro::Task<PathItemList> listed = PortalFiles(server).list(path, onlyFolders);
        co_return co_await std::move(listed);
    } catch (const std::exception &e) {
        // The caller keeps what it showed.
        logger->e(QStringLiteral("err on readDirItemsFromServer"), e);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<PathItemList>> DbServerManager::searchFromServer(QString path, QString query, std::shared_ptr<Server> server)
{
    try {
        QCoro::Task<PathItemList> found = PortalFiles(server).search(path, query);
        co_return co_await std::move(found);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on searchFromServer"), e);
    }
    co_return std::nullopt;
}

// Unlike the reads, this catches nothing: a failed copy leaves through the returned task, so the
// caller has to await it and handle the exception.
QCoro::Task<> DbServerManager::copyFiles(std::shared_ptr<Server> server, QStringList sources, QString destination, bool moveMode)
{
    QCoro::Task<> copied = PortalFiles(server).copy(sources, destination, moveMode);
    co_await std::move(copied);
}

} // namespace varnok
