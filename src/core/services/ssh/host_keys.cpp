/*
 * Stores one SSH host key per server in a text file and compares presented keys with it. Lookups
 * read the file anew each time, so nothing is cached between calls. Storing a key rewrites the
 * whole file, carrying over the lines of other servers. Probing a host for its key is separate: it
 * runs on a worker pool thread and neither reads nor changes the file.
 */
#include "services/ssh/host_keys.h"

#include "services/ssh/libssh_api.h"

#include "utilities/path_ops.h"
#include "utilities/worker_pool.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

namespace varnok {

namespace {

// "<alias> <type> <base64>" lines; anything else is kept as it is.
struct Entry {
    QString alias;
    HostKey key;
};

// Runs of spaces count as one separator and fields after the third are ignored. The size test
// comes first because an empty line has no parts[0] to look at.
std::optional<Entry> parseLine(const QString &line)
{
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 3 || parts[0].startsWith(QLatin1Char('#')))
        return std::nullopt;
    return Entry{parts[0], HostKey{parts[1], parts[2]}};
}

std::optional<HostKey> fetchBlocking(const QString &host, int port, long timeoutSeconds)
{
    const LibSsh *ssh = libSsh();
    ssh_session session = ssh ? ssh->ssh_new() : nullptr;
    if (!session)
        return std::nullopt;
    const QByteArray hostBytes = host.toUtf8();
    const unsigned int portNumber = unsigned(port);
    long timeout = std::max(1L, timeoutSeconds);
    // Options must be set before ssh_connect(). libssh reads the port and the timeout through
    // pointers, so the variables need exactly the types unsigned int and long.
    ssh->ssh_options_set(session, SSH_OPTIONS_HOST, hostBytes.constData());
    ssh->ssh_options_set(session, SSH_OPTIONS_PORT, &portNumber);
    ssh->ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    // Neither the user's configuration nor their known hosts take part.
    const bool readConfig = false;
    ssh->ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &readConfig);
    std::optional<HostKey> result;
    if (ssh->ssh_connect(session) == SSH_OK) {
        result = presentedHostKey(*ssh, session);
        ssh->ssh_disconnect(session);
    }
    ssh->ssh_free(session);
    return result;
}

} // namespace

HostKeys::HostKeys(QString knownHostsFile) : m_file(std::move(knownHostsFile))
{
}

QString HostKeys::aliasFor(const QString &serverId)
{
    return QStringLiteral("varnok-") + serverId;
}

// A file that cannot be opened counts as having no entry, so check() then answers unknown rather
// than changed.
std::optional<HostKey> HostKeys::keyOf(const QString &serverId) const
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString alias = aliasFor(serverId);
    std::optional<HostKey> found;
    while (!file.atEnd()) {
        const auto entry = parseLine(QString::fromUtf8(file.readLine()).trimmed());
        if (entry && entry->alias == alias)
            found = entry->key; // the last one written wins
    }
    return found;
}

HostKeys::Check HostKeys::check(const QString &serverId, const HostKey &key) const
{
    const std::optional<HostKey> known = keyOf(serverId);
    if (!known)
        return Check::unknown;
    // Type and Base64 must both match, so a server that presents a key of another type also counts
    // as changed.
    return *known == key ? Check::known : Check::changed;
}

void HostKeys::remember(const QString &serverId, const HostKey &key)
{
    const QString alias = aliasFor(serverId);
    QStringList kept;
    QFile current(m_file);
    if (current.open(QIODevice::ReadOnly)) {
        while (!current.atEnd()) {
            const QString line = QString::fromUtf8(current.readLine()).trimmed();
            const auto entry = parseLine(line);
            // Drops every earlier entry of this server, duplicates included, and keeps comments
            // and unparsed lines. Blank lines are not carried over.
            if (!line.isEmpty() && !(entry && entry->alias == alias))
                kept << line;
        }
        current.close();
    }
    kept << alias + QLatin1Char(' ') + key.type + QLatin1Char(' ') + key.base64;
    makeOwnerOnlyFolder(QFileInfo(m_file).absolutePath());
    // QSaveFile writes to a temporary file that commit() renames into place, so a reader finds
    // either the old content or the new. If it cannot be opened, the old file stays as it was.
    QSaveFile out(m_file);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write((kept.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    out.commit();
}

QCoro::Task<std::optional<HostKey>> HostKeys::fetch(QString host, int port, std::chrono::milliseconds timeout)
{
    // libssh takes whole seconds, so round up rather than cut the caller's time short: 2500 ms
    // gives 3499 / 1000 = 3. Zero stays 0 here and is raised to 1 in fetchBlocking().
    const long seconds = long((timeout.count() + 999) / 1000);
    // The lambda copies its values because it runs on another thread.
    QFuture<std::optional<HostKey>> future = QtConcurrent::run(workerPool(), [host, port, seconds] { return fetchBlocking(host, port, seconds); });
    co_return co_await future;
}

} // namespace varnok
