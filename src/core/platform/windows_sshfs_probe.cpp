/*
 * Finds out whether SSHFS is installed by asking up to four sources in turn, and supplies the
 * install command to show the user. The first source that can decide ends the search; a missing
 * program file decides nothing and passes the question on.
 */
#include "platform/windows_sshfs_probe.h"

#include "globals.h"
#include "platform/process_runner.h"
#include "utilities/logger.h"

#include <QFileInfo>

namespace varnok {

QCoro::Task<bool> WindowsSshfsProbe::isSSHFSInstalled()
{
    // 1. the registry decides whenever the query ends
    const QStringList query{QStringLiteral("query"), QStringLiteral(R"(HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall)"),
                            QStringLiteral("/s"), QStringLiteral("/f"), QStringLiteral("SSHFS")};
    const ProcessResult reg = co_await runProcess(QStringLiteral("reg"), query, registryTimeout);
    // A query that ends with exit code 1 answers false at once, and the later steps never run.
    // Only a reg that could not start or ran past registryTimeout falls through.
    if (reg.started && !reg.timedOut)
        co_return reg.exitCode == 0 && reg.output().contains(QLatin1String("SSHFS"));
    logger->d(QStringLiteral("Registry check failed: ") + (reg.timedOut ? QStringLiteral("reg timed out") : QStringLiteral("reg could not be run")));

    // 2. the program files
    try {
        for (const QString &program : std::as_const(installedPrograms))
            if (QFileInfo::exists(program))
                co_return true;
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("Error checking SSHFS installation: ") + QString::fromUtf8(e.what()));
        co_return false;
    }

    // 3. sshfs on the path
    const QStringList version{QStringLiteral("--version")};
    const ProcessResult sshfs = co_await runProcess(QStringLiteral("sshfs"), version);
    // An sshfs that starts but hangs or fails counts as not installed; winget is asked only when
    // sshfs could not be started.
    if (sshfs.started)
        co_return !sshfs.timedOut && sshfs.exitCode == 0;

    // 4. the package manager
    const QStringList list{QStringLiteral("list"), QLatin1String(wingetId)};
    const ProcessResult winget = co_await runProcess(QStringLiteral("winget"), list);
    co_return winget.succeeded() && winget.output().contains(QLatin1String(wingetId));
}

SshfsInstallPrompt WindowsSshfsProbe::installPrompt() const
{
    // Built from the same wingetId that step 4 looks for, so the package offered is the one the
    // probe recognises.
    return SshfsInstallPrompt::forCommand(QStringLiteral("请在 PowerShell 中执行以下指令安装："),
                                          QStringLiteral("winget install ") + QLatin1String(wingetId));
}

} // namespace varnok
