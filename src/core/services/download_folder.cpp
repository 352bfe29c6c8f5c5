#include "services/download_folder.h"

#include "services/local_db/server.h"
#include "utilities/errors.h"
#include "utilities/local_file_name.h"
#include "utilities/own_files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace varnok {

namespace {
const QString folderName = QStringLiteral("varnok_desk_downloads");
}

DownloadFolder::DownloadFolder(const QString &cacheDirectory)
    : m_cache(cacheDirectory), m_root(QDir(cacheDirectory).filePath(folderName))
{
}

QString DownloadFolder::check() const
{
    // The cache folder is the client's own as well: closed to others like ours inside it.
    if (const QString why = ensurePrivateFolder(m_cache); !why.isEmpty())
        return why;
    return ensurePrivateFolder(m_root);
}

QString DownloadFolder::serverFolderName(const Server &server)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    if (server.supabaseId && plain.match(*server.supabaseId).hasMatch())
        return *server.supabaseId;
    if (server.supabaseId)
        return QString::fromLatin1(QCryptographicHash::hash(server.supabaseId->toUtf8(), QCryptographicHash::Sha1).toHex().left(20));
    return QStringLiteral("local-") + QString::number(server.id);
}

QString DownloadFolder::fileFor(const Server &server, const QString &remotePath, const QString &name) const
{
    const std::optional<QString> local = localFileName(name);
    if (!local)
        throw ArgumentError(QStringLiteral("the name \"%1\" leaves nothing to call a local file").arg(name));
    if (const QString why = check(); !why.isEmpty())
        throw StateError(QStringLiteral("the download folder cannot be used: ") + why);
    const QString pathKey =
        QString::fromLatin1(QCryptographicHash::hash(remotePath.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    const QString serverDir = QDir(m_root).filePath(serverFolderName(server));
    const QString dir = QDir(serverDir).filePath(pathKey);
    for (const QString &folder : {serverDir, dir})
        if (const QString why = ensurePrivateFolder(folder); !why.isEmpty())
            throw StateError(QStringLiteral("the download folder cannot be used: ") + why);
    return QDir(dir).filePath(*local);
}

int DownloadFolder::removeOlderThan(std::chrono::seconds age) const
{
    // A folder that is not ours (or a link to elsewhere) is not swept: its files are not ours to remove.
    if (!QFileInfo(m_root).isDir() || !check().isEmpty())
        return 0;
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-age.count());
    int removed = 0;
    QStringList folders;
    // Folders this sweep emptied; another empty folder goes only when it is old
    // itself, as one just made for a download still under way is not.
    QSet<QString> emptied;
    QDirIterator it(m_root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) {
            // Never one of ours: the link itself goes, never what it points to.
            if (QFile::remove(info.filePath()))
                ++removed;
            continue;
        }
        if (info.isDir()) {
            folders.append(info.filePath());
            continue;
        }
        if (info.lastModified().toUTC() < before && QFile::remove(info.filePath())) {
            ++removed;
            emptied.insert(info.path());
        }
    }
    // Deepest first, so that a folder emptied by its children goes too.
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : std::as_const(folders)) {
        const QFileInfo info(folder);
        if (!emptied.contains(folder) && info.lastModified().toUTC() >= before)
            continue;
        if (QDir().rmdir(folder)) // only empty ones go
            emptied.insert(info.path());
    }
    return removed;
}

} // namespace varnok
