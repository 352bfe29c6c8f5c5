/*
 * Decides whether sshfs mounts can be used here: both programs must be found on the path and the
 * FUSE device must exist. The checks don't stop at the first gap, so the log names everything
 * missing at once.
 */
#include "platform/linux_sshfs_probe.h"

#include "globals.h"
#include "utilities/logger.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace varnok {

QCoro::Task<bool> LinuxSshfsProbe::isSSHFSInstalled()
{
    QStringList missing;
    for (const char *program : {"sshfs", "fusermount3"})
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            missing << QLatin1String(program);
    // Checked apart from the programs, which can be installed where the kernel offers no FUSE
    // device.
    if (!QFileInfo::exists(fuseDevice))
        missing << fuseDevice;
    if (!missing.isEmpty())
        logger->d(QStringLiteral("SSHFS missing: ") + missing.join(QStringLiteral(", ")));
    co_return missing.isEmpty();
}

SshfsInstallPrompt LinuxSshfsProbe::installPrompt() const
{
    return SshfsInstallPrompt::forCommand(QStringLiteral("请在终端中执行以下指令安装："),
                                          QStringLiteral("sudo apt-get install sshfs fuse3"));
}

} // namespace varnok
