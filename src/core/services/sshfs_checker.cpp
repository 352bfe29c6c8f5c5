/*
 * Asks the platform layer whether SSHFS is there and, through promptInstallSSHFS, shows its
 * install prompt when the answer is no, with a failed check counting as no.
 */
#include "services/sshfs_checker.h"

#include "globals.h"
#include "platform/platform.h"
#include "platform/sshfs_probe.h"
#include "utilities/logger.h"

#include <QPointer>

namespace varnok {

QCoro::Task<bool> SSHFSChecker::isSSHFSInstalled()
{
    try {
        co_return co_await platform->sshfs().isSSHFSInstalled();
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("Error checking SSHFS installation: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}

SshfsInstallPrompt SSHFSChecker::installPrompt()
{
    return platform->sshfs().installPrompt();
}

QCoro::Task<bool> SSHFSChecker::promptInstallSSHFS(QObject *context, ShowPrompt show)
{
    // Held weakly, because the page may be destroyed while the check is suspended.
    const QPointer<QObject> page(context);
    const bool installed = co_await isSSHFSInstalled();
    if (installed || !page || !show)
        co_return false;
    show(installPrompt());
    co_return true;
}

} // namespace varnok
