/*
 * Picks the agent's path by testing two places in order; a folder of that name does not count as a
 * hit.
 */
#include "services/agent_location.h"

#include <QDir>
#include <QFileInfo>

namespace varnok {

QString agentProgramPath(const QString &appDir, const QString &bundleDir)
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("varnok-net.exe");
#else
    const QString name = QStringLiteral("varnok-net");
#endif
    const QDir beside(appDir);
    const QString bundled = beside.filePath(QStringLiteral("data/") + bundleDir + QStringLiteral("/assets/exe/") + name);
    if (QFileInfo(bundled).isFile())
        return bundled;
    // cleanPath folds ".." steps by text alone: "/usr/bin/../libexec" gives "/usr/libexec". It
    // does not look at the disk.
    const QString installed =
        QDir::cleanPath(beside.filePath(QStringLiteral(VARNOK_AGENT_INSTALLED_FROM_BIN) + QLatin1Char('/') + name));
    if (QFileInfo(installed).isFile())
        return installed;
    return bundled;
}

} // namespace varnok
