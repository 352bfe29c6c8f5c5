#include "platform/linux_drive_mapper.h"

#include "globals.h"
#include "platform/mounts_table.h"
#include "platform/process_runner.h"
#include "platform/sshfs_remote.h"
#include "utilities/errors.h"
#include "utilities/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace varnok {

namespace {
const QString sshfs = QStringLiteral("sshfs");
const QString fusermount = QStringLiteral("fusermount3");

// The parent of a live process, from /proc/<pid>/stat ("pid (comm) state ppid ...").
qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : -1;
}

QString describe(const ProcessResult &r, const QString &program)
{
    if (!r.started)
        return program + QStringLiteral(" could not be run");
    if (r.timedOut)
        return program + QStringLiteral(" timed out");
    const QString error = QString::fromLocal8Bit(r.standardError).trimmed();
    return program + QStringLiteral(" failed (exit code ") + QString::number(r.exitCode) + QStringLiteral(")")
           + (error.isEmpty() ? QString() : QStringLiteral(": ") + error);
}
} // namespace

LinuxDriveMapper::LinuxDriveMapper() : LinuxDriveMapper(Options{}) {}

LinuxDriveMapper::LinuxDriveMapper(Options options) : m_options(std::move(options)) {}

QString LinuxDriveMapper::defaultDataDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/varnok_desk");
}

QString LinuxDriveMapper::mountsDirectory() const
{
    return QDir(m_options.dataDirectory).filePath(QStringLiteral("mounts"));
}

QString LinuxDriveMapper::knownHostsFile() const
{
    return QDir(m_options.dataDirectory).filePath(QStringLiteral("known_hosts"));
}

QString LinuxDriveMapper::folderName(const QString &label)
{
    static const QRegularExpression unwanted(QStringLiteral(R"([/\x00-\x1f\x7f])"));
    QString name = label;
    name.replace(unwanted, QStringLiteral("-"));
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("drive") : name;
}

QCoro::Task<std::optional<QString>> LinuxDriveMapper::getAvailableMountPoint(QString label)
{
    QDir root(mountsDirectory());
    if (!root.mkpath(QStringLiteral("."))) {
        logger->e(QStringLiteral("Error getting available mount point: cannot create ") + root.path());
        co_return std::nullopt;
    }
    // The mounts table names mount points by their real path.
    const QDir real(root.canonicalPath());
    const MountsTable table = MountsTable::read(m_options.mountsTable);
    const QString name = folderName(label);
    for (int n = 1; n < 100; ++n) {
        const QString candidate = real.filePath(n == 1 ? name : name + QLatin1Char('-') + QString::number(n));
        if (table.isMountPoint(candidate))
            continue;
        const QFileInfo info(candidate);
        if (info.exists() && (!info.isDir() || !QDir(candidate).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)))
            continue;
        co_return candidate;
    }
    logger->w(QStringLiteral("No available mount point"));
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LinuxDriveMapper::fallbackGetAvailableMountPoint()
{
    co_return co_await getAvailableMountPoint(QString());
}

