#include "platform/linux_drive_mapper.h"

#include "globals.h"
#include "platform/agent_owner.h"
#include "platform/mounts_table.h"
#include "platform/process_runner.h"
#include "platform/sshfs_remote.h"
#include "utilities/child_lifetime.h"
#include "utilities/errors.h"
#include "utilities/logger.h"
#include "utilities/path_ops.h"
#include "utilities/worker_pool.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QCoroTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace varnok {

namespace {
// The folder is a mount of its own and its root answered.
bool servedByMount(const QString &point)
{
    struct stat inside {}, parent {};
    const QByteArray path = QFile::encodeName(point);
    const QByteArray above = QFile::encodeName(QFileInfo(point).absolutePath());
    return ::stat(path.constData(), &inside) == 0 && ::stat(above.constData(), &parent) == 0 && inside.st_dev != parent.st_dev;
}
} // namespace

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

bool LinuxDriveMapper::knownAlias(const QString &alias) const
{
    QFile file(knownHostsFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd())
        if (file.readLine().startsWith((alias + QLatin1Char(' ')).toUtf8()))
            return true;
    return false;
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
    if (!makeOwnerOnlyFolder(m_options.dataDirectory) || !makeOwnerOnlyFolder(root.path())) {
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
                                             bool withPassword, const std::optional<QString> &hostKeyAlias) const
{
    // Our own list of host keys, by server: a key already known there must be
    // presented (whatever address reaches the server); an unknown one is taken once.
    // The account's name comes from the backend: ssh would read "-o..." before the host as an option.
    if (!login.isEmpty() && !SshfsRemote::isSafeLogin(login))
        throw ArgumentError(QStringLiteral("the user name cannot be given to sshfs: ") + login);
    const bool known = hostKeyAlias && knownAlias(*hostKeyAlias);
    QStringList arguments{
        // In the foreground, as our child: it ends with this process however
        // that ends, and libfuse then takes the mount away (auto_unmount).
        QStringLiteral("-f"),
        QStringLiteral("-o"), QStringLiteral("auto_unmount"),
        QStringLiteral("-p"), QString::number(remote.port),
        QStringLiteral("-o"), known ? QStringLiteral("StrictHostKeyChecking=yes") : QStringLiteral("StrictHostKeyChecking=accept-new"),
        QStringLiteral("-o"), sshFileOption(QStringLiteral("UserKnownHostsFile"), knownHostsFile()),
        // One try: sshfs gives the password once, a second prompt would wait forever.
        QStringLiteral("-o"), QStringLiteral("NumberOfPasswordPrompts=1"),
        QStringLiteral("-o"), QStringLiteral("ConnectTimeout=10"),
        QStringLiteral("-o"), QStringLiteral("fsname=") + remote.mountSource(login),
    };
    if (hostKeyAlias)
        arguments << QStringLiteral("-o") << sshFileOption(QStringLiteral("HostKeyAlias"), *hostKeyAlias);
    if (withPassword)
        arguments << QStringLiteral("-o") << QStringLiteral("password_stdin");
    arguments << QStringLiteral("--") << remote.sshfsSource(login) << point;
    return arguments;
}

QCoro::Task<> LinuxDriveMapper::mountPathAtPoint(QString path, QString point, std::optional<QString> password,
                                                 std::optional<QString> user, std::optional<QString> hostKeyAlias)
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
    makeOwnerOnlyFolder(m_options.dataDirectory);

    const QStringList arguments = sshfsArguments(*remote, login, point, password.has_value(), hostKeyAlias);
    logger->t(sshfs + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
    // On standard input only: a command line is readable by every user of the machine.
    const std::optional<QByteArray> input = password ? std::optional<QByteArray>(password->toUtf8() + '\n') : std::nullopt;
    QCoro::Task<ProcessResult> mounted = runSshfs(arguments, input, point);
    const ProcessResult r = co_await std::move(mounted);
    if (!r.succeeded()) {
        QDir().rmdir(point);
        throw StateError(describe(r, sshfs));
    }
    m_ephemeralMountPoint.append(point);
}

QCoro::Task<ProcessResult> LinuxDriveMapper::runSshfs(QStringList arguments, std::optional<QByteArray> input, QString point)
{
    auto process = std::make_shared<QProcess>();
    bindBeforeStart(process.get());
    ProcessResult result;
    process->start(sshfs, arguments);
    adoptAfterStart(process.get());
    if (!process->waitForStarted(10000)) {
        result.standardError = process->errorString().toLocal8Bit();
        co_return result;
    }
    result.started = true;
    m_mountsUnderWay.insert(point, process);
    struct Settled {
        QHash<QString, std::shared_ptr<QProcess>> &underWay;
        QString point;
        ~Settled() { underWay.remove(point); }
    } settled{m_mountsUnderWay, point};
    if (input)
        process->write(*input);
    process->closeWriteChannel();
    // Mounted once the table lists the folder and its root answers: sshfs
    // lists the mount before the SSH login is through, and a refused login
    // ends it a moment later. A stat of the root waits for the login (off
    // this thread: a slow server must not stall the window).
    QElapsedTimer clock;
    clock.start();
    QFuture<bool> served;
    bool asking = false;
    for (;;) {
        if (process->state() == QProcess::NotRunning) {
            result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
            // 0: a program that went to the background by itself (sshfs without -f).
            result.standardOutput = process->readAllStandardOutput();
            result.standardError = process->readAllStandardError();
            co_return result;
        }
        if (!asking && MountsTable::read(m_options.mountsTable).isMountPoint(point)) {
            served = QtConcurrent::run(workerPool(), [point] { return servedByMount(point); });
            asking = true;
        }
        if (asking && served.isFinished()) {
            if (served.result() && process->state() == QProcess::Running) {
                result.exitCode = 0;
                m_sshfs.insert(point, process);
                co_return result;
            }
            asking = false; // unmounted again; the process tells why
        }
        if (clock.elapsed() > m_options.mountTimeout.count()) {
            result.timedOut = true;
            process->kill();
            process->waitForFinished(1000);
            result.standardError = process->readAllStandardError();
            co_return result;
        }
        QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(50));
        co_await std::move(pause);
    }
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
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), arguments)) {
        // Said once: every later click would only repeat it.
        if (!m_openerMissingLogged)
            logger->e(QStringLiteral("err on explorerMountingPoint: xdg-open could not be started (is xdg-utils installed?)"));
        m_openerMissingLogged = true;
        throw OpenerMissingError(QStringLiteral("xdg-open could not be started"));
    }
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
    m_ephemeralMountPoint.removeAll(point);
    endSshfs(point);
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
        endSshfs(point);
        QDir().rmdir(point);
    }
    // A mount still coming up ends here; its waiting call then fails.
    for (auto it = m_mountsUnderWay.cbegin(); it != m_mountsUnderWay.cend(); ++it) {
        it.value()->kill();
        it.value()->waitForFinished(1000);
        if (MountsTable::read(m_options.mountsTable).isMountPoint(it.key()))
            unmountBlocking(it.key());
        QDir().rmdir(it.key());
    }
}

void LinuxDriveMapper::endSshfs(const QString &point)
{
    // Unmounted, it ends by itself; one that hangs is ended.
    const std::shared_ptr<QProcess> process = m_sshfs.take(point);
    if (!process || process->state() == QProcess::NotRunning)
        return;
    if (!process->waitForFinished(1000)) {
        process->kill();
        process->waitForFinished(1000);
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
    // Only those whose client is gone: another client beside us keeps its own.
    for (const qint64 pid : AgentOwner::leftBehind(QLatin1String(agentName))) {
        logger->i(QStringLiteral("ending agent %1 left behind").arg(pid));
        ::kill(pid_t(pid), SIGKILL);
    }
}

} // namespace varnok
