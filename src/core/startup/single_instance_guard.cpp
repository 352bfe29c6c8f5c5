/*
 * Keeps a lock file with the running instance's process id, by which a second start learns that
 * the first is alive. isAnotherInstanceRunning reads the file, asks the platform about the id and
 * deletes a stale file. createLockFile then writes our own id, and cleanupLockFile acts only on a
 * file this object wrote. The check has to come first, because createLockFile overwrites the
 * content it finds.
 */
#include "startup/single_instance_guard.h"

#include "globals.h"
#include "platform/platform.h"
#include "utilities/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnok {

namespace {

// Reads at most a few bytes without following a link planted in place of the file.
std::optional<QByteArray> readLock(const QString &path)
{
#ifdef Q_OS_UNIX
    // A link makes this open fail; the caller then gets no content and deletes the link itself.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray data(64, '\0');
    const ssize_t n = ::read(fd, data.data(), data.size());
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    // Cut to the bytes actually read. An empty file gives an empty array, which later fails to
    // parse as a number.
    data.resize(n);
    return data;
#else
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.read(64);
#endif
}

// True only when the whole content was written, so a short write counts as a failure. On Unix the
// 0600 mode takes effect only when the file is newly created.
bool writeLock(const QString &path, const QByteArray &content)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.constData(), content.size()) == content.size();
    ::close(fd);
    return ok;
#else
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(content) == content.size();
#endif
}

bool makePrivateDirectory(const QString &directory)
{
    // mkpath also succeeds for a folder that exists, so the 0700 mode is applied to an older
    // folder too.
    if (!QDir().mkpath(directory))
        return false;
#ifdef Q_OS_UNIX
    ::chmod(QFile::encodeName(directory).constData(), 0700);
#endif
    return true;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(Platform &platform, QString directory)
    : m_platform(platform), m_directory(std::move(directory))
{
}

QString SingleInstanceGuard::lockPath() const
{
    return QDir(m_directory).filePath(QLatin1String(lockFileName));
}

QCoro::Task<bool> SingleInstanceGuard::isAnotherInstanceRunning()
{
    try {
        if (m_directory.isEmpty())
            co_return false;
        const QString path = lockPath();
        QFileInfo info(path);
        // exists() follows links and reports a dangling one as missing; the second test catches
        // it, so that it is removed below.
        if (!info.exists() && !info.isSymLink())
            co_return false;
        const auto content = readLock(path);
        if (content) {
            bool ok = false;
            const qint64 pid = QString::fromLatin1(*content).trimmed().toLongLong(&ok, 10);
            // After a crash the file still names a dead process, so "4242" counts only while
            // process 4242 is running.
            if (ok && co_await m_platform.isProcessRunning(pid)) {
                m_runningPid = pid;
                co_return true;
            }
        }
        QFile::remove(path);
        co_return false;
    } catch (...) {
        co_return false;
    }
}

void SingleInstanceGuard::createLockFile()
{
    try {
        if (m_directory.isEmpty() || !makePrivateDirectory(m_directory))
            return;
        const QString path = lockPath();
        // A link left in place of the lock is removed rather than followed.
        if (QFileInfo(path).isSymLink())
            QFile::remove(path);
        // Remembered only after a full write: cleanupLockFile relies on this to leave another
        // instance's file alone.
        if (writeLock(path, QByteArray::number(QCoreApplication::applicationPid())))
            m_lockFile = path;
    } catch (...) {
    }
}

void SingleInstanceGuard::cleanupLockFile()
{
    if (!m_lockFile || !QFileInfo::exists(*m_lockFile))
        return;
    QFile file(*m_lockFile);
    if (file.remove()) {
        if (logger.isSet())
            logger->i(QStringLiteral("Cleaned up lock file"));
    } else if (logger.isSet()) {
        logger->e(QStringLiteral("Error cleaning up lock file: ") + file.errorString());
    }
}

} // namespace varnok