QString LinuxDriveMapper::sshFileOption(const QString &name, const QString &file)
{
    QString value = file;
    // ssh reads the value as a list of files: quote it when it holds blanks or quotes.
    static const QRegularExpression needsQuotes(QStringLiteral(R"([\s"'\\])"));
    if (value.contains(needsQuotes)) {
        value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        value.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        value = QLatin1Char('"') + value + QLatin1Char('"');
    }
    // sshfs splits -o values at commas unless escaped with a backslash.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char(','), QStringLiteral("\\,"));
    return name + QLatin1Char('=') + value;
}

QStringList LinuxDriveMapper::sshfsArguments(const SshfsRemote &remote, const QString &login, const QString &point,
                                             bool withPassword) const
{
    QStringList arguments{
        QStringLiteral("-p"), QString::number(remote.port),
        // Our own list of host keys: a new server is accepted once, a changed key is refused.
        QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=accept-new"),
        QStringLiteral("-o"), sshFileOption(QStringLiteral("UserKnownHostsFile"), knownHostsFile()),
        // One try: sshfs gives the password once, a second prompt would wait forever.
        QStringLiteral("-o"), QStringLiteral("NumberOfPasswordPrompts=1"),
        QStringLiteral("-o"), QStringLiteral("ConnectTimeout=10"),
        QStringLiteral("-o"), QStringLiteral("fsname=") + remote.mountSource(login),
    };
    if (withPassword)
        arguments << QStringLiteral("-o") << QStringLiteral("password_stdin");
    arguments << QStringLiteral("--") << remote.sshfsSource(login) << point;
    return arguments;
}

QCoro::Task<> LinuxDriveMapper::mountPathAtPoint(QString path, QString point, std::optional<QString> password,
                                                 std::optional<QString> user)
{
    checkMountArguments(path, point, password, user);
    const auto remote = SshfsRemote::parse(path);
    if (!remote)
        throw ArgumentError(QStringLiteral("not an SSHFS path: ") + path);
    if (password && (password->contains(QLatin1Char('\n')) || password->contains(QLatin1Char('\r'))))
        throw ArgumentError(QStringLiteral("the password cannot be given to sshfs: it holds a line break"));
    const QString login = remote->user.isEmpty() ? user.value_or(QString()) : remote->user;
    point = QFileInfo(point).absoluteFilePath();
    if (!QDir().mkpath(point))
        throw StateError(QStringLiteral("cannot create the mount folder ") + point);
    QDir().mkpath(m_options.dataDirectory);

    const QStringList arguments = sshfsArguments(*remote, login, point, password.has_value());
    logger->t(sshfs + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
    ProcessResult r;
    if (password) {
        // On standard input only: a command line is readable by every user of the machine.
        const QByteArray input = password->toUtf8() + '\n';
        r = co_await runProcessWithInput(sshfs, arguments, input, m_options.mountTimeout);
    } else {
        r = co_await runProcess(sshfs, arguments, m_options.mountTimeout);
    }
    if (!r.succeeded()) {
        QDir().rmdir(point);
        throw StateError(describe(r, sshfs));
    }
    m_ephemeralMountPoint.append(point);
}

QCoro::Task<> LinuxDriveMapper::setNetLabel(QString path, QString label)
{
    // The label names the mount folder (getAvailableMountPoint); nothing to write.
    checkLabel(path, label);
    co_return;
}

QCoro::Task<std::optional<QString>> LinuxDriveMapper::getPathMountingPoint(QString path)
{
    const auto remote = SshfsRemote::parse(path);
    if (!remote)
        co_return std::nullopt;
    QStringList sources{remote->mountSource(remote->user)};
    // A mount made by hand with sshfs's own naming counts too.
    if (remote->port == 22 && !remote->user.isEmpty())
        sources << remote->sshfsSource(remote->user);
    const QString point = MountsTable::read(m_options.mountsTable).findSource(QLatin1String(sshfsType), sources);
    if (point.isEmpty())
        co_return std::nullopt;
    co_return point;
}

QCoro::Task<> LinuxDriveMapper::explorerMountingPoint(QString point)
{
    // Detached: the file manager lives on its own.
    const QStringList arguments{QFileInfo(point).absoluteFilePath()};
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), arguments))
        throw StateError(QStringLiteral("xdg-open could not be started"));
    co_return;
}

QCoro::Task<> LinuxDriveMapper::deleteMountingPoint(QString point)
{
    point = QFileInfo(point).absoluteFilePath();
    const QStringList arguments{QStringLiteral("-u"), point};
    const ProcessResult r = co_await runProcess(fusermount, arguments, m_options.unmountTimeout);
    if (!r.succeeded()) {
        // Busy (a file still open): detach now, the kernel finishes when it is closed.
        const QStringList lazy{QStringLiteral("-u"), QStringLiteral("-z"), point};
        const ProcessResult l = co_await runProcess(fusermount, lazy, m_options.unmountTimeout);
        if (!l.succeeded())
            logger->e(QStringLiteral("err on deleteMountingPoint ") + point + QStringLiteral(": ") + describe(l, fusermount));
    }
    QDir().rmdir(point);
}

bool LinuxDriveMapper::unmountBlocking(const QString &point)
{
    const QStringList arguments{QStringLiteral("-u"), point};
    if (runProcessBlocking(fusermount, arguments, m_options.unmountTimeout).succeeded())
        return true;
    const QStringList lazy{QStringLiteral("-u"), QStringLiteral("-z"), point};
    const ProcessResult l = runProcessBlocking(fusermount, lazy, m_options.unmountTimeout);
    if (!l.succeeded())
        logger->e(QStringLiteral("err on deleteMountingPoint ") + point + QStringLiteral(": ") + describe(l, fusermount));
    return l.succeeded();
}

void LinuxDriveMapper::cleanEphemeralMountPoint()
{
    // Blocking, with short limits: a detached unmount could not fall back to a lazy one.
    // Asked once per point: a second clean-up (sign-out, then close) has nothing left.
    for (const QString &point : std::exchange(m_ephemeralMountPoint, {})) {
        unmountBlocking(point);
        QDir().rmdir(point);
    }
}

void LinuxDriveMapper::cleanTsNetProcess()
{
    const QString pkill = QStringLiteral("pkill");
    // The agents we started, with their children; a pid that is no longer our
    // child may belong to someone else by now and is left alone.
    for (const qint64 pid : std::as_const(m_tsNetPids)) {
        if (parentOf(pid) != qint64(::getpid()))
            continue;
        const QStringList children{QStringLiteral("-KILL"), QStringLiteral("-P"), QString::number(pid)};
        runProcessBlocking(pkill, children);
        ::kill(pid_t(pid), SIGKILL);
    }
    // And by name, as on Windows: agents left from an earlier run of this user.
    const QStringList byName{QStringLiteral("-KILL"), QStringLiteral("-x"), QStringLiteral("-U"), QString::number(::getuid()),
                             QLatin1String(agentName)};
    runProcessBlocking(pkill, byName);
}

} // namespace varnok
