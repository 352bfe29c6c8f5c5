/*
 * Maps network paths to drive letters by running Windows commands and reading what they print. A
 * free letter comes from fsutil, or from trying the letters one by one when fsutil gives no usable
 * answer. Mounted points are collected in m_ephemeralMountPoint; deleting a point takes it off
 * that list, and the clean-up at exit empties what is left. The parsing of the output is kept in
 * static methods that run nothing.
 */
#include "platform/windows_drive_mapper.h"

#include "globals.h"
#include "platform/process_runner.h"
#include "utilities/async.h"
#include "utilities/logger.h"

#include <QProcess>

#include <stdexcept>

namespace varnok {

namespace {
const QString fsutil = QStringLiteral("fsutil");
const QString net = QStringLiteral("net");
const QString reg = QStringLiteral("reg");

// Takes the arguments by value because setNetLabel starts it detached and returns, which destroys
// the caller's list while reg may still be running. A message is logged only when reg ran to its
// end, gave a nonzero exit code and wrote to its error output.
QCoro::Task<> runRegAdd(QStringList arguments)
{
    const ProcessResult r = co_await runProcess(reg, arguments);
    const QString error = r.errorOutput();
    if (r.started && !r.timedOut && r.exitCode != 0 && !error.isEmpty())
        logger->e(error);
}
} // namespace

QCoro::Task<std::optional<QString>> WindowsDriveMapper::getAvailableMountPoint(QString)
{
    // The fallback is awaited after the handler because C++ does not allow co_await inside a catch
    // block.
    try {
        const QStringList arguments{QStringLiteral("fsinfo"), QStringLiteral("drives")};
        const ProcessResult r = co_await runProcess(fsutil, arguments);
        // Caught below, so a missing fsutil is logged and then leads to the letter-by-letter
        // search.
        if (!r.started)
            throw std::runtime_error("fsutil could not be run");
        if (r.timedOut || r.exitCode != 0) {
            logger->e(QStringLiteral("fsutil command failed: ") + r.errorOutput());
            co_return co_await fallbackGetAvailableMountPoint();
        }
        // None here means that fsutil answered and D to Z are all taken, so it is returned as it
        // is, without the slower fallback.
        const auto free = highestFreeDrive(usedDriveLetters(r.output()));
        if (!free)
            logger->w(QStringLiteral("No available drive letters"));
        co_return free;
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("Error getting available mount point: ") + QString::fromUtf8(e.what()));
    }
    co_return co_await fallbackGetAvailableMountPoint();
}

QCoro::Task<std::optional<QString>> WindowsDriveMapper::fallbackGetAvailableMountPoint()
{
    const QString letters = QLatin1String(driveLetters);
    // Goes from Z down to D, the same preference as highestFreeDrive, with one awaited cmd run per
    // letter, so up to 23 runs. A letter counts as free only when cmd succeeded and did not print
    // the word; a run that failed or timed out skips the letter rather than offering one that may
    // be in use.
    for (qsizetype i = letters.size() - 1; i >= 0; --i) {
        const QString drive = QString(letters[i]) + QLatin1Char(':');
        // A built-in of the command interpreter; the text is ours alone (no outside input).
        const QStringList arguments{QStringLiteral("/c"), QStringLiteral("if exist ") + drive + QStringLiteral(" echo EXISTS")};
        const ProcessResult r = co_await runProcess(QStringLiteral("cmd"), arguments);
        if (r.succeeded() && !r.output().contains(QLatin1String("EXISTS")))
            co_return drive;
    }
    logger->w(QStringLiteral("No available drive letters found"));
    co_return std::nullopt;
}

QCoro::Task<> WindowsDriveMapper::mountPathAtPoint(QString path, QString point, std::optional<QString> password,
                                                   std::optional<QString> user, std::optional<QString>)
{
    checkMountArguments(path, point, password, user);
    QStringList arguments{QStringLiteral("use"), point, path};
    // The copy meant for the log: each later addition goes into both lists except the password,
    // which must stay out of it.
    QStringList shown = arguments;
    if (user) {
        arguments << QStringLiteral("/user:") + *user;
        shown << arguments.last();
        // Without a password net would ask on its console; ours is closed, so it fails instead of waiting.
        if (password)
            arguments << *password;
    }
    // Answers net's confirmation questions in advance, since nobody can reply on the closed input.
    arguments << QStringLiteral("/Y");
    shown << QStringLiteral("/Y");
    logger->t(net + QLatin1Char(' ') + shown.join(QLatin1Char(' ')));
    co_await runProcess(net, arguments);
    m_ephemeralMountPoint.append(point);
}

QCoro::Task<> WindowsDriveMapper::setNetLabel(QString path, QString label)
{
    checkLabel(path, label);
    // The closing /f makes reg overwrite an existing label without asking.
    const QStringList arguments{QStringLiteral("add"), mountPointsKey(path), QStringLiteral("/v"), QStringLiteral("_LabelFromReg"),
                                QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), label, QStringLiteral("/f")};
    // Not awaited: only a failure is of interest, and it is logged.
    startDetached(runRegAdd(arguments));
    co_return;
}

QCoro::Task<std::optional<QString>> WindowsDriveMapper::getPathMountingPoint(QString path)
{
    const QStringList arguments{QStringLiteral("use")};
    const ProcessResult r = co_await runProcess(net, arguments);
    if (!r.succeeded())
        co_return std::nullopt;
    co_return parseNetUse(r.output(), path);
}

QCoro::Task<> WindowsDriveMapper::explorerMountingPoint(QString point)
{
    const QStringList arguments{point};
    co_await runProcess(QStringLiteral("explorer"), arguments);
}

QCoro::Task<> WindowsDriveMapper::deleteMountingPoint(QString point)
{
    const QStringList arguments{QStringLiteral("use"), QStringLiteral("/delete"), point, QStringLiteral("/Y")};
    co_await runProcess(net, arguments);
    // Gone: the clean-up at exit need not ask again (as the Linux form does).
    m_ephemeralMountPoint.removeAll(point);
}

void WindowsDriveMapper::cleanEphemeralMountPoint()
{
    // Detached, so that each removal finishes after this process has exited.
    // Asked once per point: a second clean-up (sign-out, then close) has nothing left.
    for (const QString &point : std::exchange(m_ephemeralMountPoint, {})) {
        const QStringList arguments{QStringLiteral("use"), QStringLiteral("/delete"), point, QStringLiteral("/Y")};
        if (!QProcess::startDetached(net, arguments))
            logger->e(QStringLiteral("err on deleteMountingPoint ") + point);
    }
}

void WindowsDriveMapper::cleanTsNetProcess()
{
    // /IM matches by program name, so every running varnok-net.exe is meant, and /T ends the
    // processes they started as well. The call blocks until taskkill is done or the default limit
    // of 30 seconds is up.
    const QStringList arguments{QStringLiteral("/F"), QStringLiteral("/IM"), QStringLiteral("varnok-net.exe"), QStringLiteral("/T")};
    runProcessBlocking(QStringLiteral("taskkill"), arguments);
}

} // namespace varnok
