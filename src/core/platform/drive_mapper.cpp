/*
 * Holds the argument checks and the bookkeeping that mappers of different platforms share.
 * m_ephemeralMountPoint decides which points still count: mappings() and takeStaleFor() both check
 * their own tables against it, so a remembered entry stops counting once its point leaves that
 * list.
 */
#include "platform/drive_mapper.h"

#include <QStandardPaths>

#include "utilities/errors.h"

#include <QRegularExpression>

namespace varnok {

QString DriveMapper::knownHostsFile() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/varnok_desk/known_hosts");
}

void DriveMapper::checkMountArguments(const QString &path, const QString &point, const std::optional<QString> &password,
                                      const std::optional<QString> &user)
{
    if (path.isEmpty() || point.isEmpty())
        throw ArgumentError(QStringLiteral("Neither of path and point should be empty, mount point as X:, but found: ") + path
                            + QStringLiteral(" -> ") + point);
    // An absent user or password passes; one that is present but empty throws.
    if ((user && user->isEmpty()) || (password && password->isEmpty())) {
        // The password itself never goes into the message: it is logged by the caller.
        const auto shown = [](const std::optional<QString> &v) { return v ? (v->isEmpty() ? QString() : QStringLiteral("***")) : QStringLiteral("null"); };
        throw ArgumentError(QStringLiteral("user and pwd should be both null or non-empty String:, but found: ")
                            + (user ? *user : QStringLiteral("null")) + QStringLiteral(" - ") + shown(password));
    }
}

void DriveMapper::checkLabel(const QString &path, const QString &label)
{
    // Tabs and line breaks count as blanks too; the pattern is static so that it is built once.
    static const QRegularExpression blanks(QStringLiteral("\\s"));
    if (path.isEmpty() || label.isEmpty() || label.contains(blanks))
        throw ArgumentError(QStringLiteral("label must not contain white sapce, but found: ") + label);
}

QHash<QString, DriveMapper::Mapping> DriveMapper::mappings() const
{
    QHash<QString, Mapping> kept;
    for (auto it = m_mappings.cbegin(); it != m_mappings.cend(); ++it)
        if (m_ephemeralMountPoint.contains(it.key()))
            kept.insert(it.key(), it.value());
    return kept;
}

std::optional<QString> DriveMapper::takeStaleFor(const QString &path)
{
    if (!m_stale.contains(path))
        return std::nullopt;
    // Taken out before the check below, so an entry whose point is no longer mapped is used up as
    // well, and a second call for the same path returns none.
    const QString point = m_stale.take(path);
    if (!m_ephemeralMountPoint.contains(point))
        return std::nullopt;
    return point;
}

} // namespace varnok
