/*
 * Searches /proc for this user's processes of a given name that no other running client owns.
 * leftBehind narrows by user and by name, reads the owner tag from the process's environment, then
 * works out the tag of that pid afresh through tagOf; only an exact match counts as a live owner.
 * On Windows the functions return empty results.
 */
#include "platform/agent_owner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnok::AgentOwner {

#ifdef Q_OS_WIN
// Windows ends agents by image name.
QString tagOf(qint64) { return {}; }
QString selfTag() { return {}; }
QList<qint64> leftBehind(const QString &) { return {}; }
#else
namespace {

QByteArray readProc(qint64 pid, const char *entry)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Field 22 of /proc/<pid>/stat, counted after the command name (which may hold spaces).
QByteArray startTimeOf(qint64 pid)
{
    const QByteArray stat = readProc(pid, "stat");
    // The last parenthesis is the one that ends the name, as the name may hold ")" itself.
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    // Skipping ") " puts field 3 at index 0, so field 22 is at index 19.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // After the name: state is field 3, start time field 22.
    return fields.size() > 19 ? fields.at(19) : QByteArray();
}

QString ownerOf(qint64 pid)
{
    const QByteArray environment = readProc(pid, "environ");
    const QByteArray prefix = QByteArray(variable) + '=';
    for (const QByteArray &entry : environment.split('\0'))
        if (entry.startsWith(prefix))
            return QString::fromLatin1(entry.mid(prefix.size()));
    return {};
}

} // namespace

QString tagOf(qint64 pid)
{
    const QByteArray start = startTimeOf(pid);
    return start.isEmpty() ? QString() : QString::number(pid) + QLatin1Char(':') + QString::fromLatin1(start);
}

QString selfTag()
{
    return tagOf(qint64(::getpid()));
}

QList<qint64> leftBehind(const QString &name)
{
    QList<qint64> found;
    const QString self = selfTag();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        // A process that ended since the listing fails the stat and is skipped.
        struct stat info {};
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        // comm ends in a newline, hence the trim; the kernel cuts it to 15 characters, so `name`
        // must fit in that.
        if (QString::fromLocal8Bit(readProc(pid, "comm").trimmed()) != name)
            continue;
        const QString owner = ownerOf(pid);
        // With owner "4120:98765", pid 4120 is looked up again: if it is gone or has another start
        // time, the tags differ and the process is listed.
        const bool ownedByOther = !owner.isEmpty() && owner != self && tagOf(owner.section(QLatin1Char(':'), 0, 0).toLongLong()) == owner;
        if (!ownedByOther)
            found << pid;
    }
    return found;
}
#endif

} // namespace varnok::AgentOwner
