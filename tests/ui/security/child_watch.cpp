/*
 * Polls /proc every 20 ms and gathers the name, command line and environment of each process found
 * below this one. A look maps every pid to its parent, grows the set of descendants from its own
 * pid, then reads their files. Entries are kept by pid and outlive their processes.
 */
#include "child_watch.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <unistd.h>

namespace {

// A process can exit between the listing and this read; the file then fails to open and the result
// is empty.
QByteArray readProc(int pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    bytes.replace('\0', ' ');
    return bytes;
}

int parentOf(int pid)
{
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
    const QByteArray stat = readProc(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    // Skipping ") " leaves the state first and the parent second: "12 (a b) S 7" gives 7.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields[1].toInt() : -1;
}

} // namespace

ChildWatch::ChildWatch()
{
    connect(&m_timer, &QTimer::timeout, this, &ChildWatch::look);
    m_timer.start(20);
}

void ChildWatch::look()
{
    QHash<int, int> parents;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (ok)
            parents.insert(pid, parentOf(pid));
    }
    QSet<int> ours{int(getpid())};
    // The hash has no order, so a grandchild may come up before its parent; passes repeat until
    // one adds nothing.
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = parents.cbegin(); it != parents.cend(); ++it)
            if (!ours.contains(it.key()) && ours.contains(it.value())) {
                ours.insert(it.key());
                grew = true;
            }
    }
    ours.remove(int(getpid()));
    for (const int pid : std::as_const(ours)) {
        Child &child = m_children[pid];
        const QByteArray command = readProc(pid, "comm").trimmed();
        const QByteArray line = readProc(pid, "cmdline");
        const QByteArray environment = readProc(pid, "environ");
        if (!command.isEmpty())
            child.command = QString::fromLocal8Bit(command);
        // An empty read counts as contained, so it adds nothing.
        if (!child.commandLine.contains(line))
            child.commandLine += line + '\n';
        if (!child.environment.contains(environment))
            child.environment += environment + '\n';
    }
}
