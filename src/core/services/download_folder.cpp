#include "services/download_folder.h"

#include "services/local_db/server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace varnok {

namespace {
const QString folderName = QStringLiteral("varnok_desk_downloads");
}

DownloadFolder::DownloadFolder(const QString &temporaryDirectory) : m_root(QDir(temporaryDirectory).filePath(folderName)) {}

QString DownloadFolder::plainFileName(const QString &name)
{
    QString plain = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    // The name comes from the server: it must stay one file inside our folder.
    static const QRegularExpression control(QStringLiteral("[\\x00-\\x1f\\x7f]"));
    plain.replace(control, QStringLiteral("_"));
    if (plain.isEmpty() || plain == QLatin1String(".") || plain == QLatin1String(".."))
        plain = QStringLiteral("download");
    return plain;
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
    const QString pathKey =
        QString::fromLatin1(QCryptographicHash::hash(remotePath.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    const QDir dir(QDir(m_root).filePath(serverFolderName(server) + QLatin1Char('/') + pathKey));
    dir.mkpath(QStringLiteral("."));
    return dir.filePath(plainFileName(name));
}

int DownloadFolder::removeOlderThan(std::chrono::seconds age) const
{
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
        if (info.isDir() && !info.isSymLink()) {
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
