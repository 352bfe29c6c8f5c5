/*
 * Shows a server's folder in the file manager, mapping it to a drive first when no drive shows it
 * yet. openShortcut picks one of the server's listed folders and passes its path, label and host
 * key alias to openNetworkFolder, which does the work; networkPathOf only builds a path for other
 * folders. An opening clears a stale mapping, looks for an existing one, and otherwise mounts,
 * records and shows a new one. The drives' session count is read at the start and compared again
 * around the mount, so that work outliving its session stops.
 */
#include "services/folder_opener.h"

#include "globals.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/server.h"
#include "utilities/async.h"
#include "utilities/errors.h"
#include "services/folder_shortcuts.h"
#include "utilities/logger.h"
#include "platform/drive_mapper.h"
#include "platform/platform.h"
#include "services/ssh/host_keys.h"
#include "services/windows_service.h"

namespace varnok {

namespace {

// Shows the mounted folder; a missing file manager is told to the caller, not failed.
QCoro::Task<FolderOpener::Outcome> show(QString point)
{
    using Kind = FolderOpener::Outcome::Kind;
    try {
        QCoro::Task<> opened = WindowsService::explorerMountingPoint(point);
        co_await std::move(opened);
        co_return FolderOpener::Outcome{Kind::opened, point};
    } catch (const OpenerMissingError &) {
        co_return FolderOpener::Outcome{Kind::openerMissing, point};
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on openNetworkFolder"), e);
    }
    // Reached only after the logged exception above; co_return is not allowed inside a wait-free
    // shortcut here, so the failure keeps the point it was asked to show.
    co_return FolderOpener::Outcome{Kind::failed, point};
}

} // namespace

QCoro::Task<> FolderOpener::openNetworkFolder(QString label, QString path, AccountLoader account, OutcomeHandler onOutcome,
                                              std::optional<QString> hostKeyAlias)
{
    // Starts as Kind::failed with no point, so nothing counts as opened until show has answered.
    Outcome outcome;
    // A sign-out or the window's close while the drive is mapped: nothing is shown then,
    // and a mapping made after the clean-up is taken away again.
    const quint64 session = platform.isSet() ? platform->drives().sessionEnds() : 0;
    // True once the count has moved on from the value read at the start. Without a platform it
    // stays false and the opening runs through.
    auto ended = [session] { return platform.isSet() && platform->drives().sessionEnds() != session; };
    try {
        // The server moved to another path since this folder was mapped: the old mapping goes first.
        if (platform.isSet())
            if (const std::optional<QString> stale = platform->drives().takeStaleFor(path)) {
                logger->i(QStringLiteral("mapping renewed for a new path: ") + *stale);
                // Forgotten before the wait for the deletion, so the old record is already gone
                // while that is under way.
                platform->drives().forgetMapping(*stale);
                co_await WindowsService::deleteMountingPoint(*stale);
            }
        const std::optional<QString> existing = co_await WindowsService::getPathMountingPoint(path);
        if (ended())
            co_return;
        if (existing) {
            QCoro::Task<Outcome> shown = show(*existing);
            outcome = co_await std::move(shown);
            if (onOutcome)
                runGuarded([&] { onOutcome(outcome); });
            co_return;
        }
        // Blanks go first: the Linux form names the mount folder after the label.
        const QString driveLabel = FolderShortcuts::mountLabel(label);
        const std::optional<QString> drive = co_await WindowsService::getAvailableMountPoint(driveLabel);
        if (!drive)
            co_return;
        co_await WindowsService::setNetLabel(path, driveLabel);
        // The account is read only here, as a folder that is already mapped needs no credentials.
        // A missing loader and a loader that finds nothing end the same way, as a logged failure.
        const std::shared_ptr<LocalAcct> acct = account ? account() : nullptr;
        if (!acct)
            throw StateError(QStringLiteral("no local account for ") + path);
        const std::optional<QString> password = acct->password;
        const std::optional<QString> user = acct->username;
        const QString point = *drive;
        if (ended())
            co_return;
        co_await WindowsService::mountPathAtPoint(path, point, password, user, hostKeyAlias);
        // The session can end during the mount itself, after the check above it; the fresh mapping
        // is then removed and the handler hears nothing.
        if (ended()) {
            logger->i(QStringLiteral("mapping undone, its session ended: ") + point);
            co_await WindowsService::deleteMountingPoint(point);
            co_return;
        }
        // Recorded only after the session check, so an undone mapping leaves no record, and before
        // showing, so a missing file manager does not lose it.
        if (platform.isSet())
            platform->drives().rememberMapping(point, DriveMapper::Mapping{path, driveLabel});
        QCoro::Task<Outcome> shown = show(point);
        outcome = co_await std::move(shown);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on openNetworkFolder"), e);
        // Drops whatever was reached before the exception: the handler gets Kind::failed with an
        // empty point.
        outcome = Outcome{};
    }
    if (onOutcome)
        runGuarded([&] { onOutcome(outcome); });
}

QString FolderOpener::networkPathOf(const Server &server, const QString &userInPath, const QString &serverFolder)
{
    // From the server's root, as the shared folder: \\sshfs.r\<user>@<host>\<folder with backslashes>.
    QString tail = serverFolder;
    tail.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (tail.startsWith(QLatin1Char('\\')))
        tail.remove(0, 1);
    const QString host = FolderShortcuts::sshfsHost(server, FolderShortcuts::nativeHostSource());
    return QStringLiteral("\\\\sshfs.r\\") + userInPath + QLatin1Char('@') + host
        + QLatin1Char('\\') + tail;
}

QCoro::Task<bool> FolderOpener::openShortcut(std::shared_ptr<Server> server, QString userInPath, int index,
                                             AccountLoader account, OutcomeHandler onOutcome)
{
    // A server that is not the one it was gets no password from sshfs either.
    if (!server || server->online != true || server->changedHostKey)
        co_return false;
    const auto shortcuts = FolderShortcuts::forServer(*server, userInPath, FolderShortcuts::nativeHostSource());
    // The list is indexed by position, so a number outside it is refused before the access.
    if (index < 0 || index >= shortcuts.size())
        co_return false;
    const FolderShortcut item = shortcuts[index];
    if (index == 0)
        logger->t(item.networkPath);
    const std::optional<QString> alias =
        server->supabaseId ? std::optional<QString>(HostKeys::aliasFor(*server->supabaseId)) : std::nullopt;
    QCoro::Task<> opened = openNetworkFolder(item.driveLabel, item.networkPath, account, std::move(onOutcome), alias);
    co_await std::move(opened);
    // Also true when the mapping failed, since openNetworkFolder catches its exceptions; the
    // handler learns the result.
    co_return true;
}

} // namespace varnok
