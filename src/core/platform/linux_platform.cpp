/*
 * Answers the Linux side of Platform from kill(), a local socket and a few system files. A second
 * start reaches the running instance through the socket in instanceDirectory(), not through its
 * process id. Device details come from the os-release and machine-id files plus Qt; what can't be
 * read falls back or stays empty, with no error raised.
 */
#include "platform/linux_platform.h"

#include "platform/linux_drive_mapper.h"
#include "platform/linux_sshfs_probe.h"

#include <QCoroLocalSocket>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace varnok {

namespace {
// Splits at the first "=" only, so later ones stay in the value: NAME="My=Linux" gives the key
// NAME and the value My=Linux. A file that can't be opened gives an empty map, which leaves the
// caller with its defaults.
QMap<QString, QString> readOsRelease(const QString &path)
{
    QMap<QString, QString> values;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Lines without "=" (-1) and those with an empty key (0) are both passed over.
        const int eq = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('#')) || eq <= 0)
            continue;
        QString value = line.mid(eq + 1);
        if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))))
            value = value.mid(1, value.size() - 2);
        values.insert(line.left(eq), value);
    }
    return values;
}
} // namespace

QCoro::Task<bool> LinuxPlatform::isProcessRunning(qint64 pid)
{
    // To kill(), 0 and negative numbers mean process groups, and a number too big for pid_t would
    // be narrowed to some other process's id.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        co_return false;
    // Signal 0 delivers nothing and only checks the target. EPERM still means it exists: it
    // belongs to someone we may not signal.
    co_return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

QString LinuxPlatform::instanceSocketName(const QString &directory)
{
    return QDir(directory).filePath(QStringLiteral("varnok_desk.sock"));
}

QCoro::Task<> LinuxPlatform::bringExistingInstanceToFront(qint64)
{
    // Best effort: no instance listening, a timeout or an exception all end quietly, and the
    // caller isn't told. Each wait is limited to two seconds.
    try {
        QLocalSocket socket;
        co_await qCoro(socket).connectToServer(instanceSocketName(instanceDirectory()), QIODevice::ReadWrite, std::chrono::milliseconds(2000));
        if (socket.state() != QLocalSocket::ConnectedState)
            co_return;
        socket.write("raise\n");
        // write() only queues the line; this lets it leave before the socket, a local of this
        // coroutine, is closed and destroyed.
        co_await qCoro(socket).waitForBytesWritten(std::chrono::milliseconds(2000));
        socket.disconnectFromServer();
    } catch (...) {
    }
}

QCoro::Task<DeviceInfo> LinuxPlatform::deviceInfo()
{
    DeviceInfo info;
    const auto release = readOsRelease(osReleasePath);
    info.os = QStringLiteral("linux");
    info.displayVersion = release.value(QStringLiteral("VERSION_ID"), release.value(QStringLiteral("VERSION")));
    info.servicePack = QSysInfo::kernelVersion();
    info.productName = release.value(QStringLiteral("PRETTY_NAME"), release.value(QStringLiteral("NAME"), QStringLiteral("Linux")));
    info.computerName = QHostInfo::localHostName();
    // Without a readable id, deviceId stays empty, and so does productId, which is derived from
    // it.
    QFile id(machineIdPath);
    if (id.open(QIODevice::ReadOnly))
        info.deviceId = QString::fromLatin1(id.readAll()).trimmed();
    // The machine id makes the device key, so the logs only see a digest of it.
    if (!info.deviceId.isEmpty())
        info.productId = QString::fromLatin1(
            QCryptographicHash::hash("varnok-device:" + info.deviceId.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    co_return info;
}

QString LinuxPlatform::instanceDirectory() const
{
    // XDG_RUNTIME_DIR is private to the user; fall back to the user's data folder.
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("varnok_desk"));
}

std::unique_ptr<DriveMapper> LinuxPlatform::makeDrives() const
{
    return std::make_unique<LinuxDriveMapper>();
}

std::unique_ptr<SshfsProbe> LinuxPlatform::makeSshfs() const
{
    return std::make_unique<LinuxSshfsProbe>();
}

} // namespace varnok
