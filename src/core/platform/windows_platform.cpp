/*
 * Answers the platform questions on Windows by running tasklist, powershell and reg and reading
 * their output. Device details come from the registry: readRegistry runs one query and
 * parseRegQueryValue picks the value out of the printed text. Failures turn into false or empty
 * strings, so callers get a plain answer and not an error.
 */
#include "platform/windows_platform.h"

#include "platform/windows_drive_mapper.h"
#include "platform/windows_sshfs_probe.h"

#include "platform/process_runner.h"

#include <QDir>
#include <QHostInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>

namespace varnok {

namespace {
const QString currentVersionKey = QStringLiteral(R"(HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion)");
const QString sqmClientKey = QStringLiteral(R"(HKLM\SOFTWARE\Microsoft\SQMClient)");
} // namespace

QCoro::Task<bool> WindowsPlatform::isProcessRunning(qint64 pid)
{
    try {
        const QString id = QString::number(pid);
        const QStringList arguments{QStringLiteral("/FI"), QStringLiteral("PID eq ") + id};
        const ProcessResult r = co_await runProcess(QStringLiteral("tasklist"), arguments);
        if (!r.started || r.timedOut)
            co_return false;
        // The filter already limits the list to this process id, so a text search is enough: when
        // nothing matches, tasklist prints a notice without the number.
        co_return r.output().contains(id);
    } catch (...) {
        co_return false;
    }
}

// Builds a script that declares two user32 functions and uses them on the process's main window,
// showing it before bringing it to the front. A process that is gone or has no window leaves the
// script with nothing to do. Only %1 is filled in, and with an integer, so no outside text enters
// the script; another percent sign followed by a digit would be taken by arg as a place marker.
QString WindowsPlatform::raiseWindowScript(qint64 pid)
{
    // The process the lock file names: the running client, whatever its program is called.
    return QStringLiteral(R"ps(Add-Type @"
using System;
using System.Runtime.InteropServices;
public class VarnokUser32 {
    [DllImport("user32.dll")]
    public static extern bool SetForegroundWindow(IntPtr hWnd);
    [DllImport("user32.dll")]
    public static extern bool ShowWindow(IntPtr hWnd, int nCmdShow);
}
"@
$processes = Get-Process -Id %1 -ErrorAction SilentlyContinue
foreach ($p in $processes) {
    if ($p.MainWindowHandle -ne 0) {
        [VarnokUser32]::ShowWindow($p.MainWindowHandle, 9) | Out-Null
        [VarnokUser32]::SetForegroundWindow($p.MainWindowHandle) | Out-Null
        break
    }
})ps").arg(pid);
}

QCoro::Task<> WindowsPlatform::bringExistingInstanceToFront(qint64 pid)
{
    try {
        const QStringList arguments{QStringLiteral("-Command"), raiseWindowScript(pid)};
        co_await runProcess(QStringLiteral("powershell"), arguments);
    } catch (...) {
    }
}

QString WindowsPlatform::parseRegQueryValue(const QString &output, const QString &name)
{
    // "    ProductName    REG_SZ    Windows 10 Pro"
    static const QRegularExpression line(QStringLiteral(R"(^\s*(\S.*?)\s+(REG_\w+)\s*(.*?)\s*$)"));
    // The key's own heading line has no REG_ type and so never matches. The name is matched as a
    // whole but in any case, and a value that is present but blank gives the same empty string as
    // one that is not found.
    for (const QString &l : output.split(QRegularExpression(QStringLiteral("\r?\n")))) {
        const auto m = line.match(l);
        if (m.hasMatch() && m.captured(1).compare(name, Qt::CaseInsensitive) == 0)
            return m.captured(3);
    }
    return {};
}

QString WindowsPlatform::adjustProductName(const QString &productName, int buildNumber)
{
    // Windows 11 still reports "Windows 10" in ProductName.
    if (buildNumber > 21999) {
        // Build 22631 turns "Windows 10 Pro" into "Windows 11 Pro". A build number that could not
        // be read arrives as 0 and leaves the name alone.
        QString adjusted = productName;
        return adjusted.replace(QStringLiteral("10"), QStringLiteral("11"));
    }
    return productName;
}

// Key and name are taken by value so that they outlive the suspension while reg runs. A value that
// does not exist makes reg fail, which gives an empty string.
QCoro::Task<QString> WindowsPlatform::readRegistry(QString key, QString name)
{
    const QStringList arguments{QStringLiteral("query"), key, QStringLiteral("/v"), name};
    const ProcessResult r = co_await runProcess(QStringLiteral("reg"), arguments);
    if (!r.succeeded())
        co_return QString();
    co_return parseRegQueryValue(r.output(), name);
}

QCoro::Task<DeviceInfo> WindowsPlatform::deviceInfo()
{
    DeviceInfo info;
    info.os = QStringLiteral("windows");
    info.displayVersion = co_await readRegistry(currentVersionKey, QStringLiteral("DisplayVersion"));
    info.servicePack = co_await readRegistry(currentVersionKey, QStringLiteral("CSDVersion"));
    // Read before the product name because adjustProductName needs it. The queries run one after
    // another, each in a reg process of its own, so the time they take adds up.
    const int build = (co_await readRegistry(currentVersionKey, QStringLiteral("CurrentBuildNumber"))).toInt();
    info.productName = adjustProductName(co_await readRegistry(currentVersionKey, QStringLiteral("ProductName")), build);
    info.productId = co_await readRegistry(currentVersionKey, QStringLiteral("ProductId"));
    info.computerName = QHostInfo::localHostName();
    info.deviceId = co_await readRegistry(sqmClientKey, QStringLiteral("MachineId"));
    co_return info;
}

QString WindowsPlatform::instanceDirectory() const
{
    // %LOCALAPPDATA% is the user's own; the shared temporary folder is not used.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/varnok_desk");
}

std::unique_ptr<DriveMapper> WindowsPlatform::makeDrives() const
{
    // Overrides the default, which follows the system the program is built for, so this class
    // hands out the Windows form on any build.
    return std::make_unique<WindowsDriveMapper>();
}

std::unique_ptr<SshfsProbe> WindowsPlatform::makeSshfs() const
{
    return std::make_unique<WindowsSshfsProbe>();
}

} // namespace varnok
