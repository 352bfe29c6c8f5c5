/*
 * Turns server paths into local ones in two passes: normalize() works on the text alone, then
 * staysInside() asks the file system where links lead. Both are needed, since a path without ".."
 * can still leave the root through a link. The constructor settles the root first, because
 * containment is a plain prefix comparison with canonical paths.
 */
#include "tree_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace devstack {

TreePaths::TreePaths(const QString &rootDir)
{
    // Created first because canonicalFilePath() is empty for a path that does not exist.
    QDir().mkpath(rootDir);
    m_root = QFileInfo(rootDir).canonicalFilePath();
    if (m_root.isEmpty())
        m_root = QDir::cleanPath(QDir(rootDir).absolutePath());
}

std::optional<QString> TreePaths::normalize(const QString &serverPath, Dots dots)
{
    if (!serverPath.startsWith(QLatin1Char('/')) || serverPath.contains(QChar(u'\0')))
        return std::nullopt;
    QStringList kept;
    for (const QString &segment : serverPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (dots == Dots::Refuse)
                return std::nullopt;
            // At the root there is nothing to drop, so "/../a" clamps to "/a".
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(segment);
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

bool TreePaths::isInside(const QString &canonical) const
{
    // The added slash keeps a sibling such as "/srv/tree2" from passing as part of "/srv/tree".
    return canonical == m_root || canonical.startsWith(m_root + QLatin1Char('/'));
}

bool TreePaths::staysInside(const QString &localPath) const
{
    // The deepest part of the path that exists decides; links are followed.
    QString probe = localPath;
    while (true) {
        const QFileInfo info(probe);
        // exists() follows the link, so without this test a dangling one would count as missing
        // and its parent would decide.
        if (info.isSymLink() && !info.exists())
            return false; // a dangling link: where it would write is not ours to judge
        if (info.exists())
            return isInside(info.canonicalFilePath());
        const QString parent = info.path();
        if (parent == probe)
            return false;
        probe = parent;
    }
}

std::optional<QString> TreePaths::resolve(const QString &serverPath, Dots dots) const
{
    const std::optional<QString> clean = normalize(serverPath, dots);
    if (!clean)
        return std::nullopt;
    const QString local = *clean == QLatin1String("/") ? m_root : m_root + *clean;
    if (!staysInside(local))
        return std::nullopt;
    return local;
}

QString TreePaths::toServerPath(const QString &localPath) const
{
    const QString clean = QDir::cleanPath(localPath);
    if (clean == m_root)
        return QStringLiteral("/");
    // mid() keeps the slash after the root, so the result is absolute again.
    if (clean.startsWith(m_root + QLatin1Char('/')))
        return clean.mid(m_root.size());
    return {};
}

} // namespace devstack
