/*
 * Moves mapped folders from one host part to another by rewriting their SSHFS paths. follow()
 * picks the mappings whose host part matches, then either marks them stale or unmounts and mounts
 * them again, as the DriveMapper demands. The two string helpers share hostSpan(), so reading and
 * replacing agree on what the host part is.
 */
#include "services/mount_follower.h"

#include "globals.h"
#include "platform/drive_mapper.h"
#include "services/local_db/local_acct.h"
#include "utilities/logger.h"

namespace varnok {

namespace {

// Where the host part of a path starts and its length.
std::pair<qsizetype, qsizetype> hostSpan(const QString &path)
{
    const qsizetype at = path.indexOf(QLatin1Char('@'));
    if (at < 0)
        return {-1, 0};
    const qsizetype end = path.indexOf(QLatin1Char('\\'), at + 1);
    return {at + 1, (end < 0 ? path.size() : end) - at - 1};
}

} // namespace

QString MountFollower::hostOf(const QString &path)
{
    const auto [start, length] = hostSpan(path);
    return start < 0 ? QString() : path.mid(start, length);
}

QString MountFollower::withHost(const QString &path, const QString &host)
{
    const auto [start, length] = hostSpan(path);
    // A path without '@' has no host part and comes back unchanged.
    if (start < 0)
        return path;
    QString renewed = path;
    return renewed.replace(start, length, host);
}

// The texts and the account are taken by value because the coroutine suspends between steps;
// `drives` is a reference and must outlive the task. An empty or unchanged host ends it at once
// with 0.
QCoro::Task<int> MountFollower::follow(DriveMapper &drives, QString oldHost, QString newHost, std::shared_ptr<LocalAcct> account,
                                       std::optional<QString> hostKeyAlias)
{
    if (oldHost.isEmpty() || newHost.isEmpty() || oldHost == newHost)
        co_return 0;
    int moved = 0;
    // The loop walks its own copy, since forgetMapping() and rememberMapping() are called on the
    // mapper while it runs.
    const QHash<QString, DriveMapper::Mapping> mappings = drives.mappings();
    for (auto it = mappings.cbegin(); it != mappings.cend(); ++it) {
        const QString point = it.key();
        const DriveMapper::Mapping mapping = it.value();
        // The port belongs to the comparison: "nas!22" does not match "nas!2222".
        if (hostOf(mapping.path) != oldHost)
            continue;
        const QString renewed = withHost(mapping.path, newHost);
        if (drives.renewsAtNextOpen()) {
            drives.markStale(point, renewed);
            logger->i(QStringLiteral("drive %1 marked stale: its server moved to a new path").arg(point));
            ++moved;
            continue;
        }
        try {
            logger->i(QStringLiteral("mount %1 follows its server to a new path").arg(point));
            drives.forgetMapping(point);
            QCoro::Task<> removed = drives.deleteMountingPoint(point);
            co_await std::move(removed);
            // Checked after the unmount, so without an account the old mount is still removed, and
            // the mapping does not count as moved.
            if (!account)
                throw StateError(QStringLiteral("no local account to mount ") + renewed);
            QCoro::Task<std::optional<QString>> found = drives.getAvailableMountPoint(mapping.label);
            const std::optional<QString> again = co_await std::move(found);
            if (!again)
                throw StateError(QStringLiteral("no mount point for ") + mapping.label);
            QCoro::Task<> mounted = drives.mountPathAtPoint(renewed, *again, account->password, account->username, hostKeyAlias);
            co_await std::move(mounted);
            // Recorded only after the mount succeeded, and under the point just handed out rather
            // than the old one.
            drives.rememberMapping(*again, DriveMapper::Mapping{renewed, mapping.label});
            ++moved;
        } catch (const std::exception &e) {
            // Caught inside the loop, so one failing mount does not keep the others from being
            // moved.
            logger->e(QStringLiteral("err on following a mount to its new path"), e);
        }
    }
    co_return moved;
}

} // namespace varnok
