/*
 * Lists, searches, measures, copies and trashes files on the local disk, and turns directory
 * entries into JSON rows. list and search both build their rows with entry, which maps a local
 * path back to a server path through m_paths. copyInto and removeToTrash share freeName for name
 * clashes and isProtected for folders that have to stay. These methods work on local paths, so a
 * server path has to go through resolve first.
 */
#include "file_tree.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMimeDatabase>

namespace devstack {

namespace {
// Shared by list, search and the child count in entry, so they treat dot files alike. Without
// QDir::System, Qt would leave out broken links, sockets and devices.
QDir::Filters entryFilters(bool ignoreHiddens)
{
    QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
    if (!ignoreHiddens)
        filters |= QDir::Hidden;
    return filters;
}
} // namespace

// Divides by 1024 until the value drops below it: 1536 bytes give 1.5 KB. The index stops at 4,
// the last unit, so 5120 TB stays 5120.0 TB.
QString FileTree::sizeText(qint64 bytes)
{
    static const char *units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0)
        return QStringLiteral("%1 B").arg(bytes);
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString FileTree::mimeTypeOf(const QString &localPath)
{
    static const QMimeDatabase db;
    const QFileInfo info(localPath);
    if (info.isFile() && info.size() == 0)
        return QStringLiteral("application/x-empty");
    const QMimeType byContent = db.mimeTypeForFile(info, QMimeDatabase::MatchContent);
    // Content decides; the name may only narrow it (a .srt is text, a .docx is a zip).
    const QMimeType byName = db.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    // The name wins only if its type descends from the content's type. A PNG renamed to a.txt
    // stays image/png, because text/plain does not inherit from image/png.
    if (byName.isValid() && !byName.isDefault() && byName != byContent && byName.inherits(byContent.name()))
        return byName.name();
    return byContent.name();
}

bool FileTree::isValidName(const QString &name)
{
    // The name has to be a single path component, and the length is counted in UTF-16 units.
    return !name.isEmpty() && name.size() <= 255 && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

QString FileTree::freeName(const QString &dir, const QString &name)
{
    const QDir d(dir);
    // exists follows a link and is false for a broken one, so isSymLink is needed to see that the
    // name is taken.
    if (!QFileInfo(d.filePath(name)).exists() && !QFileInfo(d.filePath(name)).isSymLink())
        return name;
    // The last dot splits the name: a.tar.gz becomes a.tar (1).gz. A dot in first place starts no
    // extension, so .profile becomes .profile (1).
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExt = dot > 0;
    const QString stem = hasExt ? name.left(dot) : name;
    const QString ext = hasExt ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        if (!QFileInfo::exists(d.filePath(candidate)))
            return candidate;
    }
}

QJsonObject FileTree::entry(const QFileInfo &info, bool ignoreHiddens) const
{
    QJsonObject o;
    o.insert(QStringLiteral("path"), m_paths.toServerPath(info.absoluteFilePath()));
    o.insert(QStringLiteral("name"), info.fileName());
    o.insert(QStringLiteral("is_dir"), info.isDir());
    o.insert(QStringLiteral("mod_at_str"), info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    if (info.isDir()) {
        o.insert(QStringLiteral("contains_num"), int(QDir(info.absoluteFilePath()).entryList(entryFilters(ignoreHiddens)).size()));
    } else {
        o.insert(QStringLiteral("size"), info.size());
        o.insert(QStringLiteral("size_str"), sizeText(info.size()));
        o.insert(QStringLiteral("type"), mimeTypeOf(info.absoluteFilePath()));
    }
    return o;
}

QJsonArray FileTree::list(const QString &localDir, bool ignoreHiddens, bool onlyFolders) const
{
    QJsonArray out;
    const QDir dir(localDir);
    const QFileInfoList infos =
        dir.entryInfoList(entryFilters(ignoreHiddens), QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &info : infos) {
        if (info.isSymLink() && !m_paths.staysInside(info.absoluteFilePath()))
            continue; // links out of the tree are not shown
        if (onlyFolders && !info.isDir())
            continue;
        out.append(entry(info, ignoreHiddens));
    }
    return out;
}

// Walks breadth first with a queue, so hits near localDir come before deeper ones and are the ones
// kept when limit cuts the walk short.
QJsonArray FileTree::search(const QString &localDir, const QString &query, bool recursive, bool ignoreHiddens,
                            int limit) const
{
    // "text" or "text .a$ | .b$": the name holds the text and, with endings
    // given, ends with one of them (an ending is anchored by its "$").
    const qsizetype space = query.indexOf(QLatin1Char(' '));
    // For "rep .pdf$ | .doc$" the text is rep and the endings are .pdf and .doc. A query that
    // begins with a space has an empty text, which every name contains, so only the endings count.
    const QString text = space < 0 ? query : query.left(space);
    QStringList endings;
    if (space >= 0) {
        for (QString alternative : query.mid(space + 1).split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            alternative = alternative.trimmed();
            if (alternative.endsWith(QLatin1Char('$')))
                alternative.chop(1);
            if (!alternative.isEmpty())
                endings.append(alternative);
        }
    }
    const auto matches = [&](const QString &name) {
        if (!name.contains(text, Qt::CaseInsensitive))
            return false;
        return endings.isEmpty()
            || std::any_of(endings.begin(), endings.end(), [&](const QString &e) { return name.endsWith(e, Qt::CaseInsensitive); });
    };
    QJsonArray out;
    QStringList pending{localDir};
    while (!pending.isEmpty() && out.size() < limit) {
        const QDir dir(pending.takeFirst());
        const QFileInfoList infos = dir.entryInfoList(entryFilters(ignoreHiddens), QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo &info : infos) {
            if (info.isSymLink())
                continue; // never walk through links
            if (matches(info.fileName())) {
                out.append(entry(info, ignoreHiddens));
                if (out.size() >= limit)
                    break;
            }
            if (recursive && info.isDir())
                pending.append(info.absoluteFilePath());
        }
    }
    return out;
}

qint64 FileTree::totalSize(const QString &localPath) const
{
    const QFileInfo info(localPath);
    if (!info.isDir())
        return info.isSymLink() ? 0 : info.size();
    qint64 total = 0;
    QDirIterator it(localPath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo f = it.fileInfo();
        // Without FollowSymlinks the iterator does not enter linked folders, but it still returns
        // links to files, whose size would be that of the target.
        if (f.isFile() && !f.isSymLink())
            total += f.size();
    }
    return total;
}

// Stops at the first failure and leaves what was copied so far. QFile::copy does not overwrite,
// while mkpath accepts a folder that is already there.
bool FileTree::copyRecursively(const QString &source, const QString &target)
{
    const QFileInfo info(source);
    // Tested before isDir, which would follow the link. Answering true lets the rest of a folder
    // go on being copied.
    if (info.isSymLink())
        return true; // links are not copied: they could point anywhere
    if (!info.isDir())
        return QFile::copy(source, target);
    if (!QDir().mkpath(target))
        return false;
    const QDir dir(source);
    for (const QFileInfo &child : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (!copyRecursively(child.absoluteFilePath(), QDir(target).filePath(child.fileName())))
            return false;
    }
    return true;
}

bool FileTree::copyInto(const QString &localSource, const QString &localDestDir, bool move, QString *result) const
{
    const QFileInfo source(localSource);
    if (!source.exists() && !source.isSymLink()) {
        *result = QStringLiteral("no such file");
        return false;
    }
    if (!QFileInfo(localDestDir).isDir()) {
        *result = QStringLiteral("destination is not a folder");
        return false;
    }
    const QString sourceClean = QDir::cleanPath(source.absoluteFilePath());
    const QString destClean = QDir::cleanPath(QFileInfo(localDestDir).absoluteFilePath());
    // The added slash compares whole path parts: /a/b holds /a/b/c but not /a/bc. Without this
    // test the copy could keep meeting its own output.
    if (source.isDir() && (destClean == sourceClean || destClean.startsWith(sourceClean + QLatin1Char('/')))) {
        *result = QStringLiteral("a folder cannot go into itself");
        return false;
    }
    if (move && isProtected(sourceClean)) {
        *result = QStringLiteral("this folder cannot be moved");
        return false;
    }
    // Without this, freeName would find the item itself and turn a move to the same folder into a
    // rename to "name (1)".
    if (move && QFileInfo(sourceClean).path() == destClean) {
        *result = sourceClean; // already there
        return true;
    }
    const QString target = QDir(destClean).filePath(freeName(destClean, source.fileName()));
    bool ok = false;
    if (move) {
        ok = QDir().rename(sourceClean, target);
        if (!ok && copyRecursively(sourceClean, target)) // another file system
            ok = source.isDir() ? QDir(sourceClean).removeRecursively() : QFile::remove(sourceClean);
    } else {
        ok = copyRecursively(sourceClean, target);
    }
    *result = ok ? target : QStringLiteral("copy failed");
    return ok;
}

// Judges by the parts of the server path. /home/a has two parts and is kept, /home/a/docs has
// three and may go. /home/a/.trash is kept, but an item below it has four parts and may go.
// Outside /home only the root and /media itself are kept.
bool FileTree::isProtected(const QString &localPath) const
{
    const QString server = m_paths.toServerPath(localPath);
    const QStringList parts = server.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return true; // the root
    if (parts.first() != QLatin1String("home"))
        return parts.size() == 1 && parts.first() == QLatin1String("media");
    if (parts.size() <= 2)
        return true; // "/home" and every home
    return parts.size() == 3 && (parts[2] == QLatin1String(".backup") || parts[2] == QLatin1String(".trash"));
}

// An empty localTrashDir means there is no trash, so the item is deleted for good. *error is
// written only on failure.
bool FileTree::removeToTrash(const QString &localPath, const QString &localTrashDir, QString *error) const
{
    const QFileInfo info(localPath);
    if (!info.exists() && !info.isSymLink()) {
        *error = QStringLiteral("no such file");
        return false;
    }
    if (isProtected(localPath)) {
        *error = QStringLiteral("this folder cannot be removed");
        return false;
    }
    const QString clean = QDir::cleanPath(info.absoluteFilePath());
    const QString trash = QDir::cleanPath(localTrashDir);
    // The slash keeps a neighbour such as .trash2 from counting as trash.
    const bool inTrash = clean.startsWith(trash + QLatin1Char('/'));
    bool ok = false;
    if (inTrash || localTrashDir.isEmpty()) {
        // A link to a folder is removed as a link; removeRecursively would empty the folder it
        // points to.
        ok = info.isDir() && !info.isSymLink() ? QDir(clean).removeRecursively() : QFile::remove(clean);
    } else {
        QDir().mkpath(trash);
        ok = QDir().rename(clean, QDir(trash).filePath(freeName(trash, info.fileName())));
    }
    if (!ok)
        *error = QStringLiteral("remove failed");
    return ok;
}

} // namespace devstack
