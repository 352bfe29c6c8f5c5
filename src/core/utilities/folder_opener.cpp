/*
 * Shows a network folder in the file manager, mounting it first if needed. openShortcut picks one
 * of a server's folders and hands it to openNetworkFolder, which reuses an existing mount or else
 * finds a free mount point, labels the path, loads the account, mounts and opens, in that order.
 * Errors thrown by these steps end in the log.
 */
#include "utilities/folder_opener.h"

#include "globals.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/server.h"
#include "utilities/async.h"
#include "utilities/errors.h"
#include "utilities/folder_shortcuts.h"
#include "utilities/logger.h"
#include "utilities/windows_service.h"

namespace varnok {

namespace {
// Needs its own catch because it runs detached: nobody awaits it, so the try block in
// openNetworkFolder has no hold on what it throws later.
QCoro::Task<> openLogged(QString point)
{
    try {
        co_await WindowsService::explorerMountingPoint(point);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on openNetworkFolder"), e);
    }
}
} // namespace

QCoro::Task<> FolderOpener::openNetworkFolder(QString label, QString path, AccountLoader account)
{
    try {
        const std::optional<QString> existing = co_await WindowsService::getPathMountingPoint(path);
        if (existing) {
            startDetached(openLogged(*existing));
            co_return;
        }
        // Blanks go first: the Linux form names the mount folder after the label.
        const QString driveLabel = FolderShortcuts::mountLabel(label);
        const std::optional<QString> drive = co_await WindowsService::getAvailableMountPoint(driveLabel);
        if (!drive)
            co_return;
        co_await WindowsService::setNetLabel(path, driveLabel);
        // The account is loaded only when a new mount is needed and a point is free. An empty
        // loader counts as no account; the StateError is caught below and logged.
        const std::shared_ptr<LocalAcct> acct = account ? account() : nullptr;
        if (!acct)
            throw StateError(QStringLiteral("no local account for ") + path);
        const std::optional<QString> password = acct->password;
        const std::optional<QString> user = acct->username;
        const QString point = *drive;
        co_await WindowsService::mountPathAtPoint(path, point, password, user);
        co_await WindowsService::explorerMountingPoint(point);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on openNetworkFolder"), e);
    }
}

QCoro::Task<bool> FolderOpener::openShortcut(std::shared_ptr<Server> server, QString userInPath, int index,
                                             AccountLoader account)
{
    if (!server || server->online != true)
        co_return false;
    const auto shortcuts = FolderShortcuts::forServer(*server, userInPath, FolderShortcuts::nativeHostSource());
    if (index < 0 || index >= shortcuts.size())
        co_return false;
    const FolderShortcut item = shortcuts[index];
    if (index == 0)
        logger->t(item.networkPath);
    // openNetworkFolder swallows its failures, so the true below means the folder was tried, not
    // that it opened.
    co_await openNetworkFolder(item.driveLabel, item.networkPath, account);
    co_return true;
}

} // namespace varnok
